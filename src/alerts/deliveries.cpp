/*
 * Keeps alert delivery outcomes in a bounded in-memory deque and in an append-only text file of
 * tab-separated lines. Lines wait in m_pending until a raw descriptor can take them. appendPending
 * writes them, rolls back a partial write and rewrites the file through trimFile when it would
 * pass its limit. Syncs to disk are batched by a timer and run on a pool thread, and failed writes
 * are retried by a second timer. open() reads the newest part of an old file and puts records made
 * earlier in this run after it. record() also tracks runs of failures per channel and keeps
 * failureText() current.
 */
#include "alerts/deliveries.h"

#include "core/storefile.h"

#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// The first line of a new file: what it is and the form of its lines.
const QByteArray Header = "# Velmora Sentrova alert deliveries 1\n";
// At most this much of an old file is read at start (its newest part).
constexpr qint64 ReadLimit = 8 * 1024 * 1024;

// The order must match AlertDelivery::State: toLine indexes this table by the state, and fromLine
// casts the matching index back to a State.
const char *const StateWords[] = {"sent", "failed", "retrying", "muted", "held"};
constexpr int StateCount = int(sizeof StateWords / sizeof StateWords[0]);

QByteArray escapeField(const QString &text)
{
    QByteArray out;
    const QByteArray utf8 = text.toUtf8();
    out.reserve(utf8.size());
    for (char c : utf8) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Undoes escapeField; an unknown escape such as "\x" gives "x", and a lone backslash at the very
// end is kept as it is.
QString unescapeField(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c != '\\' || i + 1 >= field.size()) {
            out += c;
            continue;
        }
        const char e = field[++i];
        out += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e;
    }
    return QString::fromUtf8(out);
}

QString timeText(const QDateTime &t)
{
    // Converting to the time's own offset makes the ISO text carry an explicit offset, so it reads
    // back as the same instant; an invalid time gives an empty field, which fromLine reads back as
    // an invalid time.
    return t.isValid() ? t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate) : QString();
}

QString errnoText(int e)
{
    return QString::fromLocal8Bit(std::strerror(e));
}

// Writes all bytes; false with errno set when the system takes fewer.
bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write that takes nothing would loop forever; it is reported as a full disk instead.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

QString AlertDelivery::sideText() const
{
    return alive ? QStringLiteral("Alive") : QStringLiteral("Dead");
}

// fromLine finds a channel by comparing against each of these texts, so they must stay distinct.
QString AlertDelivery::channelText(DeliveryChannel channel)
{
    switch (channel) {
    case DeliveryChannel::Mail:
        return QStringLiteral("mail");
    case DeliveryChannel::Program:
        return QStringLiteral("program");
    case DeliveryChannel::NetMessage:
        return QStringLiteral("net message");
    case DeliveryChannel::Notification:
        return QStringLiteral("notification");
    case DeliveryChannel::WebService:
        return QStringLiteral("web service");
    }
    return QString();
}

QString AlertDelivery::outcomeText() const
{
    switch (state) {
    case Sent:
        return QStringLiteral("sent");
    case Failed:
        return QStringLiteral("failed: ") + reason;
    case Retrying:
        // Only the local hour and minute are shown, so a retry on another day looks the same.
        return QStringLiteral("retrying at ") + retryAt.toString(QStringLiteral("hh:mm"));
    case Muted:
        return QStringLiteral("muted");
    case Held:
        return QStringLiteral("held: ") + reason;
    }
    return QString();
}

// Eight fields in a fixed order: time, side, action, object, target, state word, retry time,
// reason. The state word is written unescaped because the fixed words hold no special characters.
QByteArray AlertDelivery::toLine() const
{
    QByteArrayList fields;
    fields << escapeField(timeText(time)) << escapeField(sideText()) << escapeField(actionText()) << escapeField(object)
           << escapeField(target) << StateWords[state] << escapeField(timeText(retryAt)) << escapeField(reason);
    return fields.join('\t');
}

// Comment lines (the header among them), lines of fewer than eight fields, an invalid time and an
// unknown side, action or state all give false, and *out is then left untouched.
bool AlertDelivery::fromLine(const QByteArray &line, AlertDelivery *out)
{
    if (line.isEmpty() || line.startsWith('#'))
        return false;
    const QByteArrayList f = line.split('\t');
    if (f.size() < 8)
        return false;
    AlertDelivery d;
    d.time = QDateTime::fromString(unescapeField(f[0]), Qt::ISODate);
    if (!d.time.isValid())
        return false;
    const QString side = unescapeField(f[1]);
    if (side != QLatin1String("Dead") && side != QLatin1String("Alive"))
        return false;
    d.alive = side == QLatin1String("Alive");
    const QString action = unescapeField(f[2]);
    bool known = false;
    // The loop does not stop at a match; the texts are distinct, so at most one matches.
    for (int c = 0; c < DeliveryChannelCount; ++c)
        if (action == channelText(DeliveryChannel(c))) {
            d.channel = DeliveryChannel(c);
            known = true;
        }
    if (!known)
        return false;
    d.object = unescapeField(f[3]);
    d.target = unescapeField(f[4]);
    known = false;
    for (int s = 0; s < StateCount; ++s)
        if (f[5] == StateWords[s]) {
            d.state = State(s);
            known = true;
        }
    if (!known)
        return false;
    // Empty for every state but Retrying, which gives an invalid time.
    d.retryAt = QDateTime::fromString(unescapeField(f[6]), Qt::ISODate);
    // A reason may hold tabs only escaped; anything after the eighth field
    // belongs to a later form of the line and is left alone.
    d.reason = unescapeField(f[7]);
    *out = d;
    return true;
}

bool AlertDelivery::operator==(const AlertDelivery &o) const
{
    return time == o.time && object == o.object && alive == o.alive && channel == o.channel && target == o.target &&
           state == o.state && reason == o.reason && retryAt == o.retryAt;
}

// The metatype registration lets AlertDelivery travel in queued signal connections.
AlertDeliveries::AlertDeliveries(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<AlertDelivery>();
    m_syncTimer.setSingleShot(true);
    m_syncTimer.setInterval(SyncDelayMs);
    connect(&m_syncTimer, &QTimer::timeout, this, &AlertDeliveries::syncNow);
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setInterval(RetryWriteMs);
    // On each retry the file is reopened if needed; appendPending restarts this timer while
    // writing still fails.
    connect(&m_retryTimer, &QTimer::timeout, this, [this] {
        if (m_fd < 0 && !m_path.isEmpty())
            openForAppend();
        appendPending();
    });
}

AlertDeliveries::~AlertDeliveries()
{
    // Writes and syncs what is still pending before the descriptor is closed.
    flush();
    closeFile();
}

QDateTime AlertDeliveries::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

bool AlertDeliveries::open(const QString &path)
{
    closeFile();
    m_path = path;
    QFile file;
    QString why;
    const StoreFile::OpenStatus status = StoreFile::openForReading(path, file, &why);
    std::deque<AlertDelivery> loaded;
    if (status == StoreFile::OpenStatus::NotRegular || status == StoreFile::OpenStatus::Failed) {
        // Never written over: another kind of file, or one we may not read.
        noteWriteProblem(QStringLiteral("%1 cannot be read: %2").arg(QFileInfo(path).fileName(), why));
        // With no path, record() queues no lines and the retry timer cannot reopen anything, so
        // later records stay in memory only.
        m_path.clear();
        return false;
    }
    if (status == StoreFile::OpenStatus::Opened) {
        const qint64 size = file.size();
        // For a 9 MiB file, from is 1 MiB and only the last 8 MiB are read.
        const qint64 from = qMax<qint64>(0, size - ReadLimit);
        file.seek(from);
        QByteArray bytes = file.read(size - from);
        file.close();
        // A line cut short by a crash or a full disk is no record; it is
        // taken off the file so the next record starts on a line of its own.
        const qsizetype lastEnd = bytes.lastIndexOf('\n');
        // whole is the offset just past the last line end. For "A\nB" read from offset 0, lastEnd
        // is 1 and whole is 2, so the file is cut to "A\n". With no line end at all, everything
        // from `from` is cut.
        const qint64 whole = lastEnd < 0 ? from : from + lastEnd + 1;
        if (whole < size && ::truncate(QFile::encodeName(path).constData(), whole) != 0) {
            noteWriteProblem(
                QStringLiteral("%1 cannot be repaired: %2").arg(QFileInfo(path).fileName(), errnoText(errno)));
        }
        // With lastEnd -1 this empties the bytes. The empty piece after the final line end is
        // refused by fromLine.
        bytes.truncate(lastEnd + 1);
        QByteArrayList lines = bytes.split('\n');
        if (from > 0 && !lines.isEmpty())
            lines.removeFirst(); // the read began inside a line
        for (const QByteArray &line : lines) {
            AlertDelivery d;
            if (AlertDelivery::fromLine(line, &d))
                loaded.push_back(d);
        }
    }
    // Old records are cut to the limit first, then cut again after this run's records join them at
    // the newest end.
    while (int(loaded.size()) > MaxRecords)
        loaded.pop_front();
    // Records of this run made before the file was opened come after those
    // of earlier runs, and go into the file as well.
    QByteArray mine;
    for (const AlertDelivery &d : m_records)
        mine += d.toLine() + '\n';
    for (const AlertDelivery &d : m_records)
        loaded.push_back(d);
    while (int(loaded.size()) > MaxRecords)
        loaded.pop_front();
    m_records = std::move(loaded);
    // These lines go ahead of anything already pending, keeping the file in time order.
    m_pending = mine + m_pending;
    emit recordsReset();
    // On an empty file openForAppend puts the header ahead of everything pending, so it is written
    // first.
    const bool opened = openForAppend();
    appendPending();
    // A repair that failed at truncate, or a failed first write, leaves the "log" problem set and
    // makes the result false even though the file is open.
    return opened && m_storeProblems.value(QStringLiteral("log")).isEmpty();
}

bool AlertDeliveries::openForAppend()
{
    if (m_path.isEmpty())
        return false;
    const QByteArray name = QFile::encodeName(m_path);
    // Not blocking, not following a link put in its place; and only a
    // regular file is kept open.
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0644);
    if (fd < 0) {
        noteWriteProblem(QStringLiteral("%1 cannot be opened: %2").arg(QFileInfo(m_path).fileName(), errnoText(errno)));
        return false;
    }
    struct stat st {
    };
    // O_NOFOLLOW refuses a symbolic link at the path, and this check refuses anything but a
    // regular file, such as a folder or a device.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        noteWriteProblem(QStringLiteral("%1 is not a regular file").arg(QFileInfo(m_path).fileName()));
        return false;
    }
    m_fd = fd;
    if (st.st_size == 0)
        m_pending = Header + m_pending;
    return true;
}

void AlertDeliveries::closeFile()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void AlertDeliveries::record(AlertDelivery d)
{
    if (!d.time.isValid())
        d.time = now();
    // The record always joins memory; the file is touched only when a path is set.
    m_records.push_back(d);
    bool cut = false;
    while (int(m_records.size()) > MaxRecords) {
        m_records.pop_front();
        cut = true;
    }
    if (!m_path.isEmpty()) {
        m_pending += d.toLine() + '\n';
        // Unwritten lines are bounded like the file itself.
        if (m_pending.size() > m_maxBytes) {
            // Keeps the newest whole lines of about half the limit. With 512 KiB, the cut falls at
            // the first line end after the last 256 KiB; with no such line end, everything pending
            // is dropped.
            const qsizetype at = m_pending.indexOf('\n', m_pending.size() - m_maxBytes / 2);
            m_pending = at < 0 ? QByteArray() : m_pending.mid(at + 1);
        }
        // While the retry timer runs, a record does not try to reopen, so a failing open is
        // retried at most once per RetryWriteMs.
        if (m_fd < 0 && !m_retryTimer.isActive())
            openForAppend();
        appendPending();
    }

    // Run tracking per channel: for Failed, Failed, Sent, the first emits failureRunStarted, the
    // second only updates the reason, and Sent emits failureRunEnded.
    const size_t c = size_t(d.channel);
    // A muted or held action neither failed nor reached anyone: it leaves
    // the run of failures as it is.
    if (d.state == AlertDelivery::Sent) {
        if (m_failing[c]) {
            m_failing[c] = false;
            m_failureReason[c].clear();
            emit failureRunEnded(d.channel);
        }
    } else if (d.state == AlertDelivery::Failed || d.state == AlertDelivery::Retrying) {
        m_failureReason[c] = d.reason;
        if (!m_failing[c]) {
            m_failing[c] = true;
            emit failureRunStarted(d.channel, failureLine(d.channel, d.reason));
        }
    }
    // When the oldest record was dropped, a single added row would not match the view, so the
    // whole list is reset.
    if (cut)
        emit recordsReset();
    else
        emit recorded(d);
    updateFailureText();
}

bool AlertDeliveries::appendPending()
{
    if (m_pending.isEmpty())
        return true;
    if (m_fd < 0) {
        if (!m_retryTimer.isActive())
            m_retryTimer.start();
        return false;
    }
    // The end offset before writing serves both the size check and the rollback point.
    const off_t before = ::lseek(m_fd, 0, SEEK_END);
    // When the rewrite fails, the lines are appended anyway and the file grows past the limit.
    if (before >= 0 && before + m_pending.size() > m_maxBytes && trimFile(m_pending)) {
        m_pending.clear();
        setStoreProblem(QStringLiteral("log"), QString());
        return true;
    }
    if (!writeAll(m_fd, m_pending.constData(), m_pending.size())) {
        const int e = errno;
        // Whatever part of the lines got in is taken out again, so that the
        // file holds whole lines only.
        if (before >= 0)
            (void)::ftruncate(m_fd, before);
        noteWriteProblem(QStringLiteral("%1 cannot be written: %2").arg(QFileInfo(m_path).fileName(), errnoText(e)));
        if (!m_retryTimer.isActive())
            m_retryTimer.start();
        return false;
    }
    m_pending.clear();
    setStoreProblem(QStringLiteral("log"), QString());
    // Only a write that succeeded needs a sync.
    scheduleSync();
    return true;
}

bool AlertDeliveries::trimFile(const QByteArray &more)
{
    // The newest records that fill half the limit, then the new lines; the
    // new file replaces the old one whole or not at all.
    QByteArray kept;
    // With a 512 KiB limit and 10 KiB of new lines, 246 KiB of the newest old records are kept.
    // New lines past half the limit make the budget negative, and no old record is kept.
    const qint64 budget = m_maxBytes / 2 - more.size();
    QByteArrayList lines;
    qint64 used = 0;
    // m_records already holds the new records: skip those still pending.
    const int pendingLines = int(more.count('\n')) - (more.startsWith(Header) ? 1 : 0);
    int skip = pendingLines;
    for (auto it = m_records.crbegin(); it != m_records.crend(); ++it) {
        if (skip > 0) {
            --skip;
            continue;
        }
        const QByteArray line = it->toLine() + '\n';
        if (used + line.size() > budget)
            break;
        used += line.size();
        lines.prepend(line);
    }
    // The header appears once; a header at the start of `more` is dropped.
    kept = Header + lines.join() + (more.startsWith(Header) ? more.mid(Header.size()) : more);
    QString why;
    if (!StoreFile::write(m_path, kept, &why))
        return false; // the old file stays; the lines are appended instead
    // The old descriptor may still point at the replaced file, so it is reopened on the path. The
    // new file is not empty, so no header is added.
    closeFile();
    if (!openForAppend())
        return false;
    m_needsSync = false; // the new file was synced when it was written
    return true;
}

void AlertDeliveries::scheduleSync()
{
    m_needsSync = true;
    // The single-shot timer is not restarted while running, so every record appended within a
    // second shares one sync, at most SyncDelayMs after the first.
    if (!m_syncTimer.isActive())
        m_syncTimer.start();
}

void AlertDeliveries::syncNow()
{
    if (!m_needsSync || m_fd < 0)
        return;
    // Cleared before the sync starts, so a write that comes during it schedules a sync of its own.
    m_needsSync = false;
    // The sync may take a while on a slow disk: it runs beside the event
    // loop on a duplicate of the descriptor.
    const int fd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        ::fdatasync(m_fd);
        return;
    }
    QThreadPool::globalInstance()->start([fd] {
        ::fdatasync(fd);
        ::close(fd);
    });
}

// Writes and syncs on the calling thread; the timer is stopped because nothing is left for it.
void AlertDeliveries::flush()
{
    if (m_fd >= 0) {
        appendPending();
        if (m_needsSync) {
            m_needsSync = false;
            ::fdatasync(m_fd);
        }
    }
    m_syncTimer.stop();
}

void AlertDeliveries::noteWriteProblem(const QString &problem)
{
    setStoreProblem(QStringLiteral("log"), problem);
}

bool AlertDeliveries::last(DeliveryChannel channel, AlertDelivery *out) const
{
    // Searches from the newest end, so the first match is the newest of that channel.
    for (auto it = m_records.crbegin(); it != m_records.crend(); ++it)
        if (it->channel == channel) {
            *out = *it;
            return true;
        }
    return false;
}

bool AlertDeliveries::anyFailing() const
{
    for (bool f : m_failing)
        if (f)
            return true;
    return false;
}

// For Mail and "Login refused" this gives "Alert mail failing: Login refused".
QString AlertDeliveries::failureLine(DeliveryChannel channel, const QString &reason)
{
    QString head;
    switch (channel) {
    case DeliveryChannel::Mail:
        head = QStringLiteral("Alert mail failing: ");
        break;
    case DeliveryChannel::Program:
        head = QStringLiteral("Alert program failing: ");
        break;
    case DeliveryChannel::NetMessage:
        head = QStringLiteral("Alert net message failing: ");
        break;
    case DeliveryChannel::Notification:
        head = QStringLiteral("Alert notification failing: ");
        break;
    case DeliveryChannel::WebService:
        head = QStringLiteral("Alert web service failing: ");
        break;
    }
    return head + reason;
}

QString AlertDeliveries::storeProblem() const
{
    QStringList out;
    // The log and queue problems come first in a fixed order; any other keys follow in the hash's
    // order.
    for (const QString &key : {QStringLiteral("log"), QStringLiteral("queue")})
        if (!m_storeProblems.value(key).isEmpty())
            out << m_storeProblems.value(key);
    for (auto it = m_storeProblems.cbegin(); it != m_storeProblems.cend(); ++it)
        if (it.key() != QLatin1String("log") && it.key() != QLatin1String("queue") && !it.value().isEmpty())
            out << it.value();
    return out.join(QLatin1Char('\n'));
}

void AlertDeliveries::setStoreProblem(const QString &key, const QString &problem)
{
    // An unchanged problem returns early and emits nothing; an empty problem removes the key.
    if (m_storeProblems.value(key) == problem)
        return;
    if (problem.isEmpty())
        m_storeProblems.remove(key);
    else
        m_storeProblems.insert(key, problem);
    updateFailureText();
}

QString AlertDeliveries::failureText() const
{
    QStringList out;
    // Failing channels are listed in enum order, followed by the store problems, one per line.
    for (int c = 0; c < DeliveryChannelCount; ++c)
        if (m_failing[size_t(c)])
            out << failureLine(DeliveryChannel(c), m_failureReason[size_t(c)]);
    const QString stores = storeProblem();
    if (!stores.isEmpty())
        out << stores;
    return out.join(QLatin1Char('\n'));
}

void AlertDeliveries::updateFailureText()
{
    const QString text = failureText();
    // failureTextChanged is emitted only when the summed text really changes.
    if (text == m_failureText)
        return;
    m_failureText = text;
    emit failureTextChanged(text);
}
