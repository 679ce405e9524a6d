// The programs an alert starts: the program field split by the shell's
// quoting rules (checked against /bin/sh itself), placeholders filled in the
// arguments, a path with blanks run whole, and every program that cannot be
// started reported with its reason; and the network message delivered by a
// stand-in smbclient found in PATH that records what it was given.
#include "alerts/desktopservices.h"
#include "alerts/netmessage.h"
#include "alerts/programlauncher.h"
#include "support/recordingdesktop.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

// Writes the script body, then sets owner read, write and execute, so the launcher finds an
// executable file. If the open fails, QVERIFY2 marks the test failed, names the path and returns
// before anything is written.
void writeScript(const QString &path, const QByteArray &body)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(body);
    f.close();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Gives an empty array when the file cannot be opened, so a record that was never written compares
// as empty instead of stopping the test.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A program that writes its folder and then each argument on a line of its
// own, bracketed, into `record`.
QByteArray argvRecorder(const QString &record)
{
    // The script writes to record.tmp and then renames it with mv, so the record file appears only
    // once it is whole. The tests poll for the file to exist; without the rename they could read
    // it half written. The first line is the output of pwd, and each argument follows in brackets,
    // so an empty argument shows as [].
    return "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > '" + QFile::encodeName(record) +
           ".tmp'\nmv '" + QFile::encodeName(record) + ".tmp' '" + QFile::encodeName(record) + "'\n";
}

} // namespace

// Each private slot is one test; the _data slots give rows to the slot of the same name.
class TestAlertPrograms : public QObject
{
    Q_OBJECT

private slots:
    void splitsLikeTheShell_data();
    void splitsLikeTheShell();
    void refusesUnclosedQuotes_data();
    void refusesUnclosedQuotes();
    void runsWithQuotedArgumentsAndPlaceholders();
    void whatCannotStartIsAFailure_data();
    void whatCannotStartIsAFailure();
    void documentsAndAddressesGoToTheDesktop();
    void netMessageOutcome_data();
    void netMessageOutcome();

private:
    // Shared by every slot and removed with the test object. The slots use different names inside
    // it (argv.txt, plain.txt, bad-shebang, status page.html and the folder "my tools's"), so they
    // do not collide.
    QTemporaryDir m_dir;
};

// Each row gives a program field and the exact words it must split into. For example, "a  b\tc "
// gives three words: runs of blanks and tabs separate words, and the trailing blank adds no empty
// word.
void TestAlertPrograms::splitsLikeTheShell_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("words");
    QTest::newRow("plain words, runs of blanks and tabs") << "a  b\tc " << QStringList{"a", "b", "c"};
    QTest::newRow("double quotes keep blanks")
        << R"(notify-send "Sentrova: %HostName% down")" << QStringList{"notify-send", "Sentrova: %HostName% down"};
    QTest::newRow("single quotes keep everything") << R"(x 'a "b" \c $d')" << QStringList{"x", R"(a "b" \c $d)"};
    QTest::newRow("escapes inside double quotes")
        << R"(x "a\"b" "c\\d" "e\$f" "g\h")" << QStringList{"x", R"(a"b)", R"(c\d)", "e$f", R"(g\h)"};
    QTest::newRow("backslash outside quotes") << R"(x a\ b c\"d \\)" << QStringList{"x", "a b", R"(c"d)", R"(\)"};
    // Traced: a, then "b c" gives b c, then 'd e' gives d e, then f; with no blank between them
    // these join into the single word "ab cd ef".
    QTest::newRow("pieces join into one word") << R"(x a"b c"'d e'f)" << QStringList{"x", "ab cd ef"};
    QTest::newRow("empty quotes are empty words") << R"(x "" '' y)" << QStringList{"x", "", "", "y"};
    QTest::newRow("no expansion of anything")
        << R"(x $HOME ~ * ; | &)" << QStringList{"x", "$HOME", "~", "*", ";", "|", "&"};
    QTest::newRow("a backslash at the end stays") << R"(x a\)" << QStringList{"x", R"(a\)"};
    // A field of only blanks gives an empty list, not one empty word.
    QTest::newRow("nothing at all") << "   " << QStringList{};
}

// Checks splitArguments against the expected words, then hands the same line to /bin/sh and checks
// that the shell produces the same words.
void TestAlertPrograms::splitsLikeTheShell()
{
    QFETCH(QString, line);
    QFETCH(QStringList, words);
    QStringList got;
    QString error;
    QVERIFY2(ProgramLauncher::splitArguments(line, &got, &error), qPrintable(error));
    QCOMPARE(got, words);

    // The shell agrees, where it would not expand anything.
    static const QRegularExpression expands(QStringLiteral("[$~*;|&]"));
    // Lines holding $, ~, *, ;, | or & are left to the first check only, because the shell would
    // expand them or read them as operators, while splitArguments keeps them as written. The
    // comparison is also skipped where /bin/sh does not exist.
    if (line.contains(expands) || !QFile::exists(QStringLiteral("/bin/sh")))
        return;
    QProcess shell;
    // The line is appended after "f ", so the shell parses it as f's arguments. f prints each
    // argument in brackets, which makes empty words visible: "" becomes [].
    shell.start(QStringLiteral("/bin/sh"),
                {"-c", QStringLiteral("f() { for a in \"$@\"; do printf '[%s]' \"$a\"; done; }; f ") + line});
    // A shell that has not finished within 5 seconds fails the test.
    QVERIFY(shell.waitForFinished(5000));
    QString expected;
    for (const QString &w : words)
        expected += QLatin1Char('[') + w + QLatin1Char(']');
    QCOMPARE(QString::fromUtf8(shell.readAllStandardOutput()), expected);
}

// Each row gives a field with an unclosed quote and the exact error text expected.
void TestAlertPrograms::refusesUnclosedQuotes_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("error");
    QTest::newRow("double") << R"(notify-send "Sentrova down)"
                            << "unclosed double quote";
    QTest::newRow("single") << "notify-send 'down"
                            << "unclosed single quote";
    // The \" does not close the quote that opened before a, so the double quote is still open at
    // the end of the line.
    QTest::newRow("escaped closing quote") << R"(x "a\")"
                                           << "unclosed double quote";
    QTest::newRow("double inside single is no close") << R"(x 'a" b)"
                                                      << "unclosed single quote";
}

// On failure the output list must keep what it held before ("untouched"). syntaxProblem must give
// the same text. run must report not started, with that text as its reason, and must make no
// desktop call.
void TestAlertPrograms::refusesUnclosedQuotes()
{
    QFETCH(QString, line);
    QFETCH(QString, error);
    QStringList words{"untouched"};
    QString why;
    QVERIFY(!ProgramLauncher::splitArguments(line, &words, &why));
    QCOMPARE(why, error);
    QCOMPARE(words, QStringList{"untouched"});
    QCOMPARE(ProgramLauncher::syntaxProblem(line), error);
    RecordingDesktop desktop;
    const ProgramLauncher::Result r = ProgramLauncher::run(line, {}, desktop);
    QVERIFY(!r.started);
    QCOMPARE(r.reason, error);
    QVERIFY(desktop.calls.isEmpty());
}

// Runs a real script whose path holds a blank and an apostrophe, and checks both the folder it ran
// in and the exact argument list it got.
void TestAlertPrograms::runsWithQuotedArgumentsAndPlaceholders()
{
    // One program in a folder whose name has a blank and a quote, named
    // whole (run as that file, no arguments) and with quoted arguments.
    const QString folder = m_dir.filePath(QStringLiteral("my tools's"));
    QVERIFY(QDir().mkpath(folder));
    const QString record = m_dir.filePath(QStringLiteral("argv.txt"));
    const QString program = folder + QStringLiteral("/on dead");
    writeScript(program, argvRecorder(record));
    // The substituted values contain quotes, an apostrophe and $. The expected argv shows that
    // each one arrives unchanged inside its own word: "--why=%COMMENT%" becomes "--why=it's $HOME"
    // and is not split again.
    auto fill = [](const QString &arg) {
        QString out = arg;
        out.replace(QStringLiteral("%HostName%"), QStringLiteral("db \"1\""));
        out.replace(QStringLiteral("%COMMENT%"), QStringLiteral("it's $HOME"));
        return out;
    };
    RecordingDesktop desktop;

    struct Case {
        QString field;
        QStringList argv;
    };
    // Double quotes around the path keep its blank; the apostrophe in the folder name stays
    // literal inside them.
    const QString quotedProgram = QLatin1Char('"') + folder + QStringLiteral("/on dead\"");
    // The first case gives the unquoted path as the whole field and expects no arguments. The
    // second ends with '', which must arrive as an empty last argument.
    const Case cases[] = {
        {program, {}},
        {quotedProgram + QStringLiteral(" \"Sentrova: %HostName% down\" --why=%COMMENT% ''"),
         {"Sentrova: db \"1\" down", "--why=it's $HOME", ""}},
    };
    for (const Case &c : cases) {
        // Removing the record makes the poll below wait for this run's record and not the previous
        // case's.
        QFile::remove(record);
        const ProgramLauncher::Result r = ProgramLauncher::run(c.field, fill, desktop);
        QVERIFY2(r.started, qPrintable(r.reason));
        QVERIFY(r.pid > 0);
        // run returns without waiting for the program, so the test polls for up to 10 seconds
        // until the renamed record appears.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 10000);
        QList<QByteArray> lines = readAll(record).split('\n');
        // Splitting on '\n' leaves an empty piece after the final line end; it is dropped here.
        lines.removeLast();
        // The first line is the script's pwd output. It must equal the canonical path of the
        // folder the script is in.
        QCOMPARE(QString::fromUtf8(lines.takeFirst()), QDir(folder).canonicalPath()); // run in its own folder
        QStringList argv;
        for (const QByteArray &l : lines)
            argv << QString::fromUtf8(l.mid(1, l.size() - 2));
        QCOMPARE(argv, c.argv);
    }
    QVERIFY(desktop.calls.isEmpty());
}

// The reason column is a regular expression. NOEXEC and BADSHEBANG are replaced in the test by
// files it creates.
void TestAlertPrograms::whatCannotStartIsAFailure_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("reason"); // a regular expression
    QTest::newRow("empty") << "  "
                           << "^no program is set$";
    QTest::newRow("name not in PATH") << "sentrova-no-such-program --x"
                                      << "^no such program: sentrova-no-such-program$";
    QTest::newRow("path that does not exist") << "/nonexistent/on-dead arg"
                                              << "^no such program: /nonexistent/on-dead$";
    QTest::newRow("a folder") << "/tmp arg"
                              << "^/tmp is a folder$";
    // Not anchored at the start, because the reason begins with the temporary file's full path.
    QTest::newRow("not executable") << "NOEXEC arg"
                                    << " is not executable$";
    // The file exists and is executable, but its #! interpreter is missing, so the start itself
    // fails. The reason names the file and then carries some text.
    QTest::newRow("its interpreter is missing") << "BADSHEBANG arg"
                                                << "^bad-shebang could not be started: .+";
}

void TestAlertPrograms::whatCannotStartIsAFailure()
{
    QFETCH(QString, field);
    QFETCH(QString, reason);
    // An empty file without execute permission.
    const QString noExec = m_dir.filePath(QStringLiteral("plain.txt"));
    QFile f(noExec);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    const QString badShebang = m_dir.filePath(QStringLiteral("bad-shebang"));
    writeScript(badShebang, "#!/nonexistent/interpreter\n");
    field.replace(QStringLiteral("NOEXEC"), noExec);
    field.replace(QStringLiteral("BADSHEBANG"), badShebang);

    RecordingDesktop desktop;
    const ProgramLauncher::Result r = ProgramLauncher::run(field, {}, desktop);
    QVERIFY(!r.started);
    // On a mismatch, QVERIFY2 prints the actual reason.
    QVERIFY2(QRegularExpression(reason).match(r.reason).hasMatch(), qPrintable(r.reason));
    QVERIFY(desktop.calls.isEmpty());
}

// A document path, a web address and a mailto address are each passed to the desktop's open call
// whole. The address with a blank is not split into words. RecordingDesktop logs each call as
// "open|" followed by the field.
void TestAlertPrograms::documentsAndAddressesGoToTheDesktop()
{
    const QString document = m_dir.filePath(QStringLiteral("status page.html"));
    QFile f(document);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    RecordingDesktop desktop;
    for (const QString &field : {document, QStringLiteral("https://status.example.com/down?x=1 y"),
                                 QStringLiteral("mailto:ops@example.com")}) {
        const ProgramLauncher::Result r = ProgramLauncher::run(field, {}, desktop);
        QVERIFY2(r.started, qPrintable(field));
    }
    QCOMPARE(desktop.calls, QStringList({"open|" + document, "open|https://status.example.com/down?x=1 y",
                                         "open|mailto:ops@example.com"}));
}

void TestAlertPrograms::netMessageOutcome_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("failure");
    QTest::newRow("delivered") << "NET SEND deskbox db down now" << true << 0 << "";
    QTest::newRow("smbclient fails") << "NET SEND deskbox db down now" << true << 1
                                     << "smbclient: Connection to deskbox failed";
    QTest::newRow("smbclient missing") << "NET SEND deskbox db down now" << false << 0
                                       << "smbclient is not installed (package smbclient)";
    // The two blanks after SEND leave the recipient empty.
    QTest::newRow("no recipient") << "NET SEND  db down" << true << 0 << "no recipient is set";
}

void TestAlertPrograms::netMessageOutcome()
{
    QFETCH(QString, line);
    QFETCH(bool, installed);
    QFETCH(int, status);
    QFETCH(QString, failure);

    // A stand-in smbclient first in PATH: it records its arguments and its
    // standard input and ends with the status asked for.
    QTemporaryDir bin;
    const QString record = bin.filePath(QStringLiteral("record.txt"));
    if (installed)
        writeScript(bin.filePath(QStringLiteral("smbclient")),
                    "#!/bin/sh\nprintf '%s|' \"$@\" > '" + QFile::encodeName(record) + "'\n/bin/cat >> '" +
                        QFile::encodeName(record) + "'\necho 'Connection to deskbox failed' >&2\nexit " +
                        QByteArray::number(status) + "\n");
    const QByteArray oldPath = qgetenv("PATH");
    // PATH holds only the temporary folder while send runs, so in the "missing" row no smbclient
    // can be found. PATH is restored before the test waits for the answer.
    qputenv("PATH", QFile::encodeName(bin.path()));
    QObject context;
    bool told = false;
    QString got = QStringLiteral("(not told)");
    NetMessage::send(
        line, [&](const QString &why) { told = true, got = why; }, &context);
    QVERIFY(!told); // never from inside the call
    qputenv("PATH", oldPath);
    // Polls for up to 10 seconds for the callback.
    QTRY_VERIFY_WITH_TIMEOUT(told, 10000);
    QCOMPARE(got, failure);
    if (installed && failure != QLatin1String("no recipient is set"))
        QCOMPARE(readAll(record), QByteArray("-M|deskbox|-N|db down now\n"));
}

QTEST_GUILESS_MAIN(TestAlertPrograms)
#include "test_alertprograms.moc"
