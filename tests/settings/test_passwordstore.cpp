// The SMTP password in a real Secret Service: gnome-keyring-daemon in a
// private D-Bus session (scripts/with-keyring.sh; the test starts itself
// inside it), and the same calls where no secret store answers.

#include "settings/passwordstore.h"
#include "settings/programoptions.h"

#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace
{
// The marker main sets before it relaunches this binary through the keyring script, so the
// relaunched run inherits it. keptInTheSecretServiceNotInTheOptions skips without it. main
// relaunches only while neither marker is set, so the relaunch happens once.
const char *InsideKeyring = "SENTROVA_INSIDE_KEYRING";
// Set only in the environment of the child started by withoutASecretServiceForThisRunOnly.
// childWithoutService skips unless it finds this marker, so in a normal run that test function
// does nothing itself.
const char *NoServiceChild = "SENTROVA_NO_SECRET_SERVICE";

// What a load callback reported. answered stays false if the callback did not run within the wait,
// so callers check it before trusting found and password.
struct Loaded {
    bool answered = false;
    bool found = false;
    QString password;
};

// Starts an asynchronous load, then spins the event loop until the callback has run or 20 seconds
// pass, and returns whatever was captured by then.
Loaded loadNow(PasswordStore &store)
{
    Loaded out;
    // The callback writes into the local out by reference. The wait below keeps this frame alive
    // while the answer arrives.
    store.load([&out](bool found, const QString &password) {
        out.answered = true;
        out.found = found;
        out.password = password;
    });
    // Waits for the answer; a store that never answers leaves it false.
    (void)QTest::qWaitFor([&out] { return out.answered; }, 20000);
    return out;
}

// The same wait as loadNow, for a save. It returns true only when the callback ran and reported
// the password kept, so a store that never answers counts as a failed save.
bool saveNow(PasswordStore &store, const QString &password)
{
    bool answered = false, kept = false;
    // The callback's string argument is not used here.
    store.save(password, [&](bool k, const QString &) {
        answered = true;
        kept = k;
    });
    (void)QTest::qWaitFor([&answered] { return answered; }, 20000);
    return answered && kept;
}
} // namespace

class TestPasswordStore : public QObject
{
    Q_OBJECT

private slots:
    void keptInTheSecretServiceNotInTheOptions();
    void withoutASecretServiceForThisRunOnly();
    void childWithoutService();
};

// On the fresh private keyring the first load answers but finds nothing, and the store is not in
// run-only mode.
void TestPasswordStore::keptInTheSecretServiceNotInTheOptions()
{
    if (!qEnvironmentVariableIsSet(InsideKeyring))
        QSKIP("runs inside scripts/with-keyring.sh");
    PasswordStore store;
    const Loaded first = loadNow(store);
    QVERIFY(first.answered);
    QVERIFY(!first.found);
    QVERIFY(!store.keptForRunOnly());

    // The values cover accented and CJK letters, a character outside the Basic Multilingual Plane,
    // quotes, a backslash, a percent sign, a colon, a space, and a 300-character string.
    const QStringList passwords = {QString::fromUtf8("p\u00e4ss w\u00f6rd:%\"'\\\u20ac\u4e2d\U0001F600"),
                                   QStringLiteral("second"), QString(300, QLatin1Char('x'))};
    for (const QString &pw : passwords) {
        QVERIFY(saveNow(store, pw));
        // A new PasswordStore has to read the value back from the Secret Service, not from the
        // first store's memory.
        PasswordStore other; // a later run
        const Loaded back = loadNow(other);
        QVERIFY(back.found);
        QCOMPARE(back.password, pw);
    }

    // The options file never holds it, whatever else is saved.
    QTemporaryDir dir;
    QSettings ini(dir.filePath("o.ini"), QSettings::IniFormat);
    ProgramOptions o;
    o.SmtpUser = QStringLiteral("alice");
    o.SmtpPassword = passwords.first();
    // The options are given the first password on purpose. "ss w" is a fragment of it that would
    // appear in the file if it were written there.
    QVERIFY(SaveProgramOptions(o, OptionsLocation{&ini, dir.filePath("email.dat")}));
    ini.sync();
    QFile f(dir.filePath("o.ini"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    QVERIFY(bytes.contains("alice"));
    QVERIFY(!bytes.contains("ss w"));
    // Lowercased, so a key or value containing password in any letter case fails the check.
    QVERIFY(!bytes.toLower().contains("password"));

    // An empty password removes the entry.
    QVERIFY(saveNow(store, QString()));
    QVERIFY(!loadNow(store).found);
    QVERIFY(!store.keptForRunOnly());
}

// Reruns this same test binary as a child whose session bus address points nowhere, so no secret
// store can answer. Only childWithoutService runs there, and its PASS line in the merged output,
// together with exit code 0, is the evidence.
void TestPasswordStore::withoutASecretServiceForThisRunOnly()
{
    // A child of this test on a session bus that does not exist.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(NoServiceChild, "1");
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sentrova-bus");
    // With InsideKeyring removed and NoServiceChild set, the child's main runs the tests directly
    // instead of relaunching through the keyring script.
    env.remove(InsideKeyring);
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The test function name as the only argument limits qExec in the child to that one function.
    child.start(QCoreApplication::applicationFilePath(), {"childWithoutService"});
    QVERIFY(child.waitForFinished(60000));
    const QByteArray out = child.readAll();
    QVERIFY2(child.exitCode() == 0 && out.contains("PASS   : TestPasswordStore::childWithoutService()"), out.constData());
}

// Without a bus the load still answers, with nothing found, and the store switches to run-only
// mode. availabilityKnown fires exactly once with true as its first argument. A later save reports
// the password as not kept, and run-only mode remains.
void TestPasswordStore::childWithoutService()
{
    if (!qEnvironmentVariableIsSet(NoServiceChild))
        QSKIP("the child of withoutASecretServiceForThisRunOnly");
    PasswordStore store;
    QSignalSpy known(&store, &PasswordStore::availabilityKnown);
    const Loaded l = loadNow(store);
    QVERIFY(l.answered);
    QVERIFY(!l.found);
    QVERIFY(store.keptForRunOnly());
    QCOMPARE(known.size(), 1);
    QCOMPARE(known.first().first().toBool(), true);
    QVERIFY(!saveNow(store, QStringLiteral("secret")));
    QVERIFY(store.keptForRunOnly());
}

// On a first start, with neither marker set, main sets InsideKeyring and reruns this binary with
// the same arguments through the keyring script, then returns that run's exit code. It returns 2
// when the script does not start within 10 seconds, runs past 150 seconds, or crashes. Otherwise
// it runs the test object in this process.
int main(int argc, char **argv)
{
    // The whole test runs inside a private session with its own keyring.
    if (!qEnvironmentVariableIsSet(InsideKeyring) && !qEnvironmentVariableIsSet(NoServiceChild)) {
        qputenv(InsideKeyring, "1");
        QStringList args;
        // The script is given this binary's path followed by the original arguments.
        args << QString::fromLocal8Bit(argv[0]);
        for (int i = 1; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        QCoreApplication app(argc, argv);
        QProcess run;
        run.setProcessChannelMode(QProcess::ForwardedChannels);
        run.start(QStringLiteral(SENTROVA_SOURCE_DIR "/scripts/with-keyring.sh"), args);
        if (!run.waitForStarted(10000) || !run.waitForFinished(150000))
            return 2;
        return run.exitStatus() == QProcess::NormalExit ? run.exitCode() : 2;
    }
    QCoreApplication app(argc, argv);
    TestPasswordStore t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_passwordstore.moc"
