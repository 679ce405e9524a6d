// The program options store: the Option group of QSettings (every value as
// text), the message template file email.dat and the window placement.
#include "core/paths.h"
#include "settings/programoptions.h"

#include "../support/smalltmpfs.h"
#include "../support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Each test works on its own INI file and template path inside one temporary folder. init gives
// every test a fresh QSettings object and OptionsLocation. cleanup drops the settings object
// before the next init removes the files.
class TestProgramOptions : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void firstRunGivesDefaultsAndWritesNothing();
    void storedTextConverts_data();
    void storedTextConverts();
    void saveWritesEveryValueAsText();
    void cancelRestoresTheStoreAndTheTemplateOnlyFromAFile();
    void templateLineEnds_data();
    void templateLineEnds();
    void templateIsWrittenWithCrLfInWindows1252();
    void placementKeepsNormalGeometryWhenMaximised();
    void placementValues_data();
    void placementValues();
    void mailPort_data();
    void mailPort();
    void failedTemplateWriteNamesTheFile();
    void defaultLocationIsTheUserStore();
    void alertAfterIsStoredOnlyWhileOn();
    void damagedFileIsSaidKeptAndNeverRewrittenByThePlacement_data();
    void damagedFileIsSaidKeptAndNeverRewrittenByThePlacement();
    void unreadableSecurityHoldsTheLogin_data();
    void unreadableSecurityHoldsTheLogin();
    void fullDiskLeavesTheOptionsFile();

private:
    // Made once for the whole test object, so every test shares this folder. init, not the
    // constructor, clears the files in it.
    QTemporaryDir m_dir;
    // Owned here so setIni can destroy and recreate the settings on a rewritten file. m_where
    // keeps only the raw pointer, so it must be repointed whenever this object is replaced.
    std::unique_ptr<QSettings> m_settings;
    // Points the functions under test at this test's settings object and template file. Only
    // defaultLocationIsTheUserStore calls them without a location.
    OptionsLocation m_where;
    QString iniPath() const { return m_dir.filePath(QStringLiteral("sentrova.ini")); }
    QString templatePath() const { return m_dir.filePath(QStringLiteral("email.dat")); }
    // Writes raw INI text and reopens the settings on it.
    void setIni(const QByteArray &text);
};

void TestProgramOptions::init()
{
    // Every path below lies in this folder; a failed check ends the test here.
    QVERIFY(m_dir.isValid());
    // Removes the INI file, its .bak copy and the template left by an earlier test, so each test
    // starts as a first run. The settings object is built only after this, so it reads no old
    // contents.
    QFile::remove(iniPath());
    QFile::remove(iniPath() + ".bak");
    QFile::remove(templatePath());
    m_settings = std::make_unique<QSettings>(iniPath(), QSettings::IniFormat);
    // Rebuilt each time because the previous location pointed at the settings object just
    // replaced.
    m_where = OptionsLocation{m_settings.get(), templatePath()};
}

void TestProgramOptions::cleanup()
{
    // QSettings syncs when destroyed. Resetting here means the old object is gone before the next
    // init removes the files. If it were still alive then, replacing it would sync it and write
    // the removed file back.
    m_settings.reset();
}

void TestProgramOptions::setIni(const QByteArray &text)
{
    // The old object is destroyed before the raw text is written, so its own sync cannot overwrite
    // that text.
    m_settings.reset();
    writeFile(iniPath(), text);
    m_settings = std::make_unique<QSettings>(iniPath(), QSettings::IniFormat);
    // Only the settings pointer changes; the template path in m_where stays the same.
    m_where.settings = m_settings.get();
}

void TestProgramOptions::firstRunGivesDefaultsAndWritesNothing()
{
    // Non-default values set first show that loading replaces them with defaults rather than
    // leaving them as they were.
    ProgramOptions o;
    o.SmtpServer = QStringLiteral("changed");
    o.AutoStart = true;
    QVERIFY(LoadProgramOptions(o, m_where));
    QCOMPARE(o.SmtpServer, QString());
    QCOMPARE(o.SmtpPort, QStringLiteral("25"));
    QCOMPARE(o.MailSubject, QStringLiteral("Velmora Sentrova"));
    QVERIFY(o.MailFrom.contains('@'));
    QVERIFY(o.MailTo.contains('@'));
    QVERIFY(!o.AutoStart);
    QVERIFY(!o.MinimizeToTray);
    const QStringList expected = {
        "Hello",
        "",
        "This is message from Velmora Sentrova:",
        "",
        "Host name or IP address : %HostName%",
        "Status      : %STATUS%",
        "Date Time: %DATETIME%",
        "Test         : %TestMethod%",
        "",
        "Comment : %Comment%",
        "",
        "Best Regards",
    };
    QCOMPARE(o.MessageTemplate, expected);

    // With no stored values the placement is 600 by 400 at 10,10, with WinState 2, the state the
    // later tests save for Maximized.
    const WindowPlacement wp = LoadWindowPlacement(m_where);
    QCOMPARE(wp.Width, 600);
    QCOMPARE(wp.Height, 400);
    QCOMPARE(wp.Left, 10);
    QCOMPARE(wp.Top, 10);
    QCOMPARE(wp.WinState, 2);

    // Reading never writes a default back: the Option group is made only by
    // the first write.
    m_settings->sync();
    QVERIFY(!readFile(iniPath()).contains("[Option]"));
    QVERIFY(!QFile::exists(templatePath()));
    // The first write, here a placement save, is what creates the Option group.
    QVERIFY(SaveWindowPlacement(wp, m_where));
    QVERIFY(readFile(iniPath()).contains("[Option]"));
}

// Each stored text goes into two booleans and into Width. A boolean is on for any nonzero integer
// and off for 0 or for text that is no integer, so "2" and "-1" are on while "true" is off.
void TestProgramOptions::storedTextConverts_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("on");
    QTest::newRow("1") << QByteArray("1") << true;
    QTest::newRow("2 is on") << QByteArray("2") << true;
    QTest::newRow("-1 is on") << QByteArray("-1") << true;
    QTest::newRow("0") << QByteArray("0") << false;
    QTest::newRow("x is the default") << QByteArray("x") << false;
    QTest::newRow("empty is the default") << QByteArray("") << false;
    QTest::newRow("true is not a number") << QByteArray("true") << false;
}

void TestProgramOptions::storedTextConverts()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, on);
    // Spaces in keys are written as %20, the form QSettings uses for them in INI files.
    setIni("[Option]\nMinimize%20To%20Tray=" + stored + "\nAuto%20Start=" + stored + "\nWidth=" + stored + "\n");
    ProgramOptions o;
    QVERIFY(LoadProgramOptions(o, m_where));
    QCOMPARE(o.MinimizeToTray, on);
    QCOMPARE(o.AutoStart, on);
    bool isNumber = false;
    // The expected width is the integer when the text parses and 600 otherwise. For example "-1"
    // gives -1, while "x" and "" give 600.
    const int n = QString::fromLatin1(stored).toInt(&isNumber);
    QCOMPARE(LoadWindowPlacement(m_where).Width, isNumber ? n : 600);
}

void TestProgramOptions::saveWritesEveryValueAsText()
{
    ProgramOptions o;
    o.SmtpServer = QStringLiteral("127.0.0.1");
    // The port text is saved without checking; only mailPort turns it into a number.
    o.SmtpPort = QStringLiteral("abc"); // stored as typed
    o.MailFrom = QStringLiteral("me@example.com");
    o.MailTo = QStringLiteral("you@example.com");
    o.MailSubject = QStringLiteral("Alert, urgent"); // a comma must not turn into a list
    o.AutoStart = true;
    o.MinimizeToTray = false;
    QVERIFY(SaveProgramOptions(o, m_where));

    m_settings.reset();
    // A separate QSettings opened after the reset reads what reached the disk, not a cached value.
    QSettings raw(iniPath(), QSettings::IniFormat);
    raw.beginGroup(QStringLiteral("Option"));
    const QStringList keys = {"SMTP Server",  "SMTP Port",  "Mail From",       "Mail To",
                              "Mail Subject", "Auto Start", "Minimize To Tray"};
    const QStringList stored = raw.childKeys();
    // Compared as sets, so the check fails on any extra key as well as on a missing one. With
    // AlertAfterBadAttempts off there are exactly these seven keys.
    QCOMPARE(QSet<QString>(stored.begin(), stored.end()), QSet<QString>(keys.begin(), keys.end()));
    for (const QString &k : keys)
        QCOMPARE(raw.value(k).typeId(), int(QMetaType::QString));
    QCOMPARE(raw.value("SMTP Port").toString(), QStringLiteral("abc"));
    QCOMPARE(raw.value("Auto Start").toString(), QStringLiteral("1"));
    QCOMPARE(raw.value("Minimize To Tray").toString(), QStringLiteral("0"));
    raw.endGroup();

    QSettings reopened(iniPath(), QSettings::IniFormat);
    ProgramOptions back;
    QVERIFY(LoadProgramOptions(back, OptionsLocation{&reopened, templatePath()}));
    QCOMPARE(back.SmtpServer, o.SmtpServer);
    QCOMPARE(back.SmtpPort, o.SmtpPort);
    QCOMPARE(back.MailFrom, o.MailFrom);
    QCOMPARE(back.MailTo, o.MailTo);
    QCOMPARE(back.MailSubject, o.MailSubject);
    QCOMPARE(back.AutoStart, true);
    QCOMPARE(back.MinimizeToTray, false);
    QCOMPARE(back.MessageTemplate, o.MessageTemplate);
    // "abc" is no integer, so mailPort falls back to 25.
    QCOMPARE(back.mailPort(), quint16(25));
}

void TestProgramOptions::cancelRestoresTheStoreAndTheTemplateOnlyFromAFile()
{
    ProgramOptions o;
    QVERIFY(LoadProgramOptions(o, m_where));
    o.MailSubject = QStringLiteral("Stored subject");
    QVERIFY(SaveProgramOptions(o, m_where));
    QVERIFY(QFile::remove(templatePath())); // as on a machine that never had email.dat

    // Edits in the dialog, then Cancel.
    o.MailSubject = QStringLiteral("Edited");
    o.MinimizeToTray = true;
    o.MessageTemplate = QStringList{"edited template"};
    QVERIFY(CancelProgramOptions(o, m_where));
    QCOMPARE(o.MailSubject, QStringLiteral("Stored subject"));
    QVERIFY(!o.MinimizeToTray);
    QCOMPARE(o.MessageTemplate, QStringList{"edited template"}); // no file: the edit stays in force

    // With email.dat present, Cancel brings its template back.
    QVERIFY(SaveProgramOptions(o, m_where));
    o.MessageTemplate = QStringList{"edited again", "x"};
    QVERIFY(CancelProgramOptions(o, m_where));
    QCOMPARE(o.MessageTemplate, QStringList{"edited template"});
}

// CR, LF and CR LF each end a line, and LF followed by CR counts as two ends with an empty line
// between them. A final line end adds no empty line. Bytes are decoded as Windows-1252.
void TestProgramOptions::templateLineEnds_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"};
    QTest::newRow("lone CR and LF") << QByteArray("a\rb\nc\r\nd") << QStringList{"a", "b", "c", "d"};
    QTest::newRow("LF CR is two ends") << QByteArray("a\n\rb") << QStringList{"a", "", "b"};
    // The bytes "\r\n\r\nx\r\n\r\n" give "", "", "x", "": four entries, because the last line end
    // adds none.
    QTest::newRow("empty lines kept") << QByteArray("\r\n\r\nx\r\n\r\n") << QStringList{"", "", "x", ""};
    QTest::newRow("empty file") << QByteArray() << QStringList();
    // The literal is split so that the hex escape does not take the following "e" as one more hex
    // digit.
    QTest::newRow("Windows-1252") << QByteArray("\x80 Gr\xFC\xDF"
                                                "e")
                                  << QStringList{QStringLiteral("\u20AC Gr\u00FC\u00DFe")};
}

void TestProgramOptions::templateLineEnds()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, lines);
    writeFile(templatePath(), file);
    ProgramOptions o;
    QVERIFY(LoadProgramOptions(o, m_where));
    QCOMPARE(o.MessageTemplate, lines);
}

// Every line, the last one included, is written followed by CR LF, and the text is encoded as
// Windows-1252.
void TestProgramOptions::templateIsWrittenWithCrLfInWindows1252()
{
    ProgramOptions o;
    QVERIFY(SaveProgramOptions(o, m_where));
    const QByteArray expected = "Hello\r\n\r\nThis is message from Velmora Sentrova:\r\n\r\n"
                                "Host name or IP address : %HostName%\r\nStatus      : %STATUS%\r\n"
                                "Date Time: %DATETIME%\r\nTest         : %TestMethod%\r\n\r\n"
                                "Comment : %Comment%\r\n\r\nBest Regards\r\n";
    QCOMPARE(readFile(templatePath()), expected);

    o.MessageTemplate = QStringList{QStringLiteral("Gr\u00FC\u00DFe \u20AC"), "", "end"};
    QVERIFY(SaveProgramOptions(o, m_where));
    QCOMPARE(readFile(templatePath()), QByteArray("Gr\xFC\xDF"
                                                 "e \x80\r\n\r\nend\r\n"));
    // A fresh object loads the file just written and must get back the same lines, the non-ASCII
    // characters included.
    ProgramOptions back;
    QVERIFY(LoadProgramOptions(back, m_where));
    QCOMPARE(back.MessageTemplate, o.MessageTemplate);
}

void TestProgramOptions::placementKeepsNormalGeometryWhenMaximised()
{
    // WindowPlacement takes width, height, left, top and state, in that order.
    QVERIFY(SaveWindowPlacement(WindowPlacement{800, 500, 30, 40, WindowPlacement::Normal}, m_where));
    m_settings->sync();
    const QByteArray normalSaved = readFile(iniPath());
    // The stored key is spelt "Heigth"; that spelling is what the loader reads.
    QVERIFY(normalSaved.contains("Heigth=500"));

    // Closing maximised writes only WinState.
    QVERIFY(SaveWindowPlacement(WindowPlacement{1920, 1080, 0, 0, WindowPlacement::Maximized}, m_where));
    m_settings->sync();
    // The expected file is the earlier one with only the state changed. A maximised save keeps the
    // last normal width, height and position.
    QByteArray expected = normalSaved;
    expected.replace("WinState=0", "WinState=2");
    QCOMPARE(readFile(iniPath()), expected);

    const WindowPlacement wp = LoadWindowPlacement(m_where);
    QCOMPARE(wp.Width, 800);
    QCOMPARE(wp.Height, 500);
    QCOMPARE(wp.Left, 30);
    QCOMPARE(wp.Top, 40);
    QCOMPARE(wp.WinState, 2);

    // A minimised save also keeps the geometry: the width stays 800, not 1, and only the state
    // becomes 1.
    QVERIFY(SaveWindowPlacement(WindowPlacement{1, 2, 3, 4, WindowPlacement::Minimized}, m_where));
    QCOMPARE(LoadWindowPlacement(m_where).Width, 800);
    QCOMPARE(LoadWindowPlacement(m_where).WinState, 1);
}

// Each field falls back to its own default when its text is no integer. "7.5", "1e3" and an empty
// value all count as no integer, and a state of 7 is rejected in favour of 2.
void TestProgramOptions::placementValues_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QList<int>>("expected"); // width, height, left, top, state
    QTest::newRow("stored") << QByteArray("Width=1024\nHeigth=700\nLeft=-5\nTop=20\nWinState=0")
                            << QList<int>{1024, 700, -5, 20, 0};
    QTest::newRow("unconvertible text") << QByteArray("Width=wide\nHeigth=7.5\nLeft=\nTop=1e3\nWinState=max")
                                        << QList<int>{600, 400, 10, 10, 2};
    QTest::newRow("state out of range") << QByteArray("WinState=7") << QList<int>{600, 400, 10, 10, 2};
    QTest::newRow("minimised") << QByteArray("WinState=1") << QList<int>{600, 400, 10, 10, 1};
    // A value under "Height" is ignored; only "Heigth" is read.
    QTest::newRow("Height spelt right is not read") << QByteArray("Height=900") << QList<int>{600, 400, 10, 10, 2};
}

void TestProgramOptions::placementValues()
{
    QFETCH(QByteArray, ini);
    QFETCH(QList<int>, expected);
    // setIni needs the group header, so the rows hold only the key lines.
    setIni("[Option]\n" + ini + "\n");
    const WindowPlacement wp = LoadWindowPlacement(m_where);
    QCOMPARE((QList<int>{wp.Width, wp.Height, wp.Left, wp.Top, wp.WinState}), expected);
}

// Text that is not an integer within 32 bits gives 25. Any other integer keeps its low 16 bits:
// 70000 minus 65536 gives 4464, and -1 gives 65535.
void TestProgramOptions::mailPort_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");
    QTest::newRow("default") << "25" << 25;
    QTest::newRow("2525") << "2525" << 2525;
    QTest::newRow("abc") << "abc" << 25;
    QTest::newRow("empty") << "" << 25;
    QTest::newRow("mixed") << "25x" << 25;
    QTest::newRow("low 16 bits of 70000") << "70000" << 4464;
    QTest::newRow("low 16 bits of -1") << "-1" << 65535;
    QTest::newRow("beyond 32 bits") << "99999999999" << 25;
}

void TestProgramOptions::mailPort()
{
    QFETCH(QString, text);
    QFETCH(int, port);
    // mailPort is called here on the text itself, with no options object.
    QCOMPARE(int(ProgramOptions::mailPort(text)), port);
}

void TestProgramOptions::failedTemplateWriteNamesTheFile()
{
    // The parent folders do not exist, so the template cannot be written.
    const QString bad = m_dir.filePath(QStringLiteral("missing/folder/email.dat"));
    QString error;
    QVERIFY(!SaveProgramOptions(ProgramOptions{}, OptionsLocation{m_settings.get(), bad}, &error));
    QVERIFY2(error.contains(bad), qPrintable(error));

    // A template file that exists but cannot be read keeps the template.
    QVERIFY(QDir().mkpath(templatePath()));
    ProgramOptions o;
    o.MessageTemplate = QStringList{"kept"};
    QString problem;
    // Loading returns false, the problem text names the path, and the template already in the
    // object is left as it was.
    QVERIFY(!LoadProgramOptions(o, m_where, &problem));
    QVERIFY(problem.contains(templatePath()));
    QCOMPARE(o.MessageTemplate, QStringList{"kept"});
    // QFile::remove cannot delete a folder, so the next init could not clear this path without
    // removing it here.
    QVERIFY(QDir().rmdir(templatePath()));
}

void TestProgramOptions::defaultLocationIsTheUserStore()
{
    // The test runs with a private XDG_CONFIG_HOME and data folder.
    ProgramOptions o;
    o.MailSubject = QStringLiteral("From the user store");
    QVERIFY(SaveProgramOptions(o));
    // With no location given, the options go to Velmora/Sentrova.conf under XDG_CONFIG_HOME, and
    // the template to Paths::dataFile.
    const QString conf = QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath("Velmora/Sentrova.conf");
    QVERIFY2(readFile(conf).contains("[Option]"), qPrintable(conf));
    QVERIFY(QFile::exists(Paths::dataFile(QStringLiteral("email.dat"))));
    ProgramOptions back;
    QVERIFY(LoadProgramOptions(back));
    QCOMPARE(back.MailSubject, o.MailSubject);
}

// The "Alert After Bad Attempts" value exists only while the option is on:
// a store that never had it keeps its seven values.
void TestProgramOptions::alertAfterIsStoredOnlyWhileOn()
{
    ProgramOptions o;
    o.AlertAfterBadAttempts = true;
    QVERIFY(SaveProgramOptions(o, m_where));
    // Stored as the text "1", like the other booleans.
    QCOMPARE(m_settings->value(QStringLiteral("Option/Alert After Bad Attempts")).toString(), QStringLiteral("1"));
    ProgramOptions back;
    QVERIFY(LoadProgramOptions(back, m_where));
    QVERIFY(back.AlertAfterBadAttempts);

    o.AlertAfterBadAttempts = false;
    QVERIFY(SaveProgramOptions(o, m_where));
    m_settings->beginGroup(QStringLiteral("Option"));
    // Switching the option off removes the key, which leaves the same seven keys that
    // saveWritesEveryValueAsText checks.
    QCOMPARE(m_settings->childKeys().size(), 7);
    QVERIFY(!m_settings->contains(QStringLiteral("Alert After Bad Attempts")));
    m_settings->endGroup();
    QVERIFY(LoadProgramOptions(back, m_where));
    QVERIFY(!back.AlertAfterBadAttempts);

    // Read like every boolean: text that is no number is off. Each text has
    // its own length (trailing blanks are dropped on reading): the settings
    // cache takes a file of the same size and time for the same file.
    for (const auto &[text, on] : {std::pair{"1", true}, {"0 ", false}, {"7  ", true}, {"yes   ", false}}) {
        setIni(QByteArray("[Option]\nAlert After Bad Attempts=") + text + "\n");
        QVERIFY(LoadProgramOptions(back, m_where));
        QCOMPARE(back.AlertAfterBadAttempts, on);
    }
}


// Options files that QSettings does not read as they read: a stray quote
// swallows the lines after it, a damaged group header loses the group or
// its status. Each is said once, the window placement never rewrites it, and
// the first save with OK keeps it as .bak before writing the options anew.
void TestProgramOptions::damagedFileIsSaidKeptAndNeverRewrittenByThePlacement_data()
{
    QTest::addColumn<QByteArray>("ini");
    // The quote in the Mail From value makes QSettings read the lines after it differently from
    // how they are written.
    QTest::newRow("stray quote") << QByteArray("[Option]\nSMTP%20User=bob\nMail%20From=me@example\"org\n"
                                               "Mail%20Subject=Subj\nSMTP%20Security=1\nSMTP%20Server=mail\n");
    QTest::newRow("group header without its bracket")
        << QByteArray("[Option\nSMTP%20Security=2\nSMTP%20User=bob\nSMTP%20Server=mail\n");
    QTest::newRow("quote in the group header")
        << QByteArray("[Opt\"ion]\nSMTP%20Security=2\nSMTP%20User=bob\nSMTP%20Server=mail\n");
    // The line "garbage" has no "=" and so is no value.
    QTest::newRow("a line that is no value") << QByteArray("[Option]\nSMTP%20User=bob\ngarbage\nWidth=700\n");
}

void TestProgramOptions::damagedFileIsSaidKeptAndNeverRewrittenByThePlacement()
{
    QFETCH(QByteArray, ini);
    setIni(ini);
    ProgramOptions o;
    QString problem;
    // Loading reports the damaged file by its path, says it did not read cleanly and names the
    // .bak copy it will keep.
    QVERIFY(!LoadProgramOptions(o, m_where, &problem));
    QVERIFY2(problem.contains(iniPath()) && problem.contains("did not read cleanly") &&
                 problem.contains("sentrova.ini.bak"),
             qPrintable(problem));

    // Said once: the dialog's Cancel reloads without a second message.
    problem.clear();
    // Cancel reloads and still succeeds, but does not repeat the message.
    QVERIFY(CancelProgramOptions(o, m_where, &problem));
    QVERIFY(problem.isEmpty());

    // Closing the window writes the placement: not into this file.
    QVERIFY(!SaveWindowPlacement(WindowPlacement{800, 500, 30, 40, WindowPlacement::Normal}, m_where, &problem));
    QVERIFY2(problem.contains(iniPath()), qPrintable(problem));
    QCOMPARE(readFile(iniPath()), ini);
    QVERIFY(!QFile::exists(iniPath() + ".bak"));

    // OK in the dialog writes the options as they are shown, after keeping
    // the file as it was; the new file reads cleanly.
    o.SmtpSecurity = ProgramOptions::SecurityStartTls;
    QString error;
    QVERIFY2(SaveProgramOptions(o, m_where, &error), qPrintable(error));
    // The save keeps the damaged text as .bak first, then writes the options anew.
    QCOMPARE(readFile(iniPath() + ".bak"), ini);
    ProgramOptions back;
    QVERIFY(LoadProgramOptions(back, m_where, &problem));
    QCOMPARE(back.SmtpSecurity, int(ProgramOptions::SecurityStartTls));
    // Once the file reads cleanly, placement saves are accepted again.
    QVERIFY(SaveWindowPlacement(WindowPlacement{800, 500, 30, 40, WindowPlacement::Normal}, m_where));
    QCOMPARE(LoadWindowPlacement(m_where).Width, 800);
    // The copy is kept once: later writes leave it alone.
    QCOMPARE(readFile(iniPath() + ".bak"), ini);
}

void TestProgramOptions::unreadableSecurityHoldsTheLogin_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("security");
    QTest::addColumn<bool>("held");
    // The stray quote swallows the Security line that follows it, so the value cannot be read.
    QTest::newRow("swallowed by a stray quote")
        << QByteArray("[Option]\nSMTP%20User=bob\nMail%20From=me@example\"org\nSMTP%20Security=1\n")
        << int(ProgramOptions::SecurityUnknown) << true;
    // The second header, which holds a quote, takes the Security value out of the Option group.
    QTest::newRow("lost with its group") << QByteArray("[Option]\nSMTP%20User=bob\n[Opt\"ion]\nSMTP%20Security=2\n")
                                         << int(ProgramOptions::SecurityUnknown) << true;
    // "tls" is no integer, so the security is unknown; with a user name set, the mail is held.
    QTest::newRow("no setting") << QByteArray("[Option]\nSMTP%20Security=tls\nSMTP%20User=bob\n")
                                << int(ProgramOptions::SecurityUnknown) << true;
    QTest::newRow("out of range") << QByteArray("[Option]\nSMTP%20Security=3\nSMTP%20User=bob\n")
                                  << int(ProgramOptions::SecurityUnknown) << true;
    // The security is unknown, but with no user name there is no login to hold.
    QTest::newRow("unknown without a login") << QByteArray("[Option]\nSMTP%20Security=tls\n")
                                             << int(ProgramOptions::SecurityUnknown) << false;
    // A security key that is absent reads as None, not as unknown.
    QTest::newRow("absent is None") << QByteArray("[Option]\nSMTP%20User=bob\n") << int(ProgramOptions::SecurityNone)
                                    << false;
    // The damaged line comes after the value, so the value 2 still reads as Tls.
    QTest::newRow("damage elsewhere keeps a clean value")
        << QByteArray("[Option]\nSMTP%20Security=2\nSMTP%20User=bob\ngarbage\n") << int(ProgramOptions::SecurityTls)
        << false;
}

// A security setting that cannot be read is unknown, never None: with a user
// name set the mail is held rather than risk the login without TLS. Saving
// leaves the unreadable value as stored until the user chooses one.
void TestProgramOptions::unreadableSecurityHoldsTheLogin()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, security);
    QFETCH(bool, held);
    setIni(ini);
    ProgramOptions o;
    // The result is not checked, because for the damaged rows loading returns false.
    LoadProgramOptions(o, m_where);
    QCOMPARE(o.SmtpSecurity, security);
    QCOMPARE(o.mailSecurityUnreadable(), security == ProgramOptions::SecurityUnknown);
    // The mail is held exactly when mailHeldReason gives a non-empty text.
    QCOMPARE(!o.mailHeldReason().isEmpty(), held);

    // For the rows that store "tls", saving while the security is still unknown must leave that
    // text as it was stored.
    if (QByteArrayView(ini).contains("tls")) {
        QVERIFY(SaveProgramOptions(o, m_where));
        m_settings->sync();
        QCOMPARE(m_settings->value("Option/SMTP Security").toString(), QStringLiteral("tls"));
    }
}

// The options file on a full disk: neither the placement nor the options
// may replace it with a cut-off file (QSettings' own save would).
void TestProgramOptions::fullDiskLeavesTheOptionsFile()
{
    // A 64 KiB filesystem (64 times 1024, which is 65536 bytes), small enough to fill completely.
    SmallTmpfs fs(m_dir.filePath("mnt"), 64 * 1024);
    REQUIRE_SMALL_TMPFS(fs);
    const QString ini = fs.filePath("Sentrova.conf");
    auto settings = std::make_unique<QSettings>(ini, QSettings::IniFormat);
    const OptionsLocation where{settings.get(), fs.filePath("email.dat")};
    ProgramOptions o;
    o.SmtpServer = QStringLiteral("mail.example.com");
    o.SmtpUser = QStringLiteral("bob");
    o.SmtpSecurity = ProgramOptions::SecurityTls;
    // Both saves succeed while there is still room; their bytes are the baseline for the checks
    // after the disk is full.
    QVERIFY(SaveProgramOptions(o, where));
    QVERIFY(SaveWindowPlacement(WindowPlacement{800, 500, 30, 40, WindowPlacement::Normal}, where));
    const QByteArray before = readFile(ini);
    const QByteArray templ = readFile(fs.filePath("email.dat"));
    QVERIFY(fs.fill());

    QString error;
    // With the disk full, the placement save fails and names the options file.
    QVERIFY(!SaveWindowPlacement(WindowPlacement{1024, 768, 0, 0, WindowPlacement::Normal}, where, &error));
    QVERIFY2(error.contains(ini), qPrintable(error));
    // The longer subject and the extra template line mean the new files need more room than the
    // old ones.
    o.MailSubject = QStringLiteral("A longer subject than before, to need more room");
    o.MessageTemplate << QStringLiteral("one more line");
    QVERIFY(!SaveProgramOptions(o, where, &error));
    // After the failed save, the options file and the template are byte for byte as they were
    // before it.
    QCOMPARE(readFile(ini), before);
    QCOMPARE(readFile(fs.filePath("email.dat")), templ);

    // Dropping the old object makes the reread come from the disk; the values saved before the
    // disk filled, Tls among them, must still be there.
    settings.reset();
    QSettings reread(ini, QSettings::IniFormat);
    ProgramOptions back;
    QVERIFY(LoadProgramOptions(back, OptionsLocation{&reread, fs.filePath("email.dat")}));
    QCOMPARE(back.SmtpSecurity, int(ProgramOptions::SecurityTls));
    QCOMPARE(back.SmtpServer, o.SmtpServer);
}

// Runs the tests without creating a GUI application object.
QTEST_GUILESS_MAIN(TestProgramOptions)
#include "test_programoptions.moc"
