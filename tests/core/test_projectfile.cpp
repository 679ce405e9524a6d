// The snv project file and the File menu's operations on the project.
#include "../support/enginefakes.h"
#include "../support/scriptedprompt.h"
#include "../support/testfiles.h"
#include "../support/unicodetexts.h"
#include "../support/unprivileged.h"

#include "core/ansitext.h"
#include "core/binaryio.h"
#include "core/projectfile.h"

#include <QtTest>

#include <climits>

#include <sys/stat.h>

namespace {

struct Rig {
    MonitorEngine engine;
    ScriptedProbe probe{engine};
    RecordingEventSink events;
    RecordingAlertSink alerts;
    ScriptedPrompt prompt;
    ProjectController project{engine, prompt};
    Rig()
    {
        for (int k = 1; k <= Records::LastKind; ++k)
            engine.setProbe(k, &probe);
        engine.setEventSink(&events);
        engine.setAlertSink(&alerts);
    }
    void add(ObserverRecord rec)
    {
        engine.AppendObject(rec, Records::rowCaption(rec));
        project.setModified(true);
    }
};

ObserverRecord ping(const QString &host)
{
    ObserverRecord rec = Records::newRecord(okPing);
    rec.setTarget(host);
    rec.IntervalMin = 0;
    return rec;
}

QByteArray header(qint32 count)
{
    QByteArray h("snv10");
    QByteArray n(4, '\0');
    Bin::putInt32(n, 0, count);
    return h + n;
}

// A Ping object whose stored outcome its first test confirms, so that
// loading it changes nothing in its record.
ObserverRecord settled(const QString &host)
{
    ObserverRecord rec = ping(host);
    rec.LastResult = QStringLiteral("OK");
    return rec;
}

// One object as the file holds it: the record, then its parameter record.
QByteArray entryBytes(const ObserverRecord &rec)
{
    return Records::encodeObserverRecord(rec) + Records::encodeParams(rec);
}

// An extension block, its checksum computed over the version, the length
// and the payload.
QByteArray extensionBlock(qint32 version, const QByteArray &payload)
{
    const QByteArray fields = le32(version) + le32(qint32(payload.size()));
    const quint32 crc = Bin::crc32(payload.constData(), payload.size(), Bin::crc32(fields.constData(), 8));
    return QByteArray("snvextra") + fields + le32(qint32(crc)) + payload;
}

using Settings = QList<QPair<QByteArray, QByteArray>>;

// One entry of a version-1 payload.
QByteArray extensionEntry(qint32 index, const QUuid &identity, const Settings &settings = {})
{
    QByteArray body = le32(index) + identity.toRfc4122() + le32(qint32(settings.size()));
    for (const auto &[key, value] : settings)
        body += le32(qint32(key.size())) + key + le32(qint32(value.size())) + value;
    return le32(qint32(body.size())) + body;
}

QList<QUuid> identities(const MonitorEngine &engine)
{
    QList<QUuid> out;
    for (int i = 0; i < engine.count(); ++i)
        out << engine.object(i)->record.Identity;
    return out;
}

// What must stay as it was when a load does not happen: the name, the
// changes, and each object with its identity and last outcome.
QStringList describe(const Rig &r)
{
    QStringList out{r.project.ProjectFileName, r.project.isModified() ? "modified" : "unmodified"};
    for (int i = 0; i < r.engine.count(); ++i) {
        const ObserverRecord &rec = r.engine.object(i)->record;
        out << r.engine.object(i)->caption + ' ' + rec.Identity.toString() + ' ' + rec.LastResult;
    }
    return out;
}

} // namespace

class TestProjectFile : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_dir.isValid()); }
    void onePingObjectRoundTrip();
    void dnsRecordObjectLivesInTheBlock();
    void entriesAreNotAligned();
    void handWrittenFile();
    void emptyProjectIsNamed();
    void refusedFiles_data();
    void refusedFiles();
    void cutShortKeepsWholeObjects_data();
    void cutShortKeepsWholeObjects();
    void unknownKindIsCarried();
    void lastResultCarriedAcrossSave();
    void appendKeepsNameAndMarksModified();
    void openModifiedAnsweredNoAsksOnce();
    void openModifiedAnsweredCancelKeepsProject();
    void newAnsweredYesSaves();
    void saveUnnamedCancelledWritesNothing();
    void saveAsOntoExistingFile();
    void failedSaveKeepsOldFileAndModified();
    void closeQueryCancel();
    void cutBeforeTheCount_data();
    void cutBeforeTheCount();
    void textBeyondTheCodePageRoundTrip_data();
    void textBeyondTheCodePageRoundTrip();
    void pipeIsNoProject();
    void saveIntoReadOnlyFolder();
    void openCancelledKeepsChanges();
    void deleteIsAChange();
    void identityFollowsTheObject();
    void plainProjectKeepsItsBytes();
    void appendKeepsIdentitiesUnlessTaken();
    void extensionBlockLayout();
    void damagedExtensionBlock_data();
    void damagedExtensionBlock();
    void newerSettingsAreKept();
    void countBeyondTheFileIsRefused_data();
    void countBeyondTheFileIsRefused();
    void objectLimit();
    void loadReportsProgress();
    void loadCancelledKeepsTheProject_data();
    void loadCancelledKeepsTheProject();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString bigProject();
    QTemporaryDir m_dir;
};

void TestProjectFile::onePingObjectRoundTrip()
{
    Rig r;
    ObserverRecord p = ping("127.0.0.1");
    p.IntervalMin = 2;
    p.IntervalSec = 30;
    p.Comment = QStringLiteral("router");
    r.add(p);
    QVERIFY(r.project.isModified());
    r.prompt.fileNames << path("one.snv");
    r.project.SaveToolButtonClick();
    QVERIFY(!r.project.isModified());
    QCOMPARE(r.project.ProjectFileName, path("one.snv"));
    const QByteArray bytes = readFile(path("one.snv"));
    QCOMPARE(bytes.size(), 9 + 1052 + 268);
    QCOMPARE(bytes.left(9), header(1));
    QCOMPARE(bytes.mid(9, 1052), Records::encodeObserverRecord(r.engine.object(0)->record));

    Rig back;
    back.prompt.fileNames << path("one.snv");
    back.project.OpenToolButtonClick();
    QCOMPARE(back.engine.count(), 1);
    QCOMPARE(back.project.ProjectFileName, path("one.snv"));
    QVERIFY(!back.project.isModified());
    const ObserverObject *o = back.engine.object(0);
    QCOMPARE(o->record.Comment, QStringLiteral("router"));
    QCOMPARE(o->interval, QStringLiteral("2:30"));
    QCOMPARE(o->caption, QStringLiteral("127.0.0.1"));
    QCOMPARE(o->record.params<PingParams>()->PacketSize, 56);
    // Saving it again gives the same bytes.
    back.project.setModified(true);
    back.project.SaveToolButtonClick();
    QCOMPARE(readFile(path("one.snv")), bytes);
}

void TestProjectFile::dnsRecordObjectLivesInTheBlock()
{
    // A DNS Record object is its bare record (kind 9, no parameter record,
    // as every earlier version carries a kind it does not know) and its
    // whole definition in the extension block.
    Rig r;
    ObserverRecord dns = Records::newRecord(okDnsRecord);
    dns.setTarget(QStringLiteral("www.example.test"));
    dns.ExtraSettings.insert(QStringLiteral("dns.type"), QStringLiteral("MX"));
    dns.ExtraSettings.insert(QStringLiteral("dns.expected"), QStringLiteral("mail.example.test"));
    dns.ExtraSettings.insert(QStringLiteral("dns.server"), QStringLiteral("127.0.0.1:5353"));
    dns.IntervalMin = 0;
    r.add(dns);
    r.add(ping(QStringLiteral("127.0.0.1")));
    QCOMPARE(r.engine.object(0)->caption, QStringLiteral("www.example.test"));
    r.prompt.fileNames << path("dns.snv");
    r.project.SaveToolButtonClick();
    const QByteArray bytes = readFile(path("dns.snv"));
    const QList<QUuid> ids = identities(r.engine);
    const Settings settings{{"dns.expected", "mail.example.test"},
                            {"dns.name", "www.example.test"},
                            {"dns.server", "127.0.0.1:5353"},
                            {"dns.type", "MX"}};
    // The reader of earlier versions takes 1052 bytes for the first object
    // and finds the Ping object right after them.
    const QByteArray expected = header(2) + Records::encodeObserverRecord(r.engine.object(0)->record) +
                                entryBytes(r.engine.object(1)->record) +
                                extensionBlock(1, le32(2) + extensionEntry(0, ids[0], settings) +
                                                      extensionEntry(1, ids[1]));
    QCOMPARE(bytes, expected);

    Rig back;
    back.prompt.fileNames << path("dns.snv");
    back.project.OpenToolButtonClick();
    QCOMPARE(back.engine.count(), 2);
    const ObserverRecord &read = back.engine.object(0)->record;
    QCOMPARE(read.Kind, qint32(okDnsRecord));
    QCOMPARE(read.ExtraSettings, r.engine.object(0)->record.ExtraSettings);
    QCOMPARE(back.engine.object(0)->caption, QStringLiteral("www.example.test"));
    QCOMPARE(back.engine.object(1)->caption, QStringLiteral("127.0.0.1"));
    back.project.setModified(true);
    back.project.SaveToolButtonClick();
    QCOMPARE(readFile(path("dns.snv")), bytes);
}

void TestProjectFile::entriesAreNotAligned()
{
    Rig r;
    ObserverRecord present = Records::newRecord(okFilePresent);
    present.setTarget(QStringLiteral("/tmp/x"));
    present.params<FilePresentParams>()->AlertIfExists = true;
    ObserverRecord disk = Records::newRecord(okDiskSpace);
    disk.setTarget(QStringLiteral("C"));
    r.add(present);
    r.add(disk);
    r.prompt.fileNames << path("two.snv");
    r.project.SaveToolButtonClick();
    const QByteArray bytes = readFile(path("two.snv"));
    QCOMPARE(bytes.size(), 9 + 1052 + 257 + 1052 + 264);
    const int second = 9 + 1052 + 257;
    QCOMPARE(Bin::getInt32(bytes.constData(), second), 4);
    QCOMPARE(bytes.at(9 + 1052 + 256), '\x01');

    Rig back;
    back.prompt.fileNames << path("two.snv");
    back.project.OpenToolButtonClick();
    QCOMPARE(back.engine.count(), 2);
    QCOMPARE(back.engine.object(1)->caption, QStringLiteral("C:\\"));
    QVERIFY(back.engine.object(0)->record.params<FilePresentParams>()->AlertIfExists);
}

void TestProjectFile::handWrittenFile()
{
    // A Compare Files object written from the tables by hand.
    QByteArray rec(1052, '\0');
    rec[0] = 7;
    rec[12] = 9;
    rec[792] = 1;
    rec.replace(793, 3, QByteArray("\x02OK", 3));
    QByteArray params(516, '\0');
    params.replace(0, 3, QByteArray("\x02/a", 3));
    params.replace(256, 3, QByteArray("\x02/b", 3));
    params[512] = 3;
    writeFile(path("hand.snv"), header(1) + rec + params);

    Rig r;
    r.prompt.fileNames << path("hand.snv");
    r.project.OpenToolButtonClick();
    QCOMPARE(r.engine.count(), 1);
    const ObserverObject *o = r.engine.object(0);
    QCOMPARE(o->record.params<CompareFilesParams>()->SecondFile, QStringLiteral("/b"));
    QCOMPARE(o->record.params<CompareFilesParams>()->AlertWhen, 3);
    QCOMPARE(o->interval, QStringLiteral("0:9"));
    QCOMPARE(o->method, QStringLiteral("Compare Files"));
    // "OK" in the file and "OK" again: no news.
    QVERIFY(r.events.lines.isEmpty());
    QVERIFY(r.alerts.alerts.isEmpty());
}

void TestProjectFile::emptyProjectIsNamed()
{
    writeFile(path("empty.snv"), header(0));
    writeFile(path("negative.snv"), header(-5));
    for (const char *name : {"empty.snv", "negative.snv"}) {
        Rig r;
        r.prompt.fileNames << path(name);
        r.project.OpenToolButtonClick();
        QCOMPARE(r.engine.count(), 0);
        QCOMPARE(r.project.ProjectFileName, path(name));
        QVERIFY(r.prompt.shown.size() == 1); // only the open dialog
    }
}

void TestProjectFile::refusedFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("isDirectory");
    QTest::newRow("last magic byte differs") << (QByteArray("snv11") + QByteArray(4, '\0')) << false;
    QTest::newRow("empty file") << QByteArray() << false;
    QTest::newRow("shorter than magic") << QByteArray("snv") << false;
    QTest::newRow("text") << QByteArray("hello world, not a project\n") << false;
    QTest::newRow("a folder") << QByteArray() << true;
}

void TestProjectFile::refusedFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, isDirectory);
    const QString file = path(QStringLiteral("refused-%1").arg(QTest::currentDataTag()));
    if (isDirectory)
        QVERIFY(QDir().mkpath(file));
    else
        writeFile(file, content);

    // Append to a project of one: nothing added, name kept.
    Rig r;
    r.add(ping("10.0.0.1"));
    r.project.ProjectFileName = path("keep.snv");
    r.prompt.fileNames << file;
    r.project.Append1Click();
    QCOMPARE(r.engine.count(), 1);
    QCOMPARE(r.project.ProjectFileName, path("keep.snv"));
    QCOMPARE(r.prompt.shown.last().title, QStringLiteral("Error"));
    QCOMPARE(r.prompt.shown.last().text, QStringLiteral("It is not Velmora Sentrova file format"));

    // Open, after "No" to the save question: the project stays as it was,
    // its changes included.
    const QUuid identity = r.engine.object(0)->record.Identity;
    r.prompt.answers << UserPrompt::No;
    r.prompt.fileNames << file;
    r.project.OpenToolButtonClick();
    QCOMPARE(r.prompt.shown.last().text, QStringLiteral("It is not Velmora Sentrova file format"));
    QCOMPARE(r.engine.count(), 1);
    QCOMPARE(r.engine.object(0)->record.Identity, identity);
    QCOMPARE(r.project.ProjectFileName, path("keep.snv"));
    QVERIFY(r.project.isModified());
}

void TestProjectFile::cutShortKeepsWholeObjects_data()
{
    QTest::addColumn<int>("announced");
    QTest::addColumn<int>("cut");  // bytes removed from the end of a 3-object file
    QTest::addColumn<int>("whole"); // objects that must be read
    QTest::newRow("last params cut") << 3 << 10 << 2;
    QTest::newRow("last record cut") << 3 << 268 + 500 << 2;
    QTest::newRow("count cut") << 3 << 3 * (1052 + 268) + 2 << 0;
}

void TestProjectFile::cutShortKeepsWholeObjects()
{
    QFETCH(int, announced);
    QFETCH(int, cut);
    QFETCH(int, whole);
    QByteArray data = header(announced);
    for (int i = 0; i < 3; ++i) {
        ObserverRecord p = ping(QStringLiteral("host%1").arg(i));
        data += Records::encodeObserverRecord(p) + Records::encodeParams(p);
    }
    data.chop(cut);
    const QString file = path("cut.snv");
    writeFile(file, data);

    Rig r;
    r.prompt.fileNames << file;
    r.project.OpenToolButtonClick();
    QCOMPARE(r.engine.count(), whole);
    for (int i = 0; i < whole; ++i)
        QCOMPARE(r.engine.object(i)->caption, QStringLiteral("host%1").arg(i));
    QCOMPARE(r.project.ProjectFileName, file);
    // The user is told that the file is cut short.
    QCOMPARE(r.prompt.shown.last().kind, QStringLiteral("message"));
    QVERIFY(r.prompt.shown.last().text.contains(QStringLiteral("cut short")));
}

void TestProjectFile::unknownKindIsCarried()
{
    QByteArray odd(1052, '\0');
    odd[0] = 11;
    odd[8] = 1;
    ObserverRecord p = ping("after");
    const QByteArray data = header(2) + odd + Records::encodeObserverRecord(p) + Records::encodeParams(p);
    writeFile(path("odd.snv"), data);

    Rig r;
    r.prompt.fileNames << path("odd.snv");
    r.project.OpenToolButtonClick();
    QCOMPARE(r.engine.count(), 2);
    QCOMPARE(r.engine.object(0)->caption, QString());
    QCOMPARE(r.engine.object(0)->status, QStringLiteral("TEST"));
    QCOMPARE(r.engine.object(1)->caption, QStringLiteral("after"));
    r.project.setModified(true);
    r.project.SaveToolButtonClick();
    QCOMPARE(readFile(path("odd.snv")).size(), data.size());
    QCOMPARE(readFile(path("odd.snv")).mid(9, 1052), Records::encodeObserverRecord(r.engine.object(0)->record));
}

void TestProjectFile::lastResultCarriedAcrossSave()
{
    Rig r;
    r.probe.next = ScriptedProbe::Fail;
    r.add(ping("down"));
    r.prompt.fileNames << path("last.snv");
    r.project.SaveToolButtonClick();

    // Still failing after loading: no line, no alert.
    Rig back;
    back.probe.next = ScriptedProbe::Fail;
    back.prompt.fileNames << path("last.snv");
    back.project.OpenToolButtonClick();
    QCOMPARE(back.engine.object(0)->record.LastResult, QStringLiteral("Fake Error"));
    QVERIFY(back.events.lines.isEmpty());
    QVERIFY(back.alerts.alerts.isEmpty());
}

void TestProjectFile::appendKeepsNameAndMarksModified()
{
    Rig src;
    for (int i = 0; i < 3; ++i)
        src.add(ping(QStringLiteral("new%1").arg(i)));
    src.prompt.fileNames << path("three.snv");
    src.project.SaveToolButtonClick();

    Rig r;
    r.add(ping("old0"));
    r.add(ping("old1"));
    r.prompt.fileNames << path("mine.snv");
    r.project.SaveToolButtonClick();
    QVERIFY(!r.project.isModified());
    r.prompt.fileNames << path("three.snv");
    r.project.Append1Click();
    QCOMPARE(r.engine.count(), 5);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(r.engine.object(i)->position, i);
    QCOMPARE(r.engine.object(4)->caption, QStringLiteral("new2"));
    QCOMPARE(r.project.ProjectFileName, path("mine.snv"));
    // The appended objects are a change that Save and the close question see.
    QVERIFY(r.project.isModified());
    // The open dialog starts at the file chosen last.
    r.project.Append1Click();
    QCOMPARE(r.prompt.shown.last().text, path("three.snv"));

    // A file without objects changes nothing.
    r.project.save();
    writeFile(path("none.snv"), header(0));
    r.prompt.fileNames << path("none.snv");
    QVERIFY(r.project.append());
    QCOMPARE(r.engine.count(), 5);
    QVERIFY(!r.project.isModified());
}

void TestProjectFile::openModifiedAnsweredNoAsksOnce()
{
    Rig src;
    src.add(ping("saved"));
    src.prompt.fileNames << path("saved.snv");
    src.project.SaveToolButtonClick();

    Rig r;
    r.add(ping("unsaved"));
    r.prompt.answers << UserPrompt::No;
    r.prompt.fileNames << path("saved.snv");
    r.project.OpenToolButtonClick();
    QCOMPARE(r.prompt.shown.size(), 2);
    QCOMPARE(r.prompt.shown.at(0).kind, QStringLiteral("confirm"));
    QCOMPARE(r.prompt.shown.at(0).title, QStringLiteral("Confirm"));
    QCOMPARE(r.prompt.shown.at(0).text, QStringLiteral("Progect has modified. Save changes?"));
    QCOMPARE(r.prompt.shown.at(1).kind, QStringLiteral("open"));
    QCOMPARE(r.engine.count(), 1);
    QCOMPARE(r.engine.object(0)->caption, QStringLiteral("saved"));
    QVERIFY(!r.project.isModified());
}

void TestProjectFile::openModifiedAnsweredCancelKeepsProject()
{
    Rig r;
    r.add(ping("unsaved"));
    r.prompt.answers << UserPrompt::Cancel;
    r.project.OpenToolButtonClick();
    QCOMPARE(r.engine.count(), 1);
    QVERIFY(r.project.isModified());
    QCOMPARE(r.prompt.shown.size(), 1);
}

void TestProjectFile::newAnsweredYesSaves()
{
    Rig r;
    r.add(ping("a"));
    r.prompt.answers << UserPrompt::Yes;
    r.prompt.fileNames << path("new.snv");
    r.project.Newproject1Click();
    QCOMPARE(r.prompt.shown.at(0).text, QStringLiteral("Project has changed. Save changes?"));
    QCOMPARE(readFile(path("new.snv")).size(), 1329);
    QCOMPARE(r.engine.count(), 0);
    QVERIFY(r.project.ProjectFileName.isEmpty());
    QVERIFY(!r.project.isModified());

    // Yes, then the Save as dialog cancelled: the changes are lost all the same.
    r.add(ping("b"));
    r.prompt.answers << UserPrompt::Yes;
    r.project.Newproject1Click();
    QCOMPARE(r.engine.count(), 0);
    QVERIFY(!r.project.isModified());
}

void TestProjectFile::saveUnnamedCancelledWritesNothing()
{
    Rig r;
    r.add(ping("a"));
    r.project.SaveToolButtonClick();
    QVERIFY(r.project.isModified());
    QVERIFY(r.project.ProjectFileName.isEmpty());
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files).filter("unnamed").size(), 0);
}

void TestProjectFile::saveAsOntoExistingFile()
{
    writeFile(path("exists.snv"), "old");
    Rig r;
    r.add(ping("a"));
    r.project.ProjectFileName = path("first.snv");
    r.prompt.fileNames << path("exists.snv");
    r.prompt.answers << UserPrompt::Cancel;
    r.project.SaveAs1Click();
    QCOMPARE(r.project.ProjectFileName, path("first.snv"));
    QCOMPARE(r.prompt.shown.last().kind, QStringLiteral("okCancel"));
    QCOMPARE(r.prompt.shown.last().title, QStringLiteral("Error"));
    QCOMPARE(r.prompt.shown.last().text, QStringLiteral("File already exists. Owerwrite?"));
    QCOMPARE(readFile(path("exists.snv")), QByteArray("old"));

    // OK: the project is written there and carries that name.
    r.prompt.fileNames << path("exists.snv");
    r.prompt.answers << UserPrompt::Ok;
    r.project.SaveAs1Click();
    QCOMPARE(r.project.ProjectFileName, path("exists.snv"));
    QCOMPARE(readFile(path("exists.snv")).size(), 1329);
    QVERIFY(!r.project.isModified());

    // A file that cannot be written keeps the old name and the changes.
    r.project.setModified(true);
    r.prompt.fileNames << path("exists.snv") + QStringLiteral("/inside.snv");
    QVERIFY(!r.project.saveAs());
    QVERIFY(r.prompt.shown.last().text.startsWith(QStringLiteral("Cannot save file")));
    QCOMPARE(r.project.ProjectFileName, path("exists.snv"));
    QVERIFY(r.project.isModified());
}

void TestProjectFile::failedSaveKeepsOldFileAndModified()
{
    Rig r;
    r.add(ping("a"));
    r.prompt.fileNames << path("keep.snv");
    r.project.SaveToolButtonClick();
    const QByteArray before = readFile(path("keep.snv"));

    // A file that cannot be created: a name inside a regular file.
    r.add(ping("b"));
    r.project.ProjectFileName = path("keep.snv") + QStringLiteral("/inside.snv");
    r.project.SaveToolButtonClick();
    QVERIFY(r.project.isModified());
    QCOMPARE(r.prompt.shown.last().title, QStringLiteral("Error"));
    QVERIFY(r.prompt.shown.last().text.contains(QStringLiteral("inside.snv")));
    QCOMPARE(readFile(path("keep.snv")), before);

    // Opening a file that cannot be read names it too.
    Rig other;
    other.prompt.fileNames << path("missing.snv");
    other.project.OpenToolButtonClick();
    QVERIFY(other.prompt.shown.last().text.contains(QStringLiteral("missing.snv")));
    QVERIFY(other.project.ProjectFileName.isEmpty());
}

void TestProjectFile::closeQueryCancel()
{
    Rig r;
    QVERIFY(r.project.closeQuery()); // unmodified: no question
    QVERIFY(r.prompt.shown.isEmpty());
    r.add(ping("a"));
    r.prompt.answers << UserPrompt::Cancel;
    QVERIFY(!r.project.closeQuery());
    QCOMPARE(r.prompt.shown.last().text, QStringLiteral("Project has changed. Save changes?"));
    r.prompt.answers << UserPrompt::No;
    QVERIFY(r.project.closeQuery());
}

void TestProjectFile::cutBeforeTheCount_data()
{
    QTest::addColumn<QByteArray>("content");
    for (int extra = 0; extra <= 3; ++extra)
        QTest::newRow(qPrintable(QStringLiteral("%1 bytes").arg(5 + extra))) << QByteArray("snv10\x07\0\0", 5 + extra);
}

// The file proves to be a project but ends before its count: nothing says
// how many objects it held, so the message invents no count.
void TestProjectFile::cutBeforeTheCount()
{
    QFETCH(QByteArray, content);
    const QString file = path("short.snv");
    writeFile(file, content);
    Rig r;
    r.prompt.fileNames << file;
    r.project.OpenToolButtonClick();
    QCOMPARE(r.engine.count(), 0);
    QCOMPARE(r.prompt.shown.last().title, QStringLiteral("Error"));
    QCOMPARE(r.prompt.shown.last().text,
             QStringLiteral("The file %1 is cut short: it ends before its count of objects.").arg(file));
}

void TestProjectFile::textBeyondTheCodePageRoundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("stored");
    for (const UnicodeText &t : unicodeTexts())
        QTest::newRow(t.tag) << t.text << t.stored;
    QTest::newRow("cut inside a character") << cutInsideCharacter(255) << QByteArray(254, 'x');
}

// A File/Folder Present object on a folder whose name Windows-1252 cannot
// hold keeps that name (and its comment and profile name) across Save and
// Open; names that fit the code page keep their old bytes.
void TestProjectFile::textBeyondTheCodePageRoundTrip()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, stored);
    const QString file = path(QStringLiteral("text-%1.snv").arg(QTest::currentDataTag()));
    Rig r;
    ObserverRecord rec = Records::newRecord(okFilePresent);
    rec.setTarget(QStringLiteral("/srv/") + text);
    rec.Comment = text;
    rec.AlertProfileName = text;
    rec.IntervalMin = 0;
    r.add(rec);
    r.prompt.fileNames << file;
    r.project.SaveToolButtonClick();
    const QByteArray bytes = readFile(file);
    QCOMPARE(bytes.size(), 9 + 1052 + 257);
    QCOMPARE(bytes.mid(9 + 24, 1 + stored.size()), char(stored.size()) + stored); // Comment

    Rig back;
    back.prompt.fileNames << file;
    back.project.OpenToolButtonClick();
    QCOMPARE(back.engine.count(), 1);
    const ObserverRecord &got = back.engine.object(0)->record;
    QCOMPARE(got.Comment, Ansi::cut(text, 255));
    QCOMPARE(got.AlertProfileName, Ansi::cut(text, 255));
    QCOMPARE(got.target(), Ansi::cut(QStringLiteral("/srv/") + text, 255));
    QCOMPARE(back.engine.object(0)->caption, got.target());
    // Saved again: the same bytes.
    back.project.setModified(true);
    back.project.SaveToolButtonClick();
    QCOMPARE(readFile(file), bytes);
}

void TestProjectFile::pipeIsNoProject()
{
    const QString fifo = path("pipe.snv");
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    Rig r;
    r.prompt.fileNames << fifo;
    r.project.OpenToolButtonClick(); // would block for ever if the pipe were opened for reading
    QCOMPARE(r.prompt.shown.last().text, QStringLiteral("It is not Velmora Sentrova file format"));
    QVERIFY(r.project.ProjectFileName.isEmpty());
    QFile::remove(fifo);
}

// A folder that takes no new files (run as nobody: root may write
// anywhere). A writable project there is saved in place; a write-protected
// one, or a new one, is refused with the real cause.
void TestProjectFile::saveIntoReadOnlyFolder()
{
    Unprivileged::Sandbox box;
    QVERIFY(box.isValid());
    const QString folder = box.filePath("locked");
    QVERIFY(QDir().mkpath(folder));
    writeFile(folder + "/open.snv", header(0));
    ::chmod(QFile::encodeName(folder + "/open.snv").constData(), 0666);
    writeFile(folder + "/protected.snv", header(0));
    ::chmod(QFile::encodeName(folder + "/protected.snv").constData(), 0444);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    RUN_AS_NOBODY(box, "project-readonly-folder");
    QCOMPARE(readFile(folder + "/open.snv").size(), 9 + 1052 + 268);
    QCOMPARE(readFile(folder + "/protected.snv"), header(0));
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 2);
}

// Esc in the open dialog after "No" to the save question: the project and
// its changes stay; after "Yes" it was saved first and stays as well.
void TestProjectFile::openCancelledKeepsChanges()
{
    Rig r;
    r.add(ping("unsaved"));
    r.project.ProjectFileName = path("mine.snv");
    const QStringList before = describe(r);
    r.prompt.answers << UserPrompt::No;
    QVERIFY(!r.project.open());
    QCOMPARE(r.prompt.shown.last().kind, QStringLiteral("open"));
    QCOMPARE(describe(r), before);

    r.prompt.answers << UserPrompt::Yes;
    QVERIFY(!r.project.open());
    QCOMPARE(readFile(path("mine.snv")).size(), 1329);
    QCOMPARE(r.engine.count(), 1);
    QCOMPARE(r.project.ProjectFileName, path("mine.snv"));
    QVERIFY(!r.project.isModified());
}

void TestProjectFile::deleteIsAChange()
{
    Rig r;
    r.add(ping("a"));
    r.add(ping("b"));
    r.prompt.fileNames << path("delete.snv");
    QVERIFY(r.project.save());
    QVERIFY(!r.project.removeObject(2)); // no such row: nothing changes
    QVERIFY(!r.project.isModified());
    QVERIFY(r.project.removeObject(0));
    QCOMPARE(r.engine.count(), 1);
    QCOMPARE(r.engine.object(0)->caption, QStringLiteral("b"));
    QVERIFY(r.project.isModified());
    // The close question sees the deletion; Yes writes it.
    r.prompt.answers << UserPrompt::Yes;
    QVERIFY(r.project.closeQuery());
    QCOMPARE(readFile(path("delete.snv")).size(), 1329);
}

// Objects with the same target have their own identities, which stay with
// them through Edit, a deletion that moves them up, Save, Open and Save as.
// A kind without a parameter record (the DNS Record kind) keeps its whole
// definition in the extension block.
void TestProjectFile::identityFollowsTheObject()
{
    Rig r;
    const ObserverRecord p = ping("127.0.0.1");
    for (int i = 0; i < 3; ++i)
        r.add(p);
    ObserverRecord dns;
    dns.Kind = 9;
    dns.IntervalMin = 0;
    dns.ExtraSettings = {{"dns.name", "example.test"}, {"dns.type", "MX"}};
    r.add(dns);
    QList<QUuid> ids = identities(r.engine);
    QCOMPARE(QSet<QUuid>(ids.begin(), ids.end()).size(), 4);
    QVERIFY(!ids.contains(QUuid()));
    for (const QUuid &id : ids) { // random UUIDs, as any reader of them expects
        QCOMPARE(id.version(), QUuid::Random);
        QCOMPARE(id.variant(), QUuid::DCE);
    }

    // Edit, as the object dialog does it: a copy of the record, changed and
    // stored back.
    ObserverRecord edited = r.engine.object(1)->record;
    edited.setTarget(QStringLiteral("127.0.0.2"));
    r.engine.object(1)->record = edited;
    r.engine.applyEdit(1, QStringLiteral("127.0.0.2"));
    QCOMPARE(r.engine.object(1)->record.Identity, ids.at(1));
    QVERIFY(r.project.removeObject(0));
    ids.removeFirst();
    QCOMPARE(identities(r.engine), ids);
    QCOMPARE(r.engine.positionOfIdentity(ids.at(2)), 2);

    r.prompt.fileNames << path("ids.snv");
    QVERIFY(r.project.save());
    const QByteArray bytes = readFile(path("ids.snv"));
    const int records = 9 + 2 * (1052 + 268) + 1052;
    QCOMPARE(bytes.left(9), header(3));
    QCOMPARE(bytes.mid(records - 1052, 1052), Records::encodeObserverRecord(r.engine.object(2)->record));
    QCOMPARE(bytes.mid(records, 8), QByteArray("snvextra"));

    Rig back;
    back.prompt.fileNames << path("ids.snv");
    QVERIFY(back.project.open());
    QCOMPARE(back.prompt.shown.size(), 1); // the dialog only: nothing to report
    QCOMPARE(identities(back.engine), ids);
    QCOMPARE(back.engine.object(0)->caption, QStringLiteral("127.0.0.2"));
    QCOMPARE(back.engine.object(2)->record.Kind, 9);
    QCOMPARE(back.engine.object(2)->record.ExtraSettings, dns.ExtraSettings);

    // Save as writes the same bytes to the new file.
    back.prompt.fileNames << path("copy.snv");
    QVERIFY(back.project.saveAs());
    QCOMPARE(readFile(path("copy.snv")), bytes);
    Rig copy;
    copy.prompt.fileNames << path("copy.snv");
    QVERIFY(copy.project.open());
    QCOMPARE(identities(copy.engine), ids);
}

// A project whose objects carry nothing new is written byte for byte as
// every earlier version wrote it, after Open, Save, Save as and Append; the
// identities given to its objects in memory are written only once
// something outside the file refers to them.
void TestProjectFile::plainProjectKeepsItsBytes()
{
    QByteArray odd(1052, '\0');
    odd[0] = 11; // an unknown kind: its record alone
    ObserverRecord present = Records::newRecord(okFilePresent);
    present.setTarget(QStringLiteral("/srv/x"));
    present.IntervalMin = 0;
    present.LastResult = QStringLiteral("OK");
    const QByteArray objects = entryBytes(settled("a")) + odd + entryBytes(present);
    const QByteArray plain = header(3) + objects;
    writeFile(path("old.snv"), plain);

    Rig r;
    r.prompt.fileNames << path("old.snv");
    QVERIFY(r.project.open());
    const QList<QUuid> ids = identities(r.engine);
    QCOMPARE(QSet<QUuid>(ids.begin(), ids.end()).size(), 3);
    QVERIFY(!ids.contains(QUuid()));
    r.project.setModified(true);
    QVERIFY(r.project.save());
    QCOMPARE(readFile(path("old.snv")), plain);
    r.prompt.fileNames << path("as.snv");
    QVERIFY(r.project.saveAs());
    QCOMPARE(readFile(path("as.snv")), plain);
    r.prompt.fileNames << path("old.snv");
    QVERIFY(r.project.append());
    QVERIFY(r.project.save());
    QCOMPARE(readFile(path("as.snv")), header(6) + objects + objects);

    // The history of an object's tests refers to its identity: from now on
    // the file keeps the identities.
    r.engine.object(0)->record.KeepIdentity = true;
    r.project.setModified(true);
    QVERIFY(r.project.save());
    QCOMPARE(readFile(path("as.snv")).mid(9 + 2 * objects.size(), 8), QByteArray("snvextra"));
    Rig back;
    back.prompt.fileNames << path("as.snv");
    QVERIFY(back.project.open());
    QCOMPARE(identities(back.engine), identities(r.engine));
}

// An appended object keeps its identity unless an object of the project
// already has it: then the newcomer gets a new one.
void TestProjectFile::appendKeepsIdentitiesUnlessTaken()
{
    Rig src;
    ObserverRecord url = Records::newRecord(okUrl);
    url.setTarget(QStringLiteral("http://127.0.0.1/"));
    url.IntervalMin = 0;
    url.ExtraSettings = {{"url.status", "200-299,401"}};
    src.add(url);
    src.add(ping("b"));
    src.prompt.fileNames << path("f.snv");
    QVERIFY(src.project.save());
    const QList<QUuid> fileIds = identities(src.engine);

    Rig other;
    other.add(ping("mine"));
    other.prompt.fileNames << path("f.snv");
    QVERIFY(other.project.append());
    QCOMPARE(identities(other.engine).mid(1), fileIds);
    QCOMPARE(other.engine.object(1)->record.ExtraSettings, url.ExtraSettings);

    // The same file again: every newcomer collides and gets its own.
    other.prompt.fileNames << path("f.snv");
    QVERIFY(other.project.append());
    const QList<QUuid> all = identities(other.engine);
    QCOMPARE(all.size(), 5);
    QCOMPARE(QSet<QUuid>(all.begin(), all.end()).size(), 5);
    QCOMPARE(other.engine.object(3)->record.ExtraSettings, url.ExtraSettings);
    // Saved and opened again, each keeps the identity it has now.
    other.prompt.fileNames << path("g.snv");
    QVERIFY(other.project.save());
    Rig back;
    back.prompt.fileNames << path("g.snv");
    QVERIFY(back.project.open());
    QCOMPARE(identities(back.engine), all);
}

// The block as the README documents it, written by hand: the program
// writes exactly these bytes and reads them back.
void TestProjectFile::extensionBlockLayout()
{
    const QUuid first(QStringLiteral("{00112233-4455-6677-8899-aabbccddeeff}"));
    const QUuid second(QStringLiteral("{f0e1d2c3-b4a5-9687-7869-5a4b3c2d1e0f}"));
    ObserverRecord a = settled("a");
    ObserverRecord b = settled("b");
    const QByteArray payload = le32(2) + extensionEntry(0, first) +
                               extensionEntry(1, second, {{"ping.echoes", "5"}, {"ping.loss", "20"}});
    const QByteArray file = header(2) + entryBytes(a) + entryBytes(b) + extensionBlock(1, payload);
    QCOMPARE(file.mid(9 + 2 * 1320 + 8, 4), le32(1));
    writeFile(path("hand.snv"), file);

    Rig r;
    r.prompt.fileNames << path("hand.snv");
    QVERIFY(r.project.open());
    QCOMPARE(identities(r.engine), (QList<QUuid>{first, second}));
    QVERIFY(r.engine.object(0)->record.KeepIdentity);
    QVERIFY(r.engine.object(0)->record.ExtraSettings.isEmpty());
    QCOMPARE(r.engine.object(1)->record.ExtraSettings.value("ping.loss"), QStringLiteral("20"));
    r.project.setModified(true);
    QVERIFY(r.project.save());
    QCOMPARE(readFile(path("hand.snv")), file);
}

void TestProjectFile::damagedExtensionBlock_data()
{
    QTest::addColumn<QByteArray>("tail"); // the bytes after the two records
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("settingsRead");
    const QUuid id0 = QUuid::createUuid(), id1 = QUuid::createUuid();
    const QByteArray payload = le32(2) + extensionEntry(0, id0, {{"url.status", "200-299"}}) + extensionEntry(1, id1);
    const QByteArray good = extensionBlock(1, payload);
    const QString cut = QStringLiteral("they are cut short");
    const QString sum = QStringLiteral("their checksum does not match");
    const QString unknown = QStringLiteral("they are not in a form this program knows");
    const QString inconsistent = QStringLiteral("their content does not hold together");
    QByteArray flipped = good;
    flipped[flipped.size() - 1] = char(flipped.at(flipped.size() - 1) ^ 0x01);
    QByteArray longer = good;
    longer.replace(12, 4, le32(qint32(payload.size()) + 1)); // a length past the end
    QByteArray tooLong = extensionEntry(0, id0, {{"k", "v"}});
    tooLong.replace(4 + 4 + 16 + 4, 4, le32(1000)); // a key longer than its entry

    QTest::newRow("cut inside the header") << good.left(10) << cut << false;
    QTest::newRow("cut inside the payload") << good.left(good.size() - 3) << cut << false;
    QTest::newRow("length past the end") << longer << cut << false;
    QTest::newRow("bad checksum") << flipped << sum << false;
    QTest::newRow("garbage") << QByteArray("hello, world\n") << unknown << false;
    QTest::newRow("version 0") << extensionBlock(0, payload) << inconsistent << false;
    QTest::newRow("index beyond the objects") << extensionBlock(1, le32(1) + extensionEntry(2, id0)) << inconsistent
                                              << false;
    QTest::newRow("an index twice") << extensionBlock(1, le32(2) + extensionEntry(0, id0) + extensionEntry(0, id1))
                                    << inconsistent << false;
    QTest::newRow("more entries than objects")
        << extensionBlock(1, le32(3) + extensionEntry(0, id0) + extensionEntry(1, id1) + extensionEntry(1, id1))
        << inconsistent << false;
    QTest::newRow("text longer than its entry") << extensionBlock(1, le32(1) + tooLong) << inconsistent << false;
    QTest::newRow("garbage after a whole block") << good + "xx" << unknown << true;
}

// A damaged block is ignored with one message; the objects load, the
// project is named, and Save writes a sound file again.
void TestProjectFile::damagedExtensionBlock()
{
    QFETCH(QByteArray, tail);
    QFETCH(QString, reason);
    QFETCH(bool, settingsRead);
    const QString file = path("damaged.snv");
    const QByteArray objects = entryBytes(settled("a")) + entryBytes(settled("b"));
    writeFile(file, header(2) + objects + tail);

    Rig r;
    r.prompt.fileNames << file;
    QVERIFY(r.project.open());
    QCOMPARE(r.engine.count(), 2);
    QCOMPARE(r.engine.object(1)->caption, QStringLiteral("b"));
    QCOMPARE(r.project.ProjectFileName, file);
    QCOMPARE(r.prompt.shown.size(), 2);
    QCOMPARE(r.prompt.shown.last().text,
             QStringLiteral("The settings stored after the objects in %1 were ignored: %2. The objects were read "
                            "without them.")
                 .arg(file, reason));
    QCOMPARE(r.engine.object(0)->record.ExtraSettings.value("url.status"),
             settingsRead ? QStringLiteral("200-299") : QString());

    r.project.setModified(true);
    QVERIFY(r.project.save());
    if (!settingsRead)
        QCOMPARE(readFile(file), header(2) + objects);
    Rig back;
    back.prompt.fileNames << file;
    QVERIFY(back.project.open());
    QCOMPARE(back.prompt.shown.size(), 1);
    QCOMPARE(identities(back.engine) == identities(r.engine), settingsRead);
}

// Settings of a newer version of the program are kept and saved back as
// long as they still describe the right objects; dropping them takes the
// user's consent.
void TestProjectFile::newerSettingsAreKept()
{
    const QUuid id0 = QUuid::createUuid(), id1 = QUuid::createUuid();
    const QByteArray objects = entryBytes(settled("a")) + entryBytes(settled("b"));
    const QByteArray ours = extensionBlock(1, le32(2) + extensionEntry(0, id0) + extensionEntry(1, id1));
    const QByteArray newer = extensionBlock(2, QByteArray("settings of the future"));
    const QString file = path("newer.snv");
    writeFile(file, header(2) + objects + newer + ours);

    Rig r;
    r.prompt.fileNames << file;
    QVERIFY(r.project.open());
    QCOMPARE(identities(r.engine), (QList<QUuid>{id0, id1}));
    QVERIFY(r.prompt.shown.last().text.contains(QStringLiteral("newer version")));
    const int shown = r.prompt.shown.size();
    // An Edit and an object added at the end leave the file's objects where
    // they were: the settings are written back after ours.
    r.engine.object(0)->record.Comment = QStringLiteral("edited");
    r.add(ping("c"));
    r.prompt.fileNames << path("newer-as.snv");
    QVERIFY(r.project.saveAs());
    QVERIFY(readFile(path("newer-as.snv")).endsWith(newer));
    QCOMPARE(r.prompt.shown.size(), shown + 1); // the save dialog only

    // Once an object of the file is removed, they cannot be kept: Cancel
    // writes nothing, OK writes the project without them.
    QVERIFY(r.project.removeObject(0));
    const QByteArray before = readFile(path("newer-as.snv"));
    r.prompt.answers << UserPrompt::Cancel;
    QVERIFY(!r.project.save());
    QCOMPARE(r.prompt.shown.last().kind, QStringLiteral("okCancel"));
    QCOMPARE(readFile(path("newer-as.snv")), before);
    QVERIFY(r.project.isModified());
    r.prompt.answers << UserPrompt::Ok;
    QVERIFY(r.project.save());
    QVERIFY(!readFile(path("newer-as.snv")).contains(QByteArray("settings of the future")));

    // Append cannot carry them into another project, and says so.
    Rig other;
    other.prompt.fileNames << file;
    QVERIFY(other.project.append());
    QCOMPARE(other.engine.count(), 2);
    QVERIFY(other.prompt.shown.last().text.contains(QStringLiteral("were not appended")));
}

void TestProjectFile::countBeyondTheFileIsRefused_data()
{
    QTest::addColumn<qint32>("count");
    QTest::addColumn<QByteArray>("objects");
    QTest::addColumn<qint64>("size"); // the file's apparent size, 0 to keep it as written
    QTest::newRow("2^31-1 in a sparse 2 GiB file") << qint32(INT_MAX) << QByteArray() << (qint64(1) << 31);
    QTest::newRow("a million announced, three held")
        << qint32(1000000) << entryBytes(ping("a")) + entryBytes(ping("b")) + entryBytes(ping("c")) << qint64(0);
}

// A count that the file's size cannot hold is refused at once, before
// anything is read or allocated; the project stays as it was.
void TestProjectFile::countBeyondTheFileIsRefused()
{
    QFETCH(qint32, count);
    QFETCH(QByteArray, objects);
    QFETCH(qint64, size);
    const QString file = path("huge.snv");
    writeFile(file, header(count) + objects);
    if (size > 0) {
        QFile f(file);
        QVERIFY(f.resize(size));
    }
    const qint64 actual = QFileInfo(file).size();

    Rig r;
    r.add(ping("mine"));
    r.project.ProjectFileName = path("mine.snv");
    const QStringList before = describe(r);
    int progress = 0;
    connect(&r.project, &ProjectController::loadProgress, this, [&] { ++progress; });
    const QString message = QStringLiteral("The file %1 is not a whole project: it announces %2 objects, more than "
                                           "its %3 bytes can hold. Nothing was read.")
                                .arg(file)
                                .arg(count)
                                .arg(actual);
    r.prompt.answers << UserPrompt::No;
    r.prompt.fileNames << file;
    QVERIFY(!r.project.open());
    QCOMPARE(r.prompt.shown.last().text, message);
    r.prompt.fileNames << file;
    QVERIFY(!r.project.append());
    QCOMPARE(r.prompt.shown.last().text, message);
    QCOMPARE(describe(r), before);
    QCOMPARE(progress, 0);
}

// Reading stops at the limit of objects with a message. A project opened
// from a larger file is not named after it, so Save cannot cut the file.
void TestProjectFile::objectLimit()
{
    QByteArray objects;
    for (int i = 0; i < 8; ++i)
        objects += entryBytes(ping(QStringLiteral("host%1").arg(i)));
    const QString file = path("eight.snv");
    writeFile(file, header(8) + objects);

    Rig r;
    r.project.setObjectLimit(5);
    r.prompt.fileNames << file;
    QVERIFY(r.project.open());
    QCOMPARE(r.engine.count(), 5);
    QCOMPARE(r.engine.object(4)->caption, QStringLiteral("host4"));
    QVERIFY(r.project.ProjectFileName.isEmpty());
    QCOMPARE(r.prompt.shown.last().text,
             QStringLiteral("The file %1 holds 8 objects, more than the 5 a project can hold: only the first 5 were "
                            "read. The project is not named after the file, so that saving it cannot replace the "
                            "file with a part of it.")
                 .arg(file));

    // Append fills the room that is left.
    QVERIFY(r.project.newProject());
    for (int i = 0; i < 3; ++i)
        r.add(ping("mine"));
    r.prompt.answers << UserPrompt::No;
    r.prompt.fileNames << file;
    QVERIFY(r.project.append());
    QCOMPARE(r.engine.count(), 5);
    QCOMPARE(r.engine.object(4)->caption, QStringLiteral("host1"));
    QCOMPARE(r.prompt.shown.last().text,
             QStringLiteral("The file %1 holds 8 objects: only the first 2 were appended, as a project holds at most 5 "
                            "objects.")
                 .arg(file));
    QCOMPARE(readFile(file), header(8) + objects);
}

QString TestProjectFile::bigProject()
{
    const QString file = path("big.snv");
    if (!QFileInfo::exists(file)) {
        QByteArray bytes = header(20000);
        bytes.reserve(9 + 20000 * (1052 + 268));
        for (int i = 0; i < 20000; ++i)
            bytes += entryBytes(ping(QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256)));
        writeFile(file, bytes);
    }
    return file;
}

// A big project reports how far each stage is, from 0 to the whole.
void TestProjectFile::loadReportsProgress()
{
    Rig r;
    QList<QPair<ProjectController::LoadStage, int>> seen;
    int totals = 0;
    bool completed = false;
    connect(&r.project, &ProjectController::loadProgress, this,
            [&](ProjectController::LoadStage stage, int done, int total) {
                QVERIFY(seen.isEmpty() || seen.last().first != stage || seen.last().second <= done);
                seen << qMakePair(stage, done);
                totals |= total == 20000 ? 1 : 2;
            });
    connect(&r.project, &ProjectController::loadFinished, this, [&](bool done) { completed = done; });
    r.prompt.fileNames << bigProject();
    QVERIFY(r.project.open());
    QVERIFY(completed);
    QCOMPARE(totals, 1);
    QCOMPARE(seen.first(), qMakePair(ProjectController::LoadStage::Reading, 0));
    QVERIFY(seen.contains(qMakePair(ProjectController::LoadStage::Reading, 20000)));
    QVERIFY(seen.contains(qMakePair(ProjectController::LoadStage::Adding, 0)));
    QCOMPARE(seen.last(), qMakePair(ProjectController::LoadStage::Adding, 20000));
    QCOMPARE(r.engine.count(), 20000);
    const QList<QUuid> ids = identities(r.engine);
    QCOMPARE(QSet<QUuid>(ids.begin(), ids.end()).size(), 20000);
}

void TestProjectFile::loadCancelledKeepsTheProject_data()
{
    QTest::addColumn<bool>("append");
    QTest::addColumn<ProjectController::LoadStage>("stage");
    QTest::newRow("Open, while reading") << false << ProjectController::LoadStage::Reading;
    QTest::newRow("Open, while adding") << false << ProjectController::LoadStage::Adding;
    QTest::newRow("Append, while reading") << true << ProjectController::LoadStage::Reading;
    QTest::newRow("Append, while adding") << true << ProjectController::LoadStage::Adding;
}

// Cancelled a third of the way through either stage, a load leaves the
// project as it was: its objects, their identities, its name and changes.
void TestProjectFile::loadCancelledKeepsTheProject()
{
    QFETCH(bool, append);
    QFETCH(ProjectController::LoadStage, stage);
    const QString big = bigProject();
    Rig r;
    r.probe.next = ScriptedProbe::Fail;
    r.add(ping("first"));
    r.add(ping("second"));
    const QString mine = path(QStringLiteral("cancel-%1.snv").arg(QTest::currentDataTag()));
    r.prompt.fileNames << mine;
    QVERIFY(r.project.save());
    r.add(ping("unsaved"));
    const QStringList before = describe(r);

    bool finished = false, completed = true;
    const auto canceller = connect(&r.project, &ProjectController::loadProgress, this,
                                   [&](ProjectController::LoadStage at, int done, int total) {
                                       if (at == stage && done >= total / 3 && done < total)
                                           r.project.cancelLoad();
                                   });
    connect(&r.project, &ProjectController::loadFinished, this, [&](bool done) {
        finished = true;
        completed = done;
    });
    r.prompt.answers << UserPrompt::No;
    r.prompt.fileNames << big;
    QVERIFY(append ? !r.project.append() : !r.project.open());
    QVERIFY(finished);
    QVERIFY(!completed);
    QVERIFY(!r.project.isLoading());
    QCOMPARE(describe(r), before);
    QCOMPARE(r.prompt.shown.last().kind, QStringLiteral("open")); // no message after a cancel
    // The next file command works as usual.
    disconnect(canceller);
    r.prompt.fileNames << mine;
    QVERIFY(r.project.append());
    QCOMPARE(r.engine.count(), 5);
}

int runChildCase(const QString &name, const QString &dir)
{
    if (name == "project-readonly-folder") {
        const QString folder = QDir(dir).filePath("locked");
        Rig r;
        r.add(ping("127.0.0.1"));
        r.project.ProjectFileName = folder + "/open.snv";
        r.project.SaveToolButtonClick();
        CHILD_CHECK2(!r.project.isModified(), r.prompt.texts().join('\n'));

        r.project.setModified(true);
        r.project.ProjectFileName = folder + "/protected.snv";
        r.project.SaveToolButtonClick();
        CHILD_CHECK(r.project.isModified());
        const QString text = r.prompt.shown.last().text;
        CHILD_CHECK2(text.startsWith("Cannot save file " + folder + "/protected.snv: the folder " + folder +
                                     " takes no new files and the file itself cannot be written"),
                     text);

        r.project.ProjectFileName = folder + "/new.snv";
        r.project.SaveToolButtonClick();
        CHILD_CHECK(r.project.isModified());
        CHILD_CHECK2(r.prompt.shown.last().text.contains("the folder " + folder + " takes no new files"),
                     r.prompt.shown.last().text);
        return 0;
    }
    std::fprintf(stderr, "no child case %s\n", qPrintable(name));
    return 2;
}

SENTROVA_TEST_MAIN_WITH_CHILD_CASES(TestProjectFile)
#include "test_projectfile.moc"
