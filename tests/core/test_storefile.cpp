// How the stores reach the disk: whole-file replacement, appending and the
// .bak copy, on a small file system the test fills to the last byte.
#include "core/storefile.h"

#include "../support/smalltmpfs.h"
#include "../support/testfiles.h"
#include "../support/unprivileged.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace
{

QByteArray pattern(int size, char seed)
{
    QByteArray out(size, '\0');
    for (int i = 0; i < size; ++i)
        out[i] = char(seed + i % 61);
    return out;
}

QStringList entries(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    names.removeIf([](const QString &n) { return n == "filler" || n.startsWith("slot"); });
    return names;
}

} // namespace

class TestStoreFile : public QObject
{
    Q_OBJECT

private slots:
    void fullDiskLeavesTheOldFile_data();
    void fullDiskLeavesTheOldFile();
    void inPlaceRewriteNeverCutsTheFileShort();
    void appendCutsAFailedBatchOff();
    void backupOnAFullDiskLeavesTheFileInPlace();
    void aLinkStaysALink();
};

void TestStoreFile::fullDiskLeavesTheOldFile_data()
{
    QTest::addColumn<int>("newSize");
    QTest::addColumn<bool>("noFileSlot");
    QTest::newRow("larger content") << 9000 << false;
    QTest::newRow("same size") << 5182 << false;
    QTest::newRow("smaller content") << 41 << false;
    QTest::newRow("no free file slot, smaller content") << 41 << true;
}

// The write fails as a whole, says why, leaves the old bytes and no
// temporary file; once there is room again the same write succeeds.
void TestStoreFile::fullDiskLeavesTheOldFile()
{
    QFETCH(int, newSize);
    QFETCH(bool, noFileSlot);
    QTemporaryDir dir;
    SmallTmpfs fs(dir.filePath("mnt"), 64 * 1024, 16);
    REQUIRE_SMALL_TMPFS(fs);
    const QString store = fs.filePath("profile.dat");
    const QByteArray old = pattern(5182, 'a');
    writeFile(store, old);
    QVERIFY(noFileSlot ? fs.fillInodes() : fs.fill());

    const QByteArray next = pattern(newSize, 'K');
    QString reason;
    QVERIFY(!StoreFile::write(store, next, &reason));
    QVERIFY2(reason.contains("No space left on device"), qPrintable(reason));
    QCOMPARE(readFile(store), old);
    QCOMPARE(entries(fs.path()), QStringList{"profile.dat"});

    fs.release();
    for (int i = 0; noFileSlot && i < 4; ++i)
        QFile::remove(fs.filePath(QStringLiteral("slot%1").arg(i)));
    QVERIFY2(StoreFile::write(store, next, &reason), qPrintable(reason));
    QCOMPARE(readFile(store), next);
    QCOMPARE(entries(fs.path()), QStringList{"profile.dat"});
}

// A folder that takes no new files (as nobody; root writes anywhere) on a
// full disk: the file is rewritten in place only when the new content fits
// without new room, and it is never cut before the new content is in.
void TestStoreFile::inPlaceRewriteNeverCutsTheFileShort()
{
    Unprivileged::Sandbox box;
    QVERIFY(box.isValid());
    SmallTmpfs fs(box.filePath("mnt"), 128 * 1024);
    REQUIRE_SMALL_TMPFS(fs);
    const QString locked = fs.filePath("locked");
    QVERIFY(QDir().mkpath(locked));
    const QString store = locked + "/Schedule.dat";
    writeFile(store, pattern(20 * 1024, 'a'));
    ::chmod(QFile::encodeName(store).constData(), 0666);
    ::chmod(QFile::encodeName(locked).constData(), 0555);
    QVERIFY(fs.fill());

    RUN_AS_NOBODY(box, "in-place-on-full-disk");
    QCOMPARE(readFile(store), pattern(5 * 1024, 'S'));
    QCOMPARE(entries(locked), QStringList{"Schedule.dat"});

    // With room again, a longer content is written in place too.
    fs.release();
    RUN_AS_NOBODY(box, "in-place-with-room");
    QCOMPARE(readFile(store), pattern(40 * 1024, 'L'));
}

// Appending: the file must be the length the caller knows; a batch that does
// not fit is cut off again, so the file never ends in half a line.
void TestStoreFile::appendCutsAFailedBatchOff()
{
    QTemporaryDir dir;
    SmallTmpfs fs(dir.filePath("mnt"), 64 * 1024);
    REQUIRE_SMALL_TMPFS(fs);
    const QString log = fs.filePath("data.log");

    StoreFile::AppendResult r = StoreFile::appendAt(log, 0, "one\r\n");
    QCOMPARE(r.status, StoreFile::AppendResult::Appended);
    QCOMPARE(r.size, 5);
    r = StoreFile::appendAt(log, 5, "two\r\n");
    QCOMPARE(r.status, StoreFile::AppendResult::Appended);
    QCOMPARE(readFile(log), QByteArray("one\r\ntwo\r\n"));

    // Not the length the caller knows: nothing is written.
    r = StoreFile::appendAt(log, 4, "x\r\n");
    QCOMPARE(r.status, StoreFile::AppendResult::Changed);
    QCOMPARE(r.size, 10);
    QCOMPARE(readFile(log), QByteArray("one\r\ntwo\r\n"));
    r = StoreFile::appendAt(fs.filePath("gone.log"), 10, "x\r\n");
    QCOMPARE(r.status, StoreFile::AppendResult::Changed);
    QVERIFY(!QFile::exists(fs.filePath("gone.log")));

    // A full disk takes part of a large batch: it is cut off again.
    QVERIFY(fs.fill());
    QFile::resize(fs.filePath("filler"), QFileInfo(fs.filePath("filler")).size() - 8192);
    r = StoreFile::appendAt(log, 10, QByteArray(64 * 1024, 'z'));
    QCOMPARE(r.status, StoreFile::AppendResult::Failed);
    QVERIFY2(r.reason.contains("No space left on device"), qPrintable(r.reason));
    QCOMPARE(r.size, 10);
    QCOMPARE(readFile(log), QByteArray("one\r\ntwo\r\n"));

    fs.release();
    r = StoreFile::appendAt(log, 10, "three\r\n");
    QCOMPARE(r.status, StoreFile::AppendResult::Appended);
    QCOMPARE(readFile(log), QByteArray("one\r\ntwo\r\nthree\r\n"));
}

// A store kept aside on a full disk: the copy cannot be written, so the file
// stays where it is (never renamed away, which would leave the program
// without it at the next start), and an older .bak survives.
void TestStoreFile::backupOnAFullDiskLeavesTheFileInPlace()
{
    QTemporaryDir dir;
    SmallTmpfs fs(dir.filePath("mnt"), 64 * 1024);
    REQUIRE_SMALL_TMPFS(fs);
    const QString store = fs.filePath("Schedule.dat");
    writeFile(store, pattern(3000, 'd'));
    writeFile(store + ".bak", "older backup");
    QVERIFY(fs.fill());

    QString reason;
    QVERIFY(!StoreFile::keepBackup(store, &reason));
    QVERIFY2(reason.contains("No space left on device"), qPrintable(reason));
    QCOMPARE(readFile(store), pattern(3000, 'd'));
    QCOMPARE(readFile(store + ".bak"), QByteArray("older backup"));

    fs.release();
    QVERIFY2(StoreFile::keepBackup(store, &reason), qPrintable(reason));
    QCOMPARE(readFile(store + ".bak"), pattern(3000, 'd'));
    QCOMPARE(readFile(store), pattern(3000, 'd'));
}

// A store kept elsewhere behind a link: the link stays, its file is replaced.
void TestStoreFile::aLinkStaysALink()
{
    QTemporaryDir dir;
    const QString real = dir.filePath("elsewhere/profile.dat");
    writeFile(real, "old");
    const QString link = dir.filePath("profile.dat");
    QVERIFY(QFile::link(real, link));
    QString reason;
    QVERIFY2(StoreFile::write(link, "new content", &reason), qPrintable(reason));
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readFile(real), QByteArray("new content"));
}

int runChildCase(const QString &name, const QString &dir)
{
    const QString store = QDir(dir).filePath("mnt/locked/Schedule.dat");
    QString reason;
    if (name == "in-place-on-full-disk") {
        // Longer than the old content: there is no room, and nothing of the
        // old file may be lost.
        CHILD_CHECK(!StoreFile::write(store, pattern(40 * 1024, 'L'), &reason));
        CHILD_CHECK2(reason.contains("No space left on device"), reason);
        CHILD_CHECK(readFile(store) == pattern(20 * 1024, 'a'));
        // Shorter: it fits in the room the old content takes.
        CHILD_CHECK2(StoreFile::write(store, pattern(5 * 1024, 'S'), &reason), reason);
        return 0;
    }
    if (name == "in-place-with-room") {
        CHILD_CHECK2(StoreFile::write(store, pattern(40 * 1024, 'L'), &reason), reason);
        return 0;
    }
    std::fprintf(stderr, "no child case %s\n", qPrintable(name));
    return 2;
}

SENTROVA_TEST_MAIN_WITH_CHILD_CASES(TestStoreFile)
#include "test_storefile.moc"
