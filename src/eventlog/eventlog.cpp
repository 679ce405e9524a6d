#include "eventlog.h"

#include "core/ansitext.h"
#include "core/storefile.h"
#include "core/storewriter.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace
{

QString describe(const QString &what, const QString &path, const QString &reason)
{
    return QStringLiteral("%1 \"%2\": %3").arg(what, path, reason);
}

// A log of many megabytes is touched page by page as it is read. Asking for
// transparent huge pages turns some ten thousand page faults per 40 MB into
// a handful; where the hint is not available it is simply not given.
void adviseHugePages(const void *data, qsizetype size)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
    if (size < qsizetype(4 * huge))
        return;
    const auto from = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(data) + std::uintptr_t(size)) & ~(huge - 1);
    if (to > from)
        madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}

} // namespace

// The lines on their way to the file. The GUI thread adds lines and asks for
// the file to be emptied; the writer thread takes them in batches. Only the
// writer thread touches the file.
struct EventLog::Appender {
    // A batch larger than this while the file cannot be written is given
    // up: the lines are in memory and the exit writes them whole.
    static constexpr qsizetype RetainMaxBytes = 16 << 20;

    QString path;

    std::mutex mutex;
    std::condition_variable hurry;
    QByteArray pending;       // lines not yet taken by the writer, with CR LF
    bool flushQueued = false; // a batch job is posted and has not taken them yet
    bool empty = false;       // empty the file before the pending lines
    bool urgent = false;      // no waiting for more lines (Clear, the exit)

    // The writer thread's own state.
    QByteArray setUp;         // the whole new file to begin with, once
    bool setUpDue = false;
    bool keepOldFirst = false;
    qint64 fileSize = 0;      // bytes of the file known to be the log's
    QByteArray retained;      // lines a failed batch could not write
    bool outOfStep = false;   // the file is no longer the log's: rewritten at exit
    std::atomic<bool> failing{false};

    // One batch: waits a little for more lines, then writes what came.
    QString writeBatch()
    {
        QByteArray batch;
        bool emptyFirst = false;
        {
            std::unique_lock lock(mutex);
            hurry.wait_for(lock, std::chrono::milliseconds(BatchMs), [this] { return urgent; });
            batch.swap(pending);
            emptyFirst = empty;
            empty = false;
            flushQueued = false;
            urgent = false;
        }
        const QString failure = write(batch, emptyFirst);
        failing = !failure.isEmpty();
        return failure;
    }

    QString describe(const QString &reason) const
    {
        return QStringLiteral("Cannot append to the event log \"%1\": %2. The lines are kept and written when the "
                              "program ends.")
            .arg(path, reason);
    }

    QString write(const QByteArray &batch, bool emptyFirst)
    {
        QString reason;
        if (keepOldFirst) {
            // The file that could not be read at start is kept before a new
            // log begins in its place; one that cannot be kept (a folder, a
            // pipe) is never written.
            if (!StoreFile::keepBackup(path, &reason)) {
                outOfStep = true;
                retained.clear();
                return describe(QStringLiteral("the old file cannot be kept as data.log.bak (%1)").arg(reason));
            }
            keepOldFirst = false;
            setUpDue = true;
        }
        if (emptyFirst) {
            // Clear: the lines before it are gone from memory as well.
            retained.clear();
            setUp.clear();
            setUpDue = true;
        }
        if (setUpDue) {
            if (!StoreFile::write(path, setUp, &reason)) {
                retained += batch;
                outOfStep = true;
                return describe(reason);
            }
            fileSize = setUp.size();
            setUp = QByteArray();
            setUpDue = false;
            outOfStep = false;
        }
        if (outOfStep) {
            retained.clear(); // the exit writes every line from memory
            return describe(QStringLiteral("the file was changed by another program"));
        }
        retained += batch;
        if (retained.isEmpty())
            return QString();
        const StoreFile::AppendResult r = StoreFile::appendAt(path, fileSize, retained);
        switch (r.status) {
        case StoreFile::AppendResult::Appended:
            fileSize = r.size;
            retained.clear();
            return QString();
        case StoreFile::AppendResult::Changed:
            outOfStep = true;
            retained.clear();
            return describe(r.reason);
        case StoreFile::AppendResult::Failed:
            break;
        }
        if (retained.size() > RetainMaxBytes) {
            outOfStep = true;
            retained.clear();
        }
        return describe(r.reason);
    }

};

void EventLog::queueAppendBatch()
{
    if (m_append->flushQueued)
        return;
    m_append->flushQueued = true;
    StoreWriter *writer = m_appendWriter.get();
    writer->post([state = m_append] { return state->writeBatch(); },
                 [writer](const QString &failure) { writer->report(failure); });
}

EventLog::EventLog() = default;

EventLog::~EventLog()
{
    stopAppending();
}

EventLog &EventLog::operator=(EventLog &&loaded) noexcept
{
    Q_ASSERT(!m_append && !loaded.m_append);
    if (this == &loaded)
        return *this;
    m_data = std::move(loaded.m_data);
    m_starts = std::move(loaded.m_starts);
    m_allCrLf = loaded.m_allCrLf;
    m_path = std::move(loaded.m_path);
    m_error = std::move(loaded.m_error);
    m_keepOldFile = loaded.m_keepOldFile;
    m_fileIsData = loaded.m_fileIsData;
    loaded.release();
    return *this;
}

bool EventLog::LoadEventLog(const QString &path)
{
    stopAppending();
    release();
    m_path = path;
    m_error.clear();
    m_keepOldFile = false;
    m_fileIsData = false;

    // A missing file is a first start: the log stays empty, nothing to say.
    // A dangling link counts as missing too.
    const QFileInfo info(path);
    if (!info.exists()) {
        m_fileIsData = true; // no file is the empty log: appending creates it
        return true;
    }
    const QString cannotRead = QStringLiteral("Cannot read the event log");
    // Whatever could not be read is never replaced by this run's lines
    // alone: it is kept as data.log.bak first (a folder or a pipe, which
    // cannot be kept, is never replaced at all).
    const QString starts = QStringLiteral("\nThe log starts empty. ") + StoreFile::backupNotice(path);
    m_keepOldFile = true;
    // A folder, a pipe or a device is no log; a pipe would also block.
    if (!info.isFile()) {
        m_error = describe(cannotRead, path, QStringLiteral("it is not a regular file")) + starts;
        return false;
    }

    QFile file;
    QString reason;
    if (StoreFile::openForReading(path, file, &reason) != StoreFile::OpenStatus::Opened) {
        m_error = describe(cannotRead, path, reason) + starts;
        return false;
    }
    qint64 read = 0;
    try {
        readWhole(file);
        read = m_data.size();
        if (file.error() != QFileDevice::NoError) {
            m_error = describe(cannotRead, path, file.errorString()) + starts;
            release();
            return false;
        }
        splitLines();
    } catch (const std::bad_alloc &) {
        release();
        m_error = describe(cannotRead, path, QStringLiteral("the file is too large to be held in memory")) + starts;
        return false;
    }
    m_keepOldFile = false;
    m_fileIsData = m_allCrLf && read == m_data.size();
    return true;
}

void EventLog::readWhole(QFile &file)
{
    const qint64 size = file.size();
    // Two bytes to spare for the CR LF that a last line without one gets.
    m_data = QByteArray(qsizetype(size) + 2, Qt::Uninitialized);
    adviseHugePages(m_data.constData(), m_data.size());
    qint64 got = 0;
    while (got < size) {
        const qint64 n = file.read(m_data.data() + got, size - got);
        if (n <= 0)
            break; // shrunk meanwhile, or an error the caller sees
        got += n;
    }
    m_data.resize(qsizetype(got));
    if (got == size && file.error() == QFileDevice::NoError)
        m_data.append(file.readAll()); // it may have grown meanwhile
}

// Finds the line ends: CR LF, a lone CR and a lone LF each end a line; a
// line end at the very end of the file adds no line. Records where each line
// starts, and gives the last line a CR LF when the file ends without one.
void EventLog::splitLines()
{
    const char *const d = m_data.constData();
    const qsizetype n = m_data.size();
    // Event lines are some 60 to 90 bytes; one reservation mostly suffices.
    m_starts.reserve(size_t(n / 40 + 2));
    adviseHugePages(m_starts.data(), qsizetype(m_starts.capacity() * sizeof(qsizetype)));
    m_starts.push_back(0);
    bool allCrLf = true;
    qsizetype skipLf = -1; // the LF of a CR LF pair already taken

    auto lineEnd = [&](qsizetype p) {
        if (p == skipLf)
            return;
        if (d[p] == '\r' && p + 1 < n && d[p + 1] == '\n') {
            skipLf = p + 1;
            m_starts.push_back(p + 2);
        } else {
            allCrLf = false;
            m_starts.push_back(p + 1);
        }
    };

    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; i + 16 <= n; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + i));
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf))));
        while (mask) {
            lineEnd(i + __builtin_ctz(mask));
            mask &= mask - 1;
        }
    }
#endif
    for (; i < n; ++i)
        if (d[i] == '\r' || d[i] == '\n')
            lineEnd(i);

    if (m_starts.back() != n) { // the last line has no line end
        m_data.append("\r\n", 2);
        m_starts.push_back(m_data.size());
    }
    m_allCrLf = allCrLf;
}

void EventLog::appendRawLine(QByteArrayView bytes)
{
    if (m_starts.empty())
        m_starts.push_back(0);
    const qsizetype from = m_data.size();
    m_data.append(bytes);
    // A line end inside the text would split the line when it is read back.
    char *p = m_data.data();
    for (qsizetype i = from; i < m_data.size(); ++i)
        if (p[i] == '\r' || p[i] == '\n')
            p[i] = ' ';
    m_data.append("\r\n", 2);
    m_starts.push_back(m_data.size());
    if (m_append) {
        std::lock_guard lock(m_append->mutex);
        m_append->pending.append(m_data.constData() + from, m_data.size() - from);
        queueAppendBatch();
    }
}

void EventLog::appendLine(const QString &line)
{
    appendRawLine(Ansi::fromUnicode(line));
}

QByteArrayView EventLog::rawLine(int index) const
{
    if (index < 0 || index >= count())
        return {};
    const char *d = m_data.constData();
    const qsizetype from = m_starts[size_t(index)];
    qsizetype to = m_starts[size_t(index) + 1];
    // Strip the line end; the text itself holds no CR or LF.
    if (to > from && d[to - 1] == '\n')
        --to;
    if (to > from && d[to - 1] == '\r')
        --to;
    return QByteArrayView(d + from, to - from);
}

QString EventLog::line(int index) const
{
    const QByteArrayView bytes = rawLine(index);
    return Ansi::toUnicode(bytes.data(), bytes.size());
}

void EventLog::release()
{
    m_data = QByteArray(); // releases the memory; clear() would keep it
    std::vector<qsizetype>().swap(m_starts);
    m_allCrLf = true;
}

void EventLog::Clear()
{
    release();
    if (m_append) {
        std::lock_guard lock(m_append->mutex);
        m_append->pending.clear();
        m_append->empty = true;
        m_append->urgent = true;
        m_append->hurry.notify_all();
        queueAppendBatch();
    }
}

qint64 EventLog::serializedSize() const
{
    if (m_allCrLf)
        return m_data.size();
    qint64 n = 0;
    for (int i = 0; i < count(); ++i)
        n += rawLine(i).size() + 2;
    return n;
}

QByteArray EventLog::serialized() const
{
    if (m_allCrLf)
        return m_data; // the buffer already is the file: shared, not copied
    QByteArray out;
    out.reserve(qsizetype(serializedSize()));
    for (int i = 0; i < count(); ++i) {
        const QByteArrayView line = rawLine(i);
        out.append(line.data(), line.size());
        out.append("\r\n", 2);
    }
    return out;
}

void EventLog::startAppending()
{
    if (m_append)
        return;
    m_append = std::make_shared<Appender>();
    m_appendWriter = std::make_unique<StoreWriter>();
    Appender &a = *m_append;
    a.path = m_path.isEmpty() ? Paths::dataFile(QStringLiteral("data.log")) : m_path;
    a.keepOldFirst = m_keepOldFile;
    m_keepOldFile = false; // the appender keeps it, before its first write
    // The file holds the log when it was read whole and nothing was added
    // since (only appends could have been).
    const QFileInfo file(a.path);
    const qint64 onDisk = file.exists() ? file.size() : 0;
    if (!m_fileIsData || a.keepOldFirst || onDisk != m_data.size()) {
        // The file begins as the exit would write it: every line with CR LF.
        a.setUp = serialized();
        a.setUpDue = true;
    } else {
        a.fileSize = m_data.size();
    }
    std::lock_guard lock(a.mutex);
    if (a.setUpDue || a.keepOldFirst)
        queueAppendBatch();
}

StoreWriter *EventLog::appendWriter() const
{
    return m_appendWriter.get();
}

bool EventLog::appendFailing() const
{
    return m_append && m_append->failing;
}

bool EventLog::flushAppends(int timeoutMs)
{
    if (!m_append)
        return true;
    {
        std::lock_guard lock(m_append->mutex);
        m_append->urgent = true;
        m_append->hurry.notify_all();
    }
    const bool done = m_appendWriter->waitIdle(timeoutMs);
    std::lock_guard lock(m_append->mutex);
    m_append->urgent = false;
    return done;
}

void EventLog::stopAppending()
{
    if (!m_append)
        return;
    {
        std::lock_guard lock(m_append->mutex);
        m_append->urgent = true;
        m_append->hurry.notify_all();
    }
    // The writer finishes what was posted (a hung disk keeps its thread,
    // and the thread keeps the state it writes from).
    m_appendWriter.reset();
    m_append.reset();
}

bool EventLog::SaveEventLog()
{
    return SaveEventLog(m_path.isEmpty() ? Paths::dataFile(QStringLiteral("data.log")) : m_path);
}

bool EventLog::SaveEventLog(const QString &path)
{
    m_error.clear();
    const QString cannotWrite = QStringLiteral("Cannot write the event log");
    if (m_append && m_append->path == path) {
        // The last lines go the way the others went; when the file then
        // holds exactly the log, there is nothing left to write.
        bool inStep = false;
        if (flushAppends(StoreWriter::ShutdownWaitMs)) {
            // The writer is idle: its state may be read.
            std::lock_guard lock(m_append->mutex);
            inStep = m_append->pending.isEmpty() && !m_append->flushQueued && !m_append->failing &&
                     !m_append->outOfStep && !m_append->setUpDue && !m_append->keepOldFirst &&
                     m_append->retained.isEmpty() && m_append->fileSize == serializedSize() &&
                     QFileInfo(path).size() == m_append->fileSize && QFileInfo(path).isFile();
            m_keepOldFile = m_append->keepOldFirst;
        }
        stopAppending();
        if (inStep) {
            release();
            return true;
        }
    }
    QString reason;
    if (m_keepOldFile && !StoreFile::keepBackup(path, &reason)) {
        m_error = describe(cannotWrite, path,
                           QStringLiteral("the old file cannot be kept as data.log.bak (%1); it was not replaced")
                               .arg(reason));
        return false;
    }
    m_keepOldFile = false;
    if (!StoreFile::write(path, serialized(), &reason)) {
        m_error = describe(cannotWrite, path, reason);
        return false;
    }
    release();
    return true;
}
