// Paused objects kept in pauses.dat across a restart of the program.
#include "../support/enginefakes.h"
#include "../support/testfiles.h"

#include "core/engine.h"
#include "core/projectfile.h"
#include "workstation/pausestore.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// The object is a folder-size check with a one-minute interval. Callers pass the same path again
// as the object's name in AppendObject.
ObserverRecord object(const QString &target)
{
    ObserverRecord rec = Records::newRecord(okFolderSize);
    rec.setTarget(target);
    rec.IntervalMin = 1;
    return rec;
}

} // namespace

class TestPauseStore : public QObject
{
    Q_OBJECT

private slots:
    void pauseSurvivesARestart();
    void fileBytes();
    void damagedLinesAreSkippedAndKept();
    void failedWriteIsReported();
    void pipeInPlaceIsNeitherReadNorReplaced();
};

// In the first run, object 0 is paused while the store is attached, and the project is encoded
// while that engine still holds both records. In the second run, a new engine and a new store read
// the same file. Appending the records from the project must apply the stored pause to object 0
// before any test, so the probe tests only /srv/running.
void TestPauseStore::pauseSurvivesARestart()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pauses.dat"));
    const QDateTime until = QDateTime::currentDateTime().addSecs(3600);
    QByteArray project;
    {
        MonitorEngine engine;
        ScriptedProbe probe(engine);
        PauseStore store(path);
        engine.setProbe(okFolderSize, &probe);
        engine.setPauseBook(&store);
        engine.AppendObject(object(QStringLiteral("/srv/paused")), QStringLiteral("/srv/paused"));
        engine.AppendObject(object(QStringLiteral("/srv/running")), QStringLiteral("/srv/running"));
        engine.pause(0, until);
        // QTRY is used because the file appears a little after pause() returns, not during that
        // call.
        QTRY_VERIFY(QFile::exists(path)); // written soon after the change
        // The project is saved later: the paused object's identity goes
        // with it, the other one's need not.
        project = ProjectFormat::encode({&engine.object(0)->record, &engine.object(1)->record});
    }

    // The program starts again and opens the project.
    MonitorEngine engine;
    ScriptedProbe probe(engine);
    PauseStore store(path);
    QCOMPARE(store.error(), QString());
    engine.setProbe(okFolderSize, &probe);
    engine.setPauseBook(&store);
    QBuffer buffer(&project);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    ProjectFormat::Contents contents;
    QCOMPARE(ProjectFormat::read(buffer, contents).status, ProjectFormat::ReadResult::Complete);
    for (const ObserverRecord &rec : contents.records)
        engine.AppendObject(rec, rec.target());
    QCOMPARE(probe.tested, QStringList{"/srv/running"});
    QVERIFY(engine.isPaused(0));
    QCOMPARE(engine.object(0)->status, MonitorEngine::pausedText(until, QDateTime::currentDateTime()));
    // The kept time loses its milliseconds: an until of 10:00:00.437 comes back as 10:00:00.000.
    QCOMPARE(store.pausedUntil(engine.object(0)->record.Identity), until.addMSecs(-until.time().msec()));

    // Resumed, the pause is gone from the file too.
    engine.resume(0);
    QVERIFY(store.save());
    // With no pause left, save succeeds and leaves an empty file.
    QCOMPARE(readFile(path), QByteArray());
}

// Fixed identities and an injected clock make the written bytes exact. Each line is
// "identity;;time in UTC" ended by CRLF: b's 05:00 at +01:00 is written as 04:00:00Z. The line for
// b comes before a's, although b was set after a.
void TestPauseStore::fileBytes()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pauses.dat"));
    const QUuid a = QUuid::fromString(QStringLiteral("{5a0c8f4e-1111-4c3e-9a51-3b1f6d2e7a01}"));
    const QUuid b = QUuid::fromString(QStringLiteral("{0b7e2d11-2222-4d4f-8b62-4c2a7e3f8b02}"));
    const QUuid ended = QUuid::createUuid();
    QDateTime now(QDate(2030, 1, 2), QTime(3, 0), Qt::UTC);
    {
        PauseStore store(path);
        store.setClock([&now] { return now; });
        store.setPausedUntil(a, QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5), Qt::UTC));
        store.setPausedUntil(b, QDateTime(QDate(2030, 1, 2), QTime(5, 0), Qt::OffsetFromUTC, 3600));
        store.setPausedUntil(ended, now.addSecs(60));
        // The clock moves past the end of ended's pause before the block closes and the store is
        // destroyed. That pause is missing from the file read afterwards.
        now = now.addSecs(120); // its pause is over by the time of the write
    }
    QCOMPARE(readFile(path), QByteArray("{0b7e2d11-2222-4d4f-8b62-4c2a7e3f8b02};;2030-01-02T04:00:00Z\r\n"
                                        "{5a0c8f4e-1111-4c3e-9a51-3b1f6d2e7a01};;2030-01-02T03:04:05Z\r\n"));
}

void TestPauseStore::damagedLinesAreSkippedAndKept()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pauses.dat"));
    // The file has one valid line, one without separators, one with an unreadable time and only
    // LF, and one blank line. The store is expected to keep 1 pause and to report "2 lines", so
    // the blank line does not count as damaged.
    const QByteArray damaged = "{5a0c8f4e-1111-4c3e-9a51-3b1f6d2e7a01};;2999-01-02T03:04:05Z\r\n"
                               "not a pause\r\n"
                               "{0b7e2d11-2222-4d4f-8b62-4c2a7e3f8b02};;tomorrow\n"
                               "\r\n";
    writeFile(path, damaged);
    PauseStore store(path);
    QCOMPARE(store.count(), 1);
    QVERIFY(store.pausedUntil(QUuid::fromString(QStringLiteral("{5a0c8f4e-1111-4c3e-9a51-3b1f6d2e7a01}"))).isValid());
    QVERIFY(store.error().contains(QLatin1String("2 lines")));
    QVERIFY(store.error().contains(QLatin1String("pauses.dat.bak")));

    // The first save after a change copies the damaged original unchanged to pauses.dat.bak. The
    // new file decodes to 2 entries, the valid pause and the new one.
    store.setPausedUntil(QUuid::createUuid(), QDateTime::currentDateTime().addSecs(60));
    QVERIFY(store.save());
    QCOMPARE(readFile(path + QStringLiteral(".bak")), damaged);
    QCOMPARE(PauseStore::decode(readFile(path), nullptr).size(), 2);
}

void TestPauseStore::failedWriteIsReported()
{
    QTemporaryDir dir;
    // A regular file takes the place of the folder, so writing file/pauses.dat has to fail.
    writeFile(dir.filePath(QStringLiteral("file")), "a file, not a folder");
    const QString path = dir.filePath(QStringLiteral("file/pauses.dat"));
    PauseStore store(path);
    QSignalSpy failed(&store, &PauseStore::saveFailed);
    store.setPausedUntil(QUuid::createUuid(), QDateTime::currentDateTime().addSecs(60));
    // saveFailed is awaited with QTRY because it is raised after setPausedUntil returns.
    QTRY_COMPARE(failed.size(), 1);
    QVERIFY(store.error().startsWith(QLatin1String("Cannot write the paused objects to ")));
    QVERIFY(store.error().contains(QLatin1String("pauses.dat")));
    // The pause still holds for this run, and the next change tries again.
    QCOMPARE(store.count(), 1);
    // The pause stays in memory, and an explicit save fails again.
    QVERIFY(!store.save());
}

void TestPauseStore::pipeInPlaceIsNeitherReadNorReplaced()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pauses.dat"));
    // A FIFO sits at the store's path. Opening it to read would block, so the constructor is
    // expected to return at once with an error.
    QCOMPARE(::mkfifo(qPrintable(path), 0600), 0);
    PauseStore store(path); // returns at once: a pipe is never opened to read
    QVERIFY(!store.error().isEmpty());
    store.setPausedUntil(QUuid::createUuid(), QDateTime::currentDateTime().addSecs(60));
    QVERIFY(!store.save());
    // The path still exists but is not a regular file, so save left the pipe in place.
    QVERIFY(QFileInfo(path).isFile() == false && QFileInfo::exists(path));
}

QTEST_GUILESS_MAIN(TestPauseStore)
#include "test_pausestore.moc"
