/*
 * Reads and writes the project file: five magic bytes, a count, each record followed by its
 * parameters, then the extension blocks and any newer-version blocks kept from the file that was
 * opened. ProjectController runs New, Open, Append and Save against the engine and the prompt. A
 * load calls readContents, then addObjects, then loadNotes. Its progress callbacks let events run,
 * so m_loading makes the other commands refuse meanwhile, and m_cancelRequested and m_loadAborted
 * are checked between steps. m_newerBlocks and m_newerObjects go together: the blocks, and the
 * identities of the objects they describe, in file order.
 */
#include "projectfile.h"

#include "binaryio.h"
#include "engine.h"
#include "projectextension.h"
#include "prompt.h"
#include "storefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace ProjectFormat
{

// Each record is followed by its parameters, in the order read takes them. The version-1 block
// comes before the newer blocks, and apply accepts blocks in any order.
QByteArray encode(const std::vector<const ObserverRecord *> &records, const std::vector<QByteArray> &newerBlocks)
{
    QByteArray out(Magic, 5);
    QByteArray count(4, '\0');
    Bin::putInt32(count, 0, qint32(records.size()));
    out += count;
    for (const ObserverRecord *r : records) {
        out += Records::encodeObserverRecord(*r);
        out += Records::encodeParams(*r);
    }
    out += ProjectExtension::encode(records);
    for (const QByteArray &block : newerBlocks)
        out += block;
    return out;
}

namespace
{

// Reads exactly `size` bytes: 1 when read, 0 at the end of the data, -1 on
// a failure of the device.
int readExactly(QIODevice &dev, char *buf, qint64 size)
{
    // A read that returns 0 after part of the buffer was filled still counts as the end of the
    // data, so a record cut in the middle reads as missing.
    qint64 got = 0;
    while (got < size) {
        const qint64 n = dev.read(buf + got, size - got);
        if (n < 0)
            return -1;
        if (n == 0)
            return 0;
        got += n;
    }
    return 1;
}

// Every byte after the last record, or a reason to leave them unread.
QByteArray readTail(QIODevice &dev, qint64 size, QString &damage)
{
    // A negative size means the length is unknown, as for a sequential device.
    const qint64 left = size >= 0 ? size - dev.pos() : -1;
    if (left > ProjectExtension::MaxBytes) {
        damage = QStringLiteral("they are larger than %1 MiB").arg(ProjectExtension::MaxBytes >> 20);
        return {};
    }
    // With no known length, one byte more than the limit is asked for, so an oversized tail shows
    // up as MaxBytes + 1 bytes. The message says 256 MiB, which is MaxBytes shifted right by 20.
    QByteArray tail = dev.read(left >= 0 ? left : ProjectExtension::MaxBytes + 1);
    if (tail.size() > ProjectExtension::MaxBytes) {
        damage = QStringLiteral("they are larger than %1 MiB").arg(ProjectExtension::MaxBytes >> 20);
        return {};
    }
    return tail;
}

} // namespace

ReadResult read(QIODevice &dev, Contents &contents, const ReadOptions &options)
{
    ReadResult res;
    // Cleared first so records of an earlier read never mix with these, even on an early return.
    contents = Contents();
    if (!dev.isSequential())
        res.size = dev.size();
    // A device failure (got < 0) outranks the status for running out of data. The returned copy
    // carries whatever fields were set so far.
    auto fail = [&](int got, ReadResult::Status atEnd) {
        res.status = got < 0 ? ReadResult::ReadError : atEnd;
        if (got < 0)
            res.error = dev.errorString();
        return res;
    };
    char magic[5];
    if (const int got = readExactly(dev, magic, 5); got < 0 || got == 0 || memcmp(magic, Magic, 5) != 0)
        return fail(got, ReadResult::NotProject);
    char countBytes[4];
    if (const int got = readExactly(dev, countBytes, 4); got <= 0) {
        // Tells loadNotes the file ended before any count, so there is no number of objects to
        // report.
        res.countMissing = got == 0;
        return fail(got, ReadResult::CutShort);
    }
    res.announced = Bin::getInt32(countBytes, 0);
    // Each object takes at least its 1052-byte record: a count beyond that
    // is refused before anything is allocated for it.
    if (res.size >= 0 && res.announced > (res.size - 9) / ObserverRecord::Size) {
        // 9 is the magic plus the count. For example, a file of 2113 bytes leaves 2104, room for 2
        // records of 1052, so announcing 3 is refused.
        res.status = ReadResult::CountTooLarge;
        return res;
    }
    // A negative count reads no object. A count above options.maxObjects reads only that many, and
    // OverLimit is reported after them.
    const int total = int(std::clamp<qint64>(res.announced, 0, std::max(options.maxObjects, 0)));
    contents.records.reserve(size_t(total));
    // For 250 objects the step is 2, so progress comes at 2, 4, … 250. For 50 objects it comes at
    // each one.
    const int step = std::max(1, total / 100);
    int nextReport = step;
    if (options.progress && !options.progress(0, total)) {
        res.status = ReadResult::Cancelled;
        return res;
    }
    char rec[ObserverRecord::Size];
    // params has the record's size, so Records::paramsSize must never exceed ObserverRecord::Size.
    char params[ObserverRecord::Size];
    while (res.read < total) {
        if (const int got = readExactly(dev, rec, ObserverRecord::Size); got <= 0)
            return fail(got, ReadResult::CutShort);
        ObserverRecord r = Records::decodeObserverRecord(rec);
        const int psize = Records::paramsSize(r.Kind);
        if (psize > 0) {
            if (const int got = readExactly(dev, params, psize); got <= 0)
                return fail(got, ReadResult::CutShort);
            Records::decodeParams(params, r);
        }
        contents.records.push_back(std::move(r));
        ++res.read;
        if (res.read == nextReport || res.read == total) {
            nextReport += step;
            if (options.progress && !options.progress(res.read, total)) {
                res.status = ReadResult::Cancelled;
                return res;
            }
        }
    }
    // The records past the limit, and the tail behind them, stay unread, so no extension block is
    // applied.
    if (res.announced > total) {
        res.status = ReadResult::OverLimit;
        return res;
    }
    // A tail refused for its size comes back empty with extensionDamage set, so apply is skipped
    // and that message stays.
    const QByteArray tail = readTail(dev, res.size, res.extensionDamage);
    if (!tail.isEmpty()) {
        ProjectExtension::ReadOutcome ext = ProjectExtension::apply(tail, contents.records);
        contents.newerBlocks = std::move(ext.newerBlocks);
        res.extensionDamage = ext.damage;
    }
    return res;
}

// Objects are handed over only after the whole read ends, including those read before a failure.
// The caller tells the cases apart by res.status.
ReadResult read(QIODevice &dev, const std::function<void(ObserverRecord &&)> &onObject)
{
    Contents contents;
    const ReadResult res = read(dev, contents);
    for (ObserverRecord &r : contents.records)
        onObject(std::move(r));
    return res;
}

} // namespace ProjectFormat

ProjectController::ProjectController(MonitorEngine &engine, UserPrompt &prompt, QObject *parent)
    : QObject(parent), m_engine(engine), m_prompt(prompt)
{
}

void ProjectController::setModified(bool modified)
{
    if (m_modified == modified)
        return;
    m_modified = modified;
    emit modifiedChanged(modified);
}

void ProjectController::setFileName(const QString &name)
{
    ProjectFileName = name;
    emit fileNameChanged(name);
}

// Asks only when there are unsaved changes. Any answer other than Yes or No makes the caller stop.
bool ProjectController::saveQuestion(const QString &question)
{
    if (!m_modified)
        return true;
    switch (m_prompt.confirm(QStringLiteral("Confirm"), question)) {
    case UserPrompt::Yes:
        save(); // a Save that does not happen still lets the operation go on
        return true;
    case UserPrompt::No:
        return true;
    default:
        return false;
    }
}

bool ProjectController::closeQuery()
{
    return saveQuestion(QStringLiteral("Project has changed. Save changes?"));
}

// The newer blocks belong to the file just left, so they go too. Modified is reset last so the
// emptied project counts as saved.
void ProjectController::clearProject()
{
    setFileName(QString());
    m_engine.clear();
    m_newerBlocks.clear();
    m_newerObjects.clear();
    setModified(false);
}

bool ProjectController::newProject()
{
    // Refused during a load: the load's progress lets events run, and this could be called from
    // the window meanwhile.
    if (m_loading || !saveQuestion(QStringLiteral("Project has changed. Save changes?")))
        return false;
    clearProject();
    return true;
}

bool ProjectController::open()
{
    if (m_loading || !saveQuestion(QStringLiteral("Progect has modified. Save changes?")))
        return false;
    // The project stays as it is (with its changes, after "No") until a
    // file has been chosen and read as a project.
    const QString path = m_prompt.openFileName(ProjectFormat::FileFilter, ProjectFormat::DefaultSuffix, m_lastOpenName);
    if (path.isEmpty())
        return false;
    // Remembered as the starting point of the next file dialog, for Open and Append alike.
    m_lastOpenName = path;
    return load(path, LoadMode::Replace);
}

bool ProjectController::open(const QString &path)
{
    if (m_loading || !saveQuestion(QStringLiteral("Progect has modified. Save changes?")))
        return false;
    return load(path, LoadMode::Replace);
}

// No save question here: the current project stays and the file's objects are added to it.
bool ProjectController::append()
{
    if (m_loading)
        return false;
    const QString path = m_prompt.openFileName(ProjectFormat::FileFilter, ProjectFormat::DefaultSuffix, m_lastOpenName);
    if (path.isEmpty())
        return false;
    m_lastOpenName = path;
    return load(path, LoadMode::Append);
}

bool ProjectController::removeObject(int position)
{
    // A null object from the engine means there is no object at that position.
    if (!m_engine.object(position))
        return false;
    m_engine.RemoveObject(position);
    setModified(true);
    return true;
}

// Only sets a flag; the read's progress callback and the loop in addObjects act on it at their
// next check.
void ProjectController::cancelLoad()
{
    if (m_loading)
        m_cancelRequested = true;
}

bool ProjectController::load(const QString &path, LoadMode mode)
{
    m_loading = true;
    m_cancelRequested = false;
    m_loadAborted = false;
    emit loadStarted(path);
    // Append gets only what the limit leaves: with a limit of 1000 and 900 objects, room is 100,
    // and it is 0 when the project is full. Replace gets the whole limit, since the project will
    // be emptied.
    const int room = mode == LoadMode::Append ? std::max(0, m_objectLimit - m_engine.count()) : m_objectLimit;
    ProjectFormat::Contents contents;
    ProjectFormat::ReadResult result;
    QString problem;
    const bool completed =
        readContents(path, room, contents, result, problem) && addObjects(path, mode, contents, result);
    m_loading = false;
    const bool aborted = m_loadAborted;
    // Emitted with m_loading already false and before any message, so the window is free again
    // when it is shown.
    emit loadFinished(completed && !aborted);
    // An aborted load shows nothing, not even a problem found earlier.
    if (aborted)
        return false;
    if (!problem.isEmpty()) {
        m_prompt.message(QStringLiteral("Error"), problem);
        return false;
    }
    if (completed) {
        const QStringList notes = loadNotes(path, mode, contents, result);
        if (!notes.isEmpty())
            m_prompt.message(QStringLiteral("Error"), notes.join(QStringLiteral("\n\n")));
    }
    return completed;
}

bool ProjectController::readContents(const QString &path, int room, ProjectFormat::Contents &contents,
                                     ProjectFormat::ReadResult &result, QString &problem)
{
    const QString shown = QDir::toNativeSeparators(path);
    // A folder, a pipe or a device is no project; a pipe is never opened in
    // a way that could block.
    QFile file;
    QString reason;
    // Missing supplies a fixed reason and then goes on as Failed, so both give the same message.
    switch (StoreFile::openForReading(path, file, &reason)) {
    case StoreFile::OpenStatus::Opened:
        break;
    case StoreFile::OpenStatus::NotRegular:
        problem = QStringLiteral("It is not Velmora Sentrova file format");
        return false;
    case StoreFile::OpenStatus::Missing:
        reason = QStringLiteral("No such file or directory");
        [[fallthrough]];
    case StoreFile::OpenStatus::Failed:
        problem = QStringLiteral("Cannot open file %1. %2").arg(shown, reason);
        return false;
    }
    // Events run now and then, so that the window can show the progress
    // and its cancel button answers.
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    ProjectFormat::ReadOptions options;
    options.maxObjects = room;
    options.progress = [&](int done, int total) {
        emit loadProgress(LoadStage::Reading, done, total);
        // Events run at most once per 50 ms, so a long read does not spend its time on them.
        if (sinceEvents.elapsed() >= 50) {
            QCoreApplication::processEvents();
            sinceEvents.restart();
        }
        return !m_cancelRequested && !m_loadAborted;
    };
    result = ProjectFormat::read(file, contents, options);
    switch (result.status) {
    case ProjectFormat::ReadResult::NotProject:
        problem = QStringLiteral("It is not Velmora Sentrova file format");
        return false;
    case ProjectFormat::ReadResult::CountTooLarge:
        problem = QStringLiteral("The file %1 is not a whole project: it announces %2 objects, more than its %3 bytes "
                                 "can hold. Nothing was read.")
                      .arg(shown)
                      .arg(result.announced)
                      .arg(result.size);
        return false;
    case ProjectFormat::ReadResult::ReadError:
        problem = QStringLiteral("Cannot read file %1. %2").arg(shown, result.error);
        return false;
    case ProjectFormat::ReadResult::Cancelled:
        return false;
    // Every other status, CutShort and OverLimit among them, goes on with what was read; loadNotes
    // explains it afterwards.
    default:
        return true;
    }
}

bool ProjectController::addObjects(const QString &path, LoadMode mode, ProjectFormat::Contents &contents,
                                   const ProjectFormat::ReadResult &result)
{
    // Open replaces the project now that the file has been read whole; what
    // it held is kept until the load has ended, to be put back when the
    // load is cancelled.
    struct Before {
        std::vector<std::pair<ObserverRecord, QString>> objects;
        QString name;
        bool modified = false;
        std::vector<QByteArray> newerBlocks;
        std::vector<QUuid> newerObjects;
    } before;
    if (mode == LoadMode::Replace) {
        // The objects are copied with their captions so they can be appended again on cancel.
        before.objects.reserve(size_t(m_engine.count()));
        for (int i = 0; i < m_engine.count(); ++i)
            before.objects.emplace_back(m_engine.object(i)->record, m_engine.object(i)->caption);
        before.name = ProjectFileName;
        before.modified = m_modified;
        // Moved out before clearProject, which would otherwise discard them.
        before.newerBlocks = std::move(m_newerBlocks);
        before.newerObjects = std::move(m_newerObjects);
        clearProject();
        // Named as soon as the file proves to be a project, before the
        // objects' tests let events run; a file cut at the object limit is
        // not named, so that Save cannot replace it with a part of it.
        if (result.status != ProjectFormat::ReadResult::OverLimit)
            setFileName(path);
    }

    const int total = int(contents.records.size());
    std::vector<quint64> added;
    added.reserve(size_t(total));
    const int step = std::max(1, total / 100);
    emit loadProgress(LoadStage::Adding, 0, total);
    const MonitorEngine::TestRun run(&m_engine);
    // The flags are checked before each object and once more after the last. Adding an object lets
    // events run, so a cancel can arrive during the last one.
    for (int i = 0;; ++i) {
        // Each new object is tested at once, which lets events run: the
        // program may end or the load be cancelled meanwhile.
        if (m_loadAborted)
            return false;
        if (m_cancelRequested) {
            if (mode == LoadMode::Append) {
                // Newest first, each found by its id, since positions change as objects are
                // removed.
                for (auto id = added.rbegin(); id != added.rend(); ++id)
                    m_engine.RemoveObject(m_engine.positionOf(*id));
                return false;
            }
            // The name, newer blocks and modified state are put back first, then the objects.
            // Restoring the objects stops if the load is aborted meanwhile.
            m_engine.clear();
            setFileName(before.name);
            m_newerBlocks = std::move(before.newerBlocks);
            m_newerObjects = std::move(before.newerObjects);
            setModified(before.modified);
            for (const auto &[record, caption] : before.objects) {
                if (m_loadAborted)
                    break;
                m_engine.AppendObject(record, caption);
            }
            return false;
        }
        if (i == total)
            break;
        const ObserverRecord &rec = contents.records[size_t(i)];
        // The id is kept rather than the position, for the rollback above and for the identities
        // gathered below.
        added.push_back(m_engine.AppendObject(rec, Records::rowCaption(rec)));
        if ((i + 1) % step == 0 || i + 1 == total)
            emit loadProgress(LoadStage::Adding, i + 1, total);
    }

    if (mode == LoadMode::Append) {
        // Appending no object leaves the project unmodified. The appended file's newer blocks are
        // not kept.
        if (total > 0)
            setModified(true);
        return true;
    }
    // After Replace the project stays unmodified, as clearProject left it, since it matches the
    // file.
    m_newerBlocks = contents.newerBlocks;
    m_newerObjects.clear();
    for (quint64 id : added) {
        const ObserverObject *o = m_engine.object(m_engine.positionOf(id));
        // An object no longer found gets an empty identity, which still holds its place in the
        // list.
        m_newerObjects.push_back(o ? o->record.Identity : QUuid());
    }
    return true;
}

QStringList ProjectController::loadNotes(const QString &path, LoadMode mode, const ProjectFormat::Contents &contents,
                                         const ProjectFormat::ReadResult &result) const
{
    const QString shown = QDir::toNativeSeparators(path);
    QStringList notes;
    if (result.status == ProjectFormat::ReadResult::CutShort && result.countMissing) {
        // Nothing says how many objects it was meant to hold.
        notes << QStringLiteral("The file %1 is cut short: it ends before its count of objects.").arg(shown);
    } else if (result.status == ProjectFormat::ReadResult::CutShort) {
        notes << QStringLiteral("The file %1 is cut short: %2 of %3 objects could be read.")
                     .arg(shown)
                     .arg(result.read)
                     .arg(qMax(result.announced, result.read));
    } else if (result.status == ProjectFormat::ReadResult::OverLimit && mode == LoadMode::Replace) {
        notes << QStringLiteral("The file %1 holds %2 objects, more than the %3 a project can hold: only the first "
                                "%4 were read. The project is not named after the file, so that saving it cannot "
                                "replace the file with a part of it.")
                     .arg(shown)
                     .arg(result.announced)
                     .arg(m_objectLimit)
                     .arg(result.read);
    } else if (result.status == ProjectFormat::ReadResult::OverLimit) {
        notes << QStringLiteral("The file %1 holds %2 objects: only the first %3 were appended, as a project holds "
                                "at most %4 objects.")
                     .arg(shown)
                     .arg(result.announced)
                     .arg(result.read)
                     .arg(m_objectLimit);
    }
    if (!result.extensionDamage.isEmpty())
        notes << QStringLiteral("The settings stored after the objects in %1 were ignored: %2. The objects were read "
                                "without them.")
                     .arg(shown, result.extensionDamage);
    // Only Replace keeps the blocks (in addObjects), so each mode gets its own note.
    if (!contents.newerBlocks.empty()) {
        notes << (mode == LoadMode::Replace
                      ? QStringLiteral("The file %1 holds settings written by a newer version of Velmora Sentrova, "
                                       "which this version cannot use. They are saved back with the project as "
                                       "long as no object is removed or moved.")
                            .arg(shown)
                      : QStringLiteral("The file %1 holds settings written by a newer version of Velmora Sentrova, "
                                       "which this version cannot use. They were not appended; the file itself is "
                                       "unchanged.")
                            .arg(shown));
    }
    return notes;
}

bool ProjectController::writeFile(const QString &path)
{
    std::vector<const ObserverRecord *> records;
    records.reserve(size_t(m_engine.count()));
    for (int i = 0; i < m_engine.count(); ++i)
        records.push_back(&m_engine.object(i)->record);
    // Settings of a newer version describe the file's objects by position:
    // they are saved back while those objects still lead the list in their
    // order, and dropped only when the user agrees.
    bool keepNewer = !m_newerBlocks.empty() && m_newerObjects.size() <= records.size();
    // Example: A, B and C are read with newer blocks, and D is appended. A, B, C, D keeps the
    // blocks. Removing B gives A, C, D, which differs at position 1, so the user is asked first.
    for (size_t i = 0; keepNewer && i < m_newerObjects.size(); ++i)
        keepNewer = records[i]->Identity == m_newerObjects[i];
    if (!m_newerBlocks.empty() && !keepNewer &&
        !m_prompt.okCancel(QStringLiteral("Confirm"),
                           QStringLiteral("This project holds settings written by a newer version of Velmora "
                                          "Sentrova, which this version cannot use. They cannot be kept now that "
                                          "objects were removed or moved. Save without them?")))
        return false;
    // Nothing is cleared before the write succeeds, so a failed save keeps the newer blocks for
    // another try.
    const QByteArray bytes = ProjectFormat::encode(records, keepNewer ? m_newerBlocks : std::vector<QByteArray>());
    // Atomic where the folder takes a new file, else rewritten in place.
    QString reason;
    if (!StoreFile::write(path, bytes, &reason)) {
        m_prompt.message(QStringLiteral("Error"),
                         QStringLiteral("Cannot save file %1: %2.").arg(QDir::toNativeSeparators(path), reason));
        return false;
    }
    // Reaching here without keepNewer means there were no blocks or the user agreed to drop them.
    if (!keepNewer) {
        m_newerBlocks.clear();
        m_newerObjects.clear();
    }
    // Identities once written stay in the file from now on, so that what
    // refers to them (the history of the tests) stays attached.
    if (std::any_of(records.begin(), records.end(), [](const ObserverRecord *r) { return Records::needsExtension(*r); }))
        for (int i = 0; i < m_engine.count(); ++i)
            m_engine.object(i)->record.KeepIdentity = true;
    return true;
}

// With no name yet, Save becomes Save As. Modified is cleared only after a successful write.
bool ProjectController::save()
{
    if (m_loading)
        return false;
    if (ProjectFileName.isEmpty())
        return saveAs();
    if (!writeFile(ProjectFileName))
        return false;
    setModified(false);
    return true;
}

bool ProjectController::saveAs()
{
    if (m_loading)
        return false;
    const QString path = m_prompt.saveFileName(ProjectFormat::FileFilter, ProjectFormat::DefaultSuffix);
    if (path.isEmpty())
        return false;
    // The overwrite question comes before writeFile, which may ask its own question about newer
    // settings.
    if (QFileInfo::exists(path) &&
        !m_prompt.okCancel(QStringLiteral("Error"), QStringLiteral("File already exists. Owerwrite?")))
        return false;
    if (!writeFile(path))
        return false;
    // The name changes only after the write succeeds, so a failed Save As keeps the old file as
    // the project's.
    setFileName(path);
    setModified(false);
    return true;
}
