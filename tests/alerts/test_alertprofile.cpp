// The alert profile store: the 1726-byte record, "profile.dat", damaged files
// and the operations the profile editor calls.
#include "alerts/alertprofile.h"
#include "core/ansitext.h"
#include "core/paths.h"
#include "core/storewriter.h"

#include "../support/smalltmpfs.h"
#include "../support/testfiles.h"
#include "../support/unicodetexts.h"
#include "../support/unprivileged.h"

#include <QElapsedTimer>
#include <sys/stat.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

// Writes a short string by hand: length byte, bytes, and filler past the
// length that a reader must ignore.
void putString(QByteArray &rec, int offset, int width, const QByteArray &text)
{
    // The length byte holds the text's size, and text starts one byte later; the rest of the
    // field, up to offset + width, is filled with 'Z'. For "alive-host" at 298 with width 101:
    // rec[298] = 10, bytes 299 to 308 hold the text, 309 to 398 are 'Z'.
    rec[offset] = char(text.size());
    for (int i = 0; i < text.size(); ++i)
        rec[offset + 1 + i] = text[i];
    for (int i = offset + 1 + int(text.size()); i < offset + width; ++i)
        rec[i] = 'Z';
}

} // namespace

class TestAlertProfile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void handWrittenRecordDecodes();
    void storeOperationsLandAtTheirOffsets();
    void flagBytesOfTheEditorClicks();
    void parameterCuts_data();
    void parameterCuts();
    void fileSizes();
    void roundTripThroughTheFile();
    void defaultFileIsInTheDataFolder();
    void findByName_data();
    void findByName();
    void newRefusesDuplicatesIgnoringCase();
    void deleteRemovesOnlyThatProfile();
    void damagedFiles_data();
    void damagedFiles();
    void unreadableFileIsReportedAndKeptOnSave();
    void damagedFileIsKeptAsideBeforeItIsReplaced();
    void failedSaveNamesTheFile();
    void textBeyondTheCodePageRoundTrip_data();
    void textBeyondTheCodePageRoundTrip();
    void unchangedRecordsKeepTheirBytes();
    void changedFieldsAreWrittenOverTheStoredBytes();
    void notARegularFile();
    void unreadableFileIsKeptAsBackup();
    void editsAreWrittenShortlyAfterAndFailuresToldOnce();

private:
    // One temporary folder serves every test function; init clears the files in it before each
    // one.
    QTemporaryDir m_dir;
    QString path(const QString &name = QStringLiteral("profile.dat")) const { return m_dir.filePath(name); }
};

// Removes profile.dat and its .bak so no test sees files left by an earlier one.
void TestAlertProfile::init()
{
    QVERIFY(m_dir.isValid());
    QFile::remove(path());
    QFile::remove(path() + ".bak");
}

void TestAlertProfile::handWrittenRecordDecodes()
{
    // The record layout used here: name 0 to 255, 21 dead flags at 256, 21 alive flags at 277, the
    // net recipients at 298 and 399 and the mail recipients at 500 and 601 (101 bytes each),
    // programs at 702 and 958 and sounds at 1214 and 1470 (256 bytes each); 1470 + 256 = 1726.
    QByteArray rec(1726, '\x7F'); // garbage everywhere a reader must not look
    putString(rec, 0, 256, "Server down");
    for (int i = 0; i < 21; ++i) {
        rec[256 + i] = 0;
        rec[277 + i] = 0;
    }
    // A dead flag for action i is byte 256 + i and an alive flag byte 277 + i; action(false, ...)
    // reads the dead set, action(true, ...) the alive set.
    rec[256 + 0] = 1;      // Dead: Show Message
    rec[256 + 3] = 2;      // Dead: Send e-mail (any non-zero byte is true)
    rec[256 + 20] = 1;     // a reserved flag
    rec[277 + 5] = '\xFF'; // Alive: Reboot Computer
    putString(rec, 298, 101, "alive-host");
    putString(rec, 399, 101, "dead-host");
    putString(rec, 500, 101, "alive@example.com");
    putString(rec, 601, 101, "dead@example.com");
    putString(rec, 702, 256, "/usr/bin/alive");
    putString(rec, 958, 256, "/usr/bin/dead");
    putString(rec, 1214, 256, "alive.wav");
    putString(rec, 1470, 256, "caf\xE9 \x80.wav"); // Windows-1252: e acute, euro sign

    // The file is a little-endian 32-bit count followed by that many records.
    writeFile(path(), le32(1) + rec);
    AlertProfileList list(path());
    QVERIFY(list.load());
    QCOMPARE(list.count(), 1);
    const AlertProfile &p = list.at(0);
    QCOMPARE(p.Name, QStringLiteral("Server down"));
    QVERIFY(p.action(false, aaShowMessage));
    QVERIFY(!p.action(false, aaPlaySound));
    QVERIFY(p.action(false, aaSendEMail));
    QVERIFY(p.DeadActions[20]);
    QVERIFY(p.action(true, aaRebootComputer));
    QVERIFY(!p.action(true, aaShowMessage));
    QCOMPARE(p.AliveNetRecipient, QStringLiteral("alive-host"));
    QCOMPARE(p.DeadNetRecipient, QStringLiteral("dead-host"));
    QCOMPARE(p.AliveMailRecipient, QStringLiteral("alive@example.com"));
    QCOMPARE(p.DeadMailRecipient, QStringLiteral("dead@example.com"));
    QCOMPARE(p.AliveProgram, QStringLiteral("/usr/bin/alive"));
    QCOMPARE(p.DeadProgram, QStringLiteral("/usr/bin/dead"));
    QCOMPARE(p.AliveSound, QStringLiteral("alive.wav"));
    QCOMPARE(p.DeadSound, QStringLiteral("caf\u00E9 \u20AC.wav"));
    // parameter() picks the field that belongs to the side and action; showing a message has no
    // field and gives an empty string.
    QCOMPARE(p.parameter(false, aaPlaySound), p.DeadSound);
    QCOMPARE(p.parameter(true, aaSendNetMessage), p.AliveNetRecipient);
    QCOMPARE(p.parameter(true, aaShowMessage), QString());
}

void TestAlertProfile::storeOperationsLandAtTheirOffsets()
{
    // Fill every field through the editor's operations, then check each
    // field's bytes in the saved file against the layout.
    AlertProfileList list(path());
    // addProfile returns the new profile's index.
    QCOMPARE(list.addProfile(QStringLiteral("P")), 0);
    struct Field {
        bool alive;
        int action;
        const char *value;
        int offset;
    };
    // Each value is two characters, so every field must start with the length byte 2 followed by
    // the two bytes.
    const Field fields[] = {
        {true, aaSendNetMessage, "an", 298}, {false, aaSendNetMessage, "dn", 399}, {true, aaSendEMail, "am", 500},
        {false, aaSendEMail, "dm", 601},     {true, aaExecuteProgram, "ap", 702},  {false, aaExecuteProgram, "dp", 958},
        {true, aaPlaySound, "as", 1214},     {false, aaPlaySound, "ds", 1470},
    };
    for (const Field &f : fields)
        QVERIFY(list.setParameter(0, f.alive, f.action, QString::fromLatin1(f.value)));
    QVERIFY(list.save());

    const QByteArray file = readFile(path());
    QCOMPARE(file.size(), 4 + 1726);
    const QByteArray rec = file.mid(4);
    // The name "P" is stored as length 1 followed by 'P'.
    QCOMPARE(rec.mid(0, 2), QByteArray("\x01P", 2));
    for (const Field &f : fields) {
        QCOMPARE(int(rec[f.offset]), 2);
        QCOMPARE(rec.mid(f.offset + 1, 2), QByteArray(f.value));
    }
    // The 42 bytes are the 21 dead and 21 alive flags.
    QCOMPARE(rec.mid(256, 42), QByteArray(42, '\0')); // a new profile has every flag off
}

void TestAlertProfile::flagBytesOfTheEditorClicks()
{
    AlertProfileList list(path());
    list.addProfile(QStringLiteral("Alpha"));
    QVERIFY(list.setAction(0, false, aaPlaySound, true));
    QVERIFY(list.setAction(0, true, aaRebootComputer, true));
    // Index 6 is outside the actions the editor may set, and profile 1 does not exist; both are
    // refused with false.
    QVERIFY(!list.setAction(0, true, 6, true)); // reserved flags are not the editor's
    QVERIFY(!list.setAction(1, true, aaShowMessage, true));

    // encode() gives the bytes a save writes; mid(4) skips the count.
    QByteArray rec = list.encode().mid(4);
    QCOMPARE(rec.size(), 1726);
    // Dead Play Sound lands at 256 + 1 and alive Reboot Computer at 277 + 5, each written as the
    // byte 1.
    QCOMPARE(int(rec[257]), 1);
    QCOMPARE(int(rec[282]), 1);
    int set = 0;
    for (int i = 256; i < 298; ++i)
        set += rec[i] != 0;
    // Exactly two of the 42 flag bytes are set, so neither call touched another flag.
    QCOMPARE(set, 2);

    // Clearing a flag writes 0 and leaves the other flag as it was.
    QVERIFY(list.setAction(0, false, aaPlaySound, false));
    rec = list.encode().mid(4);
    QCOMPARE(int(rec[257]), 0);
    QCOMPARE(int(rec[282]), 1);
}

void TestAlertProfile::parameterCuts_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("alive");
    QTest::addColumn<int>("typed");
    QTest::addColumn<int>("stored");
    // Recipient fields keep at most 100 characters and program and sound paths at most 255; a text
    // of exactly 100 is kept whole.
    QTest::newRow("mail recipient 120") << int(aaSendEMail) << true << 120 << 100;
    QTest::newRow("net recipient 101") << int(aaSendNetMessage) << false << 101 << 100;
    QTest::newRow("net recipient 100") << int(aaSendNetMessage) << true << 100 << 100;
    QTest::newRow("sound path 300") << int(aaPlaySound) << false << 300 << 255;
    QTest::newRow("program path 256") << int(aaExecuteProgram) << true << 256 << 255;
}

void TestAlertProfile::parameterCuts()
{
    QFETCH(int, action);
    QFETCH(bool, alive);
    QFETCH(int, typed);
    QFETCH(int, stored);
    AlertProfileList list(path());
    list.addProfile(QStringLiteral("P"));
    QString text;
    // The letters cycle a to z, so a cut at a wrong position gives a different string.
    for (int i = 0; i < typed; ++i)
        text += QChar(u'a' + i % 26);
    QVERIFY(list.setParameter(0, alive, action, text));
    // The cut happens when the parameter is set, not only when it is saved, and survives the
    // reload.
    QCOMPARE(list.at(0).parameter(alive, action), text.left(stored));
    QVERIFY(list.save());
    AlertProfileList again(path());
    QVERIFY(again.load());
    QCOMPARE(again.at(0).parameter(alive, action), text.left(stored));
}

void TestAlertProfile::fileSizes()
{
    AlertProfileList list(path());
    QVERIFY(list.save());
    // An empty list saves as a count of zero and nothing else.
    QCOMPARE(readFile(path()), QByteArray(4, '\0'));

    list.addProfile(QStringLiteral("Alpha"));
    list.addProfile(QStringLiteral("Beta"));
    QVERIFY(list.save());
    const QByteArray bytes = readFile(path());
    // 4 bytes of count plus 2 × 1726 = 3456, and the second record starts at 4 + 1726 with its
    // name length 4.
    QCOMPARE(bytes.size(), 3456);
    QCOMPARE(bytes.left(4), le32(2));
    QCOMPARE(bytes.mid(4 + 1726, 5), QByteArray("\x04"
                                                "Beta"));
}

void TestAlertProfile::roundTripThroughTheFile()
{
    AlertProfileList list(path());
    // Each character of this name is in Windows-1252, so it is stored there rather than as UTF-8.
    list.addProfile(QStringLiteral("Gr\u00FC\u00DFe \u20AC"));
    list.addProfile(QStringLiteral("Second"));
    // Even actions go to the dead side and odd ones to the alive side, so both flag sets are
    // exercised.
    for (int a = 0; a < AlertActionCount; ++a)
        list.setAction(1, (a % 2) != 0, a, true);
    list.setParameter(0, false, aaPlaySound, QStringLiteral("/usr/share/sounds/bell.oga"));
    list.setParameter(1, true, aaSendEMail, QStringLiteral("ops@example.com"));
    QVERIFY(list.save());

    AlertProfileList again(path());
    QVERIFY(again.load());
    QCOMPARE(again.names(), list.names());
    // Equal encodings mean the reloaded list would write byte for byte the same file.
    QCOMPARE(again.encode(), list.encode());
    QCOMPARE(again.at(0).DeadSound, QStringLiteral("/usr/share/sounds/bell.oga"));

    // Loading replaces the list rather than adding to it.
    QVERIFY(again.load());
    QCOMPARE(again.count(), 2);
}

void TestAlertProfile::defaultFileIsInTheDataFolder()
{
    // Without a path the list uses profile.dat in the data folder.
    AlertProfileList list;
    QCOMPARE(list.fileName(), Paths::dataFile(QStringLiteral("profile.dat")));
}

void TestAlertProfile::findByName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("index");
    // The list holds Alpha, Beta, ALPHA and été: find compares whole names ignoring letter case
    // and returns the first match, so "alpha" finds index 0 and "ÉTÉ" finds été at 3.
    QTest::newRow("exact") << "Beta" << 1;
    QTest::newRow("other case") << "bETA" << 1;
    QTest::newRow("first of two that differ in case") << "alpha" << 0;
    QTest::newRow("prefix only") << "Alp" << -1;
    QTest::newRow("longer") << "Alphas" << -1;
    QTest::newRow("trailing blank") << "Beta " << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("accented letter case") << QStringLiteral("\u00C9T\u00C9") << 3;
}

void TestAlertProfile::findByName()
{
    QFETCH(QString, name);
    QFETCH(int, index);
    AlertProfileList list(path());
    AlertProfile p;
    for (const QString &n :
         {QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("ALPHA"), QStringLiteral("\u00E9t\u00E9")}) {
        p.Name = n;
        // append does not apply the duplicate check that addProfile does.
        list.append(p); // the file may hold names that differ only in case
    }
    QCOMPARE(list.find(name), index);
}

void TestAlertProfile::newRefusesDuplicatesIgnoringCase()
{
    AlertProfileList list(path());
    QCOMPARE(list.addProfile(QStringLiteral("Alpha")), 0);
    QCOMPARE(list.addProfile(QStringLiteral("Beta")), 1);
    // A name equal to an existing one apart from letter case gives -1 and adds nothing.
    QCOMPARE(list.addProfile(QStringLiteral("alpha")), -1);
    QCOMPARE(list.count(), 2);
    QCOMPARE(list.addProfile(QStringLiteral("Alpha2")), 2);
    QCOMPARE(list.names(), QStringList({"Alpha", "Beta", "Alpha2"}));
    QCOMPARE(QString::fromLatin1(AlertProfileList::DuplicateNameMessage),
             QStringLiteral("Alert with this name already exists"));

    // Names are compared as they will be stored: cut to 255 characters.
    const QString longName(300, QLatin1Char('n'));
    QCOMPARE(list.addProfile(longName), 3);
    QCOMPARE(list.at(3).Name.size(), 255);
    // 260 characters are cut to the same 255 as the stored name, so this counts as a duplicate.
    QCOMPARE(list.addProfile(longName.left(260)), -1);
}

void TestAlertProfile::deleteRemovesOnlyThatProfile()
{
    AlertProfileList list(path());
    for (const char *n : {"A", "B", "C"})
        list.addProfile(QString::fromLatin1(n));
    list.setParameter(2, true, aaSendEMail, QStringLiteral("c@example.com"));
    // Removing index 1 moves "C" down to index 1 together with its recipient.
    QVERIFY(list.remove(1));
    QCOMPARE(list.names(), QStringList({"A", "C"}));
    QCOMPARE(list.at(1).AliveMailRecipient, QStringLiteral("c@example.com"));
    QCOMPARE(list.find(QStringLiteral("B")), -1);
    // After the removal 2 is past the end; indexes out of range, negative ones too, give false and
    // change nothing.
    QVERIFY(!list.remove(2));
    QVERIFY(!list.remove(-1));
    QCOMPARE(list.count(), 2);
}

void TestAlertProfile::damagedFiles_data()
{
    AlertProfileList two;
    two.addProfile(QStringLiteral("One"));
    two.addProfile(QStringLiteral("Two"));
    // Two encoded records without their count, reused to build the damaged files below.
    const QByteArray records = two.encode().mid(4);

    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("names");
    // clean is what load() returns; keptAside says whether the next save first copies the file to
    // profile.dat.bak.
    QTest::addColumn<bool>("clean");
    QTest::addColumn<bool>("keptAside"); // the next save keeps a copy of the file
    // An empty file is reported but has nothing worth keeping, while a count of zero is a valid
    // empty file.
    QTest::newRow("empty file") << QByteArray() << QStringList() << false << false;
    QTest::newRow("three bytes") << QByteArray("\x01\x00\x00", 3) << QStringList() << false << true;
    QTest::newRow("count zero") << le32(0) << QStringList() << true << false;
    // A negative count loads nothing, even though records follow.
    QTest::newRow("negative count") << le32(-5) + records << QStringList() << false << true;
    // The count decides how many records are read; bytes after them make the load unclean but are
    // not read as profiles.
    QTest::newRow("count trusted over extra records") << le32(1) + records << QStringList({"One"}) << false << true;
    // 1726 + 700 bytes end inside the second record, so only the whole first one is loaded.
    QTest::newRow("cut in the second record")
        << le32(2) + records.left(1726 + 700) << QStringList({"One"}) << false << true;
    QTest::newRow("announces three, holds two") << le32(3) + records << QStringList({"One", "Two"}) << false << true;
    // A huge count still loads only the two records present.
    QTest::newRow("absurd count") << le32(0x7FFFFFFF) + records << QStringList({"One", "Two"}) << false << true;
    // Length 0xFF reads all 255 name bytes: "One", then the 251 zero bytes after it in the encoded
    // record, then the 'Q' at the field's last byte (offset 255); 3 + 251 + 1 = 255. This counts
    // as a clean load.
    QByteArray bad = le32(1) + records.left(1726);
    bad[4] = char(0xFF); // a length byte past the field's 255 characters cannot escape it
    bad[5 + 254] = 'Q';
    QTest::newRow("garbage length") << bad << QStringList({"One" + QString(251, QChar(0)) + "Q"}) << true << false;
}

void TestAlertProfile::damagedFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, names);
    QFETCH(bool, clean);
    QFETCH(bool, keptAside);
    writeFile(path(), bytes);
    AlertProfileList list(path());
    // A profile already in the list checks that load replaces the list even when the file is
    // damaged.
    list.addProfile(QStringLiteral("left over from before"));
    QString problem;
    QCOMPARE(list.load(&problem), clean);
    QCOMPARE(list.names(), names);
    if (!clean)
        QVERIFY2(problem.contains(path()), qPrintable(problem));
    QVERIFY(list.save());
    QCOMPARE(QFile::exists(path() + ".bak"), keptAside);
    if (keptAside)
        QCOMPARE(readFile(path() + ".bak"), bytes);
}

// load fails and empties the list; save refuses too and leaves the folder in place.
void TestAlertProfile::unreadableFileIsReportedAndKeptOnSave()
{
    // A folder in the file's place cannot be read as a file.
    QVERIFY(QDir().mkpath(path()));
    AlertProfileList list(path());
    QString problem;
    QVERIFY(!list.load(&problem));
    QVERIFY(problem.contains(path()));
    QCOMPARE(list.count(), 0);
    QString error;
    QVERIFY(!list.save(&error));
    QVERIFY(QFileInfo(path()).isDir());
    QVERIFY(QDir().rmdir(path()));
}

void TestAlertProfile::damagedFileIsKeptAsideBeforeItIsReplaced()
{
    AlertProfileList two;
    two.addProfile(QStringLiteral("One"));
    two.addProfile(QStringLiteral("Two"));
    // The count says 2 but only 1726 + 10 bytes follow, so the second record is cut short.
    const QByteArray damaged = le32(2) + two.encode().mid(4, 1726 + 10);
    writeFile(path(), damaged);

    AlertProfileList list(path());
    QVERIFY(!list.load());
    QCOMPARE(list.names(), QStringList({"One"}));
    list.addProfile(QStringLiteral("Three"));
    QVERIFY(list.save());
    QCOMPARE(readFile(path() + ".bak"), damaged);
    // The save holds "One" and "Three": two whole records.
    QCOMPARE(readFile(path()).size(), 4 + 2 * 1726);

    // Only the damaged original is kept: a later save leaves the copy alone.
    list.addProfile(QStringLiteral("Four"));
    QVERIFY(list.save());
    QCOMPARE(readFile(path() + ".bak"), damaged);
}

void TestAlertProfile::failedSaveNamesTheFile()
{
    // Parent folders do not exist, so the save cannot create the file and its error names the
    // path.
    const QString missingDir = m_dir.filePath(QStringLiteral("no/such/folder/profile.dat"));
    AlertProfileList list(missingDir);
    list.addProfile(QStringLiteral("A"));
    QString error;
    QVERIFY(!list.save(&error));
    QVERIFY2(error.contains(missingDir), qPrintable(error));
}

void TestAlertProfile::textBeyondTheCodePageRoundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("stored");
    for (const UnicodeText &t : unicodeTexts())
        QTest::newRow(t.tag) << t.text << t.stored;
    // A recipient field holds 100 bytes: 99 x and not the letter after them.
    QTest::newRow("cut inside a character") << cutInsideCharacter(100) << QByteArray(99, 'x');
}

// Every text field goes to the file in Windows-1252 where it holds the text
// and as UTF-8 otherwise, and comes back as it was; the name stays
// case-blind for lookups.
void TestAlertProfile::textBeyondTheCodePageRoundTrip()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, stored);
    AlertProfileList list(path());
    // The name is cut to 255 as it will be stored, so after the reload it compares equal.
    const QString name = Ansi::cut(text, 255);
    QCOMPARE(list.addProfile(name), 0);
    QVERIFY(list.setParameter(0, false, aaSendEMail, text));
    QVERIFY(list.setParameter(0, true, aaPlaySound, text));
    QVERIFY(list.save());
    const QByteArray rec = readFile(path()).mid(4);
    QCOMPARE(rec.size(), 1726);
    // The dead mail recipient at 601 holds the stored length byte and then the stored bytes.
    QCOMPARE(rec.mid(601, 1 + stored.size()), char(stored.size()) + stored);

    AlertProfileList back(path());
    QVERIFY(back.load());
    // The mail field keeps 100 bytes and the sound field 255, so each reads back as Ansi::cut of
    // the text to that size.
    const QString kept = Ansi::cut(text, 100);
    QCOMPARE(back.at(0).DeadMailRecipient, kept);
    QCOMPARE(back.at(0).AliveSound, Ansi::cut(text, 255));
    QCOMPARE(back.at(0).Name, name);
    // Lookup and the duplicate check stay case-blind on the decoded name.
    QCOMPARE(back.find(name.toUpper()), 0);
    QCOMPARE(back.addProfile(name.toLower()), -1);
    QCOMPARE(back.encode(), list.encode());
}

namespace
{

// A record as another writer may leave it: reserved flags set, flag bytes
// other than 1, and bytes past each string's length that are not zero.
QByteArray recordWithJunk(const QByteArray &name)
{
    // 0x5A is 'Z', so every byte past a string's length is filler. Dead flag i is 0 when i % 3 ==
    // 0 and i otherwise; alive flag i is 0 for even i and 0x80 + i for odd i, e.g. alive index 3
    // is 0x83.
    QByteArray rec(1726, '\x5A');
    putString(rec, 0, 256, name);
    for (int i = 0; i < 21; ++i) {
        rec[256 + i] = char(i % 3 == 0 ? 0 : i); // 0 false; 1, 2, 4, 5, ... true
        rec[277 + i] = char(i % 2 == 0 ? 0 : 0x80 + i);
    }
    putString(rec, 298, 101, "net");
    putString(rec, 601, 101, "dead@example.com");
    putString(rec, 1470, 256, "caf\xE9.wav");
    return rec;
}

} // namespace

// Loading and saving unchanged records gives back the file byte for byte, reserved flags, flag
// values other than 1 and filler included.
void TestAlertProfile::unchangedRecordsKeepTheirBytes()
{
    const QByteArray file = le32(2) + recordWithJunk("First") + recordWithJunk("Second");
    writeFile(path(), file);
    AlertProfileList list(path());
    QVERIFY(list.load());
    QCOMPARE(list.names(), (QStringList{"First", "Second"}));
    QVERIFY(list.at(0).DeadActions[20]); // reserved, 20 % 3 != 0
    QVERIFY(list.save());
    QCOMPARE(readFile(path()), file);
    // Setting a flag to the value it already has changes no byte either.
    QVERIFY(list.setAction(0, false, aaPlaySound, true));
    QVERIFY(list.setParameter(1, false, aaSendEMail, QStringLiteral("dead@example.com")));
    QVERIFY(list.save());
    QCOMPARE(readFile(path()), file);
}

void TestAlertProfile::changedFieldsAreWrittenOverTheStoredBytes()
{
    const QByteArray original = recordWithJunk("First");
    writeFile(path(), le32(1) + original);
    AlertProfileList list(path());
    QVERIFY(list.load());
    // Only the changed fields are written: flags become 1 or 0, and the new string overwrites the
    // start of the old field.
    QVERIFY(list.setAction(0, false, aaShowMessage, true));  // was 0
    QVERIFY(list.setAction(0, true, aaSendEMail, false));    // was 0x83
    QVERIFY(list.setParameter(0, false, aaSendEMail, QStringLiteral("ops")));
    QVERIFY(list.save());

    QByteArray expected = original;
    expected[256 + 0] = 1;
    expected[277 + 3] = 0;
    expected[601] = 3; // the new length and text; the old bytes after them stay
    expected.replace(602, 3, "ops");
    const QByteArray rec = readFile(path()).mid(4);
    QCOMPARE(rec, expected);
    // It reads back as set.
    AlertProfileList back(path());
    QVERIFY(back.load());
    QCOMPARE(back.at(0).DeadMailRecipient, QStringLiteral("ops"));
    QVERIFY(back.at(0).action(false, aaShowMessage));
    QVERIFY(!back.at(0).action(true, aaSendEMail));
}

void TestAlertProfile::notARegularFile()
{
    // A named pipe in the file's place would block a reader for ever.
    const QString fifo = path();
    // Loading must not open the pipe for reading, which would wait for a writer; the check allows
    // at most 5 s.
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    AlertProfileList list(fifo);
    QString problem;
    QElapsedTimer t;
    t.start();
    QVERIFY(!list.load(&problem));
    QVERIFY(t.elapsed() < 5000);
    QVERIFY2(problem.contains(fifo) && problem.contains("not a regular file"), qPrintable(problem));
    QCOMPARE(list.count(), 0);
    // And it is not replaced by a regular file at exit.
    list.addProfile(QStringLiteral("A"));
    // A save refuses to replace the pipe, which stays a pipe.
    QVERIFY(!list.save());
    QFileInfo info(fifo);
    QVERIFY(!info.isFile());
    QVERIFY(QFile::remove(fifo));
}

// Root reads every file, so the unreadable file is read by nobody.
void TestAlertProfile::unreadableFileIsKeptAsBackup()
{
    // The sandbox is a folder the child process can use after dropping to nobody; the file gets no
    // permissions at all.
    Unprivileged::Sandbox box;
    QVERIFY(box.isValid());
    const QByteArray old = le32(1) + recordWithJunk("Old");
    writeFile(box.filePath("profile.dat"), old);
    QVERIFY(QFile::setPermissions(box.filePath("profile.dat"), {}));
    // Runs runChildCase "profile-unreadable" as nobody; afterwards the old bytes must be in the
    // backup and the new file must hold one record named "New".
    RUN_AS_NOBODY(box, "profile-unreadable");
    QCOMPARE(readFile(box.filePath("profile.dat.bak")), old);
    const QByteArray now = readFile(box.filePath("profile.dat"));
    QCOMPARE(now.size(), 4 + 1726);
    QCOMPARE(now.mid(4, 4), QByteArray("\x03New"));
}


// With saving on change the editor's edits reach profile.dat a short while
// after the last one; a full disk is told once and leaves the file as it was,
// and the edits reach the file once there is room.
void TestAlertProfile::editsAreWrittenShortlyAfterAndFailuresToldOnce()
{
    // A 64 KiB tmpfs that can be filled to force write failures.
    SmallTmpfs fs(m_dir.filePath("mnt"), 64 * 1024);
    REQUIRE_SMALL_TMPFS(fs);
    const QString file = fs.filePath("profile.dat");
    AlertProfileList list(file);
    QVERIFY(list.load());
    // From here edits are written by the writer on its own after the last change; no save() is
    // called.
    list.saveOnChange(20);
    QSignalSpy failed(list.writer(), &StoreWriter::writeFailed);

    QCOMPARE(list.addProfile("Ops"), 0);
    QVERIFY(list.setAction(0, false, aaSendEMail, true));
    QVERIFY(list.setParameter(0, false, aaSendEMail, "ops@example.com"));
    QTRY_COMPARE_WITH_TIMEOUT(readFile(file), list.encode(), 10000);
    const QByteArray written = list.encode();

    // With the disk full the next write fails and writeFailed is emitted once, naming the file.
    QVERIFY(fs.fill());
    list.addProfile("Night");
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
    QVERIFY2(failed.first().first().toString().contains(file), qPrintable(failed.first().first().toString()));
    // Further edits while the disk is still full must not report again, and the file keeps the
    // last written bytes.
    list.setAction(1, true, aaShowMessage, true);
    QTest::qWait(100);
    QVERIFY(list.writer()->waitIdle(5000));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(readFile(file), written);

    // After the filler is removed an explicit save writes the current list and the writer no
    // longer reports failing.
    fs.release();
    QString error;
    QVERIFY2(list.save(&error), qPrintable(error));
    QCOMPARE(readFile(file), list.encode());
    QVERIFY(!list.writer()->failing());
}

// Runs one named case in a child process and returns its exit code: 0 when every check passes, 2
// for a name it does not know. "profile-unreadable" expects the load to fail with a message naming
// the file and the backup, then a save to succeed.
int runChildCase(const QString &name, const QString &dir)
{
    if (name == "profile-unreadable") {
        const QString path = QDir(dir).filePath("profile.dat");
        AlertProfileList list(path);
        QString problem;
        CHILD_CHECK(!list.load(&problem));
        CHILD_CHECK2(problem.contains(path), problem);
        CHILD_CHECK2(problem.contains("The old file is kept as profile.dat.bak before it is written again."), problem);
        CHILD_CHECK(list.addProfile("New") == 0);
        QString error;
        CHILD_CHECK2(list.save(&error), error);
        return 0;
    }
    std::fprintf(stderr, "no child case %s\n", qPrintable(name));
    return 2;
}

// The main function runs the test slots or, when started as a child, the case given to
// runChildCase.
SENTROVA_TEST_MAIN_WITH_CHILD_CASES(TestAlertProfile)
#include "test_alertprofile.moc"
