// The command line: what it reads from the arguments, and the real program
// answering --version, --help and a mistyped option without a window.
#include "app/commandline.h"

#include <QProcess>
#include <QTest>

class TestCommandLine : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void program_data();
    void program();
};

// The `error` column holds only the start of the expected message; for unknown options the quoted
// option text follows it.
void TestCommandLine::parse_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("error"); // the start of the Error's line
    // Actions are stored as int so the enum values can go into data columns and be compared after
    // an int cast.
    const int run = CommandLine::Run, help = CommandLine::Help, version = CommandLine::Version, error = CommandLine::Error;
    const int headless = CommandLine::Headless, check = CommandLine::Check;
    const QString unknown = QStringLiteral("sentrova: unknown option \"");
    QTest::newRow("nothing") << QStringList{} << run << "" << "";
    QTest::newRow("a project") << QStringList{"watch.snv"} << run << "watch.snv" << "";
    QTest::newRow("first project only, as before") << QStringList{"a.snv", "b.snv"} << run << "a.snv" << "";
    QTest::newRow("help") << QStringList{"--help"} << help << "" << "";
    // A help option anywhere wins over an earlier project file.
    QTest::newRow("-h after a file") << QStringList{"a.snv", "-h"} << help << "" << "";
    QTest::newRow("version") << QStringList{"--version"} << version << "" << "";
    QTest::newRow("unknown long") << QStringList{"--verbose"} << error << "" << unknown;
    QTest::newRow("unknown short") << QStringList{"-x", "a.snv"} << error << "" << unknown;
    QTest::newRow("unknown after a file") << QStringList{"a.snv", "--nope"} << error << "" << unknown;
    // Qt's own options are passed over, and "offscreen" is taken as the value of `-platform`, not
    // as the project.
    QTest::newRow("Qt option with its value") << QStringList{"-platform", "offscreen", "a.snv"} << run << "a.snv" << "";
    QTest::newRow("Qt option, two dashes, inline value") << QStringList{"--style=Fusion", "a.snv"} << run << "a.snv"
                                                          << "";
    QTest::newRow("Qt flag") << QStringList{"-reverse", "a.snv"} << run << "a.snv" << "";
    // After "--" every argument is a name, even one that looks like an option.
    QTest::newRow("a file named like an option after --") << QStringList{"--", "--help"} << run << "--help" << "";
    QTest::newRow("a lone dash is a name") << QStringList{"-"} << run << "-" << "";
    QTest::newRow("headless") << QStringList{"--headless", "a.snv"} << headless << "a.snv" << "";
    QTest::newRow("check, the project first") << QStringList{"a.snv", "--check"} << check << "a.snv" << "";
    QTest::newRow("check as JSON") << QStringList{"--check", "--json", "a.snv"} << check << "a.snv" << "";
    QTest::newRow("headless without a project") << QStringList{"--headless"} << error << ""
                                                << "sentrova: --headless needs a project file";
    QTest::newRow("check without a project") << QStringList{"--check", "--json"} << error << ""
                                             << "sentrova: --check needs a project file";
    QTest::newRow("JSON without check") << QStringList{"--json", "a.snv"} << error << ""
                                        << "sentrova: --json goes with --check";
    QTest::newRow("headless and check") << QStringList{"--headless", "--check", "a.snv"} << error << ""
                                        << "sentrova: --headless and --check do not go together";
}

void TestCommandLine::parse()
{
    QFETCH(QStringList, args);
    QFETCH(int, action);
    QFETCH(QString, file);
    QFETCH(QString, error);
    const CommandLine c = CommandLine::parse(args);
    QCOMPARE(int(c.action), action);
    // The file is compared only for actions that carry a project; for help, version and errors it
    // is not checked.
    if (action == CommandLine::Run || action == CommandLine::Headless || action == CommandLine::Check)
        QCOMPARE(c.file, file);
    // `json` is set exactly when "--json" appears, including rows where it leads to an error.
    QCOMPARE(c.json, args.contains(QStringLiteral("--json")));
    if (action == CommandLine::Error) {
        QVERIFY2(c.error.startsWith(error), qPrintable(c.error));
        // An error message must fit on one line.
        QVERIFY(!c.error.contains(QLatin1Char('\n')));
    }
}

// Each row names the arguments, the exit status and the exact standard output and error; an
// unknown option exits with 2.
void TestCommandLine::program_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    // SENTROVA_VERSION is a string literal joined at compile time to the expected text.
    QTest::newRow("version") << QStringList{"--version"} << 0 << "Velmora Sentrova " SENTROVA_VERSION "\n" << "";
    QTest::newRow("unknown option") << QStringList{"--frobnicate", "x.snv"} << 2 << ""
                                    << "sentrova: unknown option \"--frobnicate\" (sentrova --help shows the usage)\n";
    QTest::newRow("help") << QStringList{"--help"} << 0 << CommandLine::helpText() << "";
    // A monitor reads 3 as UNKNOWN: a check without its project is no failure of what it watches.
    QTest::newRow("check without a project") << QStringList{"--check"} << 3 << ""
                                             << "sentrova: --check needs a project file (sentrova --check FILE.snv)\n";
}

void TestCommandLine::program()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    // No display at all: a program that tried to open a window would abort.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // With xcb forced and no display variable, starting any window must fail instead of falling
    // back to another platform.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(SENTROVA_PROGRAM), args);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), status);
    // Output is compared whole, so any extra line on either stream fails the row.
    QCOMPARE(QString::fromLocal8Bit(p.readAllStandardOutput()), out);
    QCOMPARE(QString::fromLocal8Bit(p.readAllStandardError()), err);
}


QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_commandline.moc"
