/*
 * Keeps the test history in an SQLite file through Qt SQL, and holds in memory whatever cannot be
 * written yet. Each result from add goes into the in-memory block of its object and hour (key =
 * hour << 24 | object) and into a journal. write, called now and then, stores the journal as one
 * pending row; when a whole write is due it instead writes the changed blocks whole, joined with
 * their stored rows, and empties the pending table, all in one transaction. Objects, label pairs
 * and cause texts are numbered in maps that mirror their tables, and dirty lists name what the
 * next write must store; maintain folds old raw hours into day rows of hour summaries, deletes
 * days past the summary period and keeps the file under its cap, while series, figures and the
 * counts read stored rows and memory blocks together. open, or the first write, must succeed
 * before anything reaches the file, and close writes everything whole and marks the file clean.
 */
#include "historydatabase.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

#include <algorithm>
#include <array>

using namespace HistoryCodec;

namespace
{

// Every time is clamped to this, so the largest hour is 70,389,527 and hour << 24 stays near
// 1.18e15, far inside qint64; readPending drops pending results whose hour lies beyond it.
constexpr qint64 kMaxSeconds = 253402300799; // 9999-12-31 23:59:59
// The low 24 bits of a key hold the object id and the bits above them the hour (raw table and
// blocks) or the day (hours table), so the keys of one hour or day sort together and a key range
// selects a whole hour or day.
constexpr qint64 kObjectBits = 24;
// Mask for the object id in a key, allowing 16,777,215 ids. Once m_maxObjectId reaches it, add
// drops the results of new objects, since a larger id would spill into the hour bits.
constexpr qint64 kObjectMask = (qint64(1) << kObjectBits) - 1;
// What memory holds when nothing can be written, before the oldest goes.
constexpr qint64 kMaxUnwritten = 1'000'000;
// Bound on the events and on the gaps waiting in memory for a write; at the bound the oldest
// queued one is dropped for each new one.
constexpr size_t kMaxQueuedEvents = 10'000;
// Written into meta when the schema is created; openFile refuses a file with tables whose meta
// holds another number.
constexpr int kSchemaVersion = 1;
// After this many moves aside, damaged or unwritable files are no longer moved; open and
// handleError then only report them.
constexpr int kMaxMoves = 3;
// The changed blocks are written whole once the pending rows hold this many
// results for each of them (a block rewrite costs about as much as this
// many pending results), or this long after the last whole write.
constexpr qint64 kPendingPerBlock = 16;
// Five minutes. wholeWriteDue also treats a clock set back before the last whole write as due.
constexpr qint64 kWholeEverySecs = 300;

// SQLite's result codes (the low byte of an extended code).
enum SqliteCode { Busy = 5, Locked = 6, ReadOnly = 8, IoErr = 10, Corrupt = 11, Full = 13, CantOpen = 14, NotADb = 26 };

// Packs an hour (or a day) and an object id into one key: hour 10 and object 3 give 10 ×
// 16,777,216 + 3 = 167,772,163, and key >> 24 and key & kObjectMask take it apart again. The id
// must stay below 2^24.
qint64 hourKey(qint64 hour, int object)
{
    return (hour << kObjectBits) | object;
}

// Reduces SQLite's extended code to the primary code the SqliteCode cases name, e.g. 266, an I/O
// error on a read, & 0xff = 10 = IoErr. Returns -1 when the driver gave no number, which falls to
// the default case of handleError.
int errorCode(const QSqlError &e)
{
    bool ok = false;
    const int code = e.nativeErrorCode().toInt(&ok);
    return ok ? code & 0xff : -1;
}

// Prefers the driver's text and falls back to Qt's. The result is never empty, because it is put
// into the messages of open and handleError.
QString errorText(const QSqlError &e)
{
    const QString text = e.databaseText().isEmpty() ? e.text() : e.databaseText();
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

// These two convert between the epoch seconds used in every table and Availability's wall seconds,
// in which figures takes its window and returns its stretches.
qint64 wallOf(qint64 utc)
{
    return Availability::wallSeconds(QDateTime::fromSecsSinceEpoch(utc));
}

qint64 utcOf(qint64 wall)
{
    return Availability::fromWallSeconds(wall).toSecsSinceEpoch();
}

// Reads four bytes as one big-endian number, the byte order of SQLite's file header.
quint32 bigEndian32(const uchar *p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

// Checks the file's header without SQLite: the magic text, a page size, and
// (when no write-ahead log holds newer pages) that the file is as long as
// its header says. False with the reason when it is not a database or was
// cut short.
bool headerLooksSound(const QString &path, QString *why)
{
    // A missing or empty file passes: SQLite creates it, and there is nothing to check yet.
    QFile f(path);
    if (!f.exists() || f.size() == 0)
        return true;
    if (!f.open(QIODevice::ReadOnly))
        return true; // SQLite says why
    // A file shorter than the 100-byte header, or one without the magic text, is not a database;
    // *why is filled only on failure.
    const QByteArray head = f.read(100);
    if (head.size() < 100 || !head.startsWith(QByteArrayLiteral("SQLite format 3\0"))) {
        *why = QStringLiteral("it is not a database");
        return false;
    }
    const uchar *p = reinterpret_cast<const uchar *>(head.constData());
    // The page size is two big-endian bytes at offset 16, where 1 stands for 65536. It must be a
    // power of two of at least 512: 4096 passes (4096 & 4095 == 0) and 1000 fails.
    const int raw = p[16] << 8 | p[17];
    const qint64 pageSize = raw == 1 ? 65536 : raw;
    if (pageSize < 512 || (pageSize & (pageSize - 1))) {
        *why = QStringLiteral("its header is damaged");
        return false;
    }
    const QFileInfo wal(path + QStringLiteral("-wal"));
    // The page count at offset 28 is valid only when the change counter at offset 24 equals the
    // version-valid-for number at offset 92. For example, 10 pages of 4096 bytes need 40,960
    // bytes, and a shorter file was cut short. A non-empty write-ahead log may hold pages the file
    // lacks, so the check is skipped in that case.
    const bool sizeValid = bigEndian32(p + 24) == bigEndian32(p + 92);
    if (sizeValid && (!wal.exists() || wal.size() == 0) && qint64(bigEndian32(p + 28)) * pageSize > f.size()) {
        *why = QStringLiteral("it was cut short");
        return false;
    }
    return true;
}

// Adds a later summary b of the same object and hour to an earlier one a, as happens when a late
// result is folded after its hour was already folded. Counts and sums add, and min and max come
// from both sides only when both had response times. Median and 95th percentile cannot be merged
// from summaries, so they are taken from the side with more response times and clamped into the
// new range, the percentile to at least the median.
HourSummary combine(const HourSummary &a, const HourSummary &b)
{
    HourSummary s;
    s.tests = a.tests + b.tests;
    s.failures = a.failures + b.failures;
    s.downs = a.downs + b.downs;
    s.responded = a.responded + b.responded;
    // On a tie, a is taken.
    const HourSummary &more = a.responded >= b.responded ? a : b;
    if (a.responded > 0 && b.responded > 0) {
        s.minMs = std::min(a.minMs, b.minMs);
        s.maxMs = std::max(a.maxMs, b.maxMs);
    } else {
        s.minMs = more.minMs;
        s.maxMs = more.maxMs;
    }
    // For example, a median of 40 ms with a combined minimum of 50 ms becomes 50 ms.
    s.medianMs = std::clamp(more.medianMs, s.minMs, s.maxMs);
    s.p95Ms = std::clamp(std::max(more.p95Ms, s.medianMs), s.medianMs, s.maxMs);
    s.sumMs = a.sumMs + b.sumMs;
    s.echoesSent = a.echoesSent + b.echoesSent;
    s.echoesAnswered = a.echoesAnswered + b.echoesAnswered;
    // Seconds are capped to the hour, OK seconds first: 3000 + 900 OK seconds give 3600 and leave
    // 0 failing seconds.
    s.okSeconds = std::min(3600, a.okSeconds + b.okSeconds);
    s.failSeconds = std::min(3600 - s.okSeconds, a.failSeconds + b.failSeconds);
    // The start comes from a and the end from b, so a must be the earlier summary.
    s.startsFailing = a.startsFailing;
    s.endsFailing = b.endsFailing;
    return s;
}

// The stretches of a folded hour: its failing time at the start or the end
// as its first and last results were, its OK time beside, no data for the
// rest.
void appendHour(std::vector<Availability::Stretch> &out, qint64 start, const HourSummary &s)
{
    using Availability::State;
    // Failing stretches carry the counts, e.g. "3 of 60 tests failed".
    const QString failText = QStringLiteral("%1 of %2 tests failed").arg(s.failures).arg(s.tests);
    const QString ok = QStringLiteral("OK");
    qint64 at = start;
    // A stretch is appended only when it has length, but at always advances, so the stretches lie
    // end to end from start.
    auto put = [&](qint64 length, State state, const QString &text) {
        if (length > 0)
            Availability::appendStretch(out, {at, at + length, state, text});
        at += length;
    };
    const qint64 fail = s.failSeconds;
    // When both ends fail and there is OK time, the failing seconds are split around the OK
    // stretch: 301 failing seconds give 150 before and 151 after.
    if (s.startsFailing && s.endsFailing && s.okSeconds > 0) {
        put(fail / 2, State::Failing, failText);
        put(s.okSeconds, State::Ok, ok);
        put(fail - fail / 2, State::Failing, failText);
    } else if (s.startsFailing) {
        put(fail, State::Failing, failText);
        put(s.okSeconds, State::Ok, ok);
    } else if (s.endsFailing) {
        put(s.okSeconds, State::Ok, ok);
        put(fail, State::Failing, failText);
    } else {
        // When neither end fails, the failing time goes between the two halves of the OK time.
        put(s.okSeconds / 2, State::Ok, ok);
        put(fail, State::Failing, failText);
        put(s.okSeconds - s.okSeconds / 2, State::Ok, ok);
    }
    // Whatever the OK and failing seconds leave of the hour becomes no data; if their sum is the
    // full 3600 seconds, nothing is appended.
    put(3600 - (at - start), State::NoData, QStringLiteral("No data"));
}

} // namespace

// Only keeps the path and the connection name; nothing is opened until open or write is called.
HistoryDatabase::HistoryDatabase(const QString &path, const QString &connectionName)
    : m_path(path), m_connection(connectionName)
{
}

// Closes the connection here unless another thread opened it and still holds it.
HistoryDatabase::~HistoryDatabase()
{
    if (m_owner && m_owner != QThread::currentThread() && QSqlDatabase::contains(m_connection)) {
        // Its thread is still inside SQLite (a lock held elsewhere at the
        // end): a connection is only ever touched by its own thread, so it
        // is left to the end of the process.
        resetStatements(true);
        return;
    }
    closeConnection();
}

// Reports a message once per key. The key stays in m_told, so repeats are silent until clearTold,
// which callers run once the trouble is over. Without a message callback the key is still noted.
void HistoryDatabase::tell(const QString &key, const QString &message)
{
    if (m_told.contains(key))
        return;
    m_told.insert(key);
    if (m_message)
        m_message(message);
}

void HistoryDatabase::clearTold(const QString &key)
{
    m_told.remove(key);
}

// Runs one statement on the open connection; database() with open = false does not try to open a
// closed one. Its callers ignore the result.
bool HistoryDatabase::exec(const QString &sql)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    return q.exec(sql);
}

// Drops every prepared statement. With leak, the pointers are released and the queries never
// destroyed, so no query is touched from a thread other than the connection's; otherwise they are
// destroyed here.
void HistoryDatabase::resetStatements(bool leak)
{
    for (std::unique_ptr<QSqlQuery> *q : {&m_putBlock, &m_getBlock, &m_getDay, &m_putDay, &m_putObject, &m_putLabel,
                                          &m_putText, &m_touchText, &m_putPending, &m_clearPending}) {
        if (leak)
            (void)q->release();
        else
            q->reset();
    }
}

// The statements go first, so that none still uses the connection when it is removed.
void HistoryDatabase::closeConnection()
{
    resetStatements(false);
    if (QSqlDatabase::contains(m_connection)) {
        {
            QSqlDatabase db = QSqlDatabase::database(m_connection, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_connection);
    }
    // With m_open false, write and the reads fall back to memory, and the next write tries open
    // again.
    m_open = false;
}

// Creates every table except pending in one transaction, so a failure leaves no half-made schema.
// meta gets the schema version and a clean flag, which openFile sets to '0' right after.
bool HistoryDatabase::createSchema()
{
    static const char *const statements[] = {
        "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT)",
        "CREATE TABLE objects(id INTEGER PRIMARY KEY, uuid BLOB NOT NULL UNIQUE, name TEXT, method TEXT, "
        "first INTEGER, last INTEGER)",
        "CREATE TABLE labels(object INTEGER, host TEXT, method TEXT, PRIMARY KEY(object, host, method)) "
        "WITHOUT ROWID",
        "CREATE TABLE texts(id INTEGER PRIMARY KEY, text TEXT NOT NULL UNIQUE, last_hour INTEGER)",
        "CREATE TABLE raw(key INTEGER PRIMARY KEY, data BLOB NOT NULL)",
        "CREATE TABLE hours(key INTEGER PRIMARY KEY, data BLOB NOT NULL)",
        "CREATE TABLE events(id INTEGER PRIMARY KEY, object INTEGER, time INTEGER, status TEXT, cause TEXT, "
        "details TEXT)",
        "CREATE INDEX events_object ON events(object, time)",
        "CREATE TABLE gaps(id INTEGER PRIMARY KEY, start INTEGER, end INTEGER, reason TEXT)",
    };
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.transaction())
        return false;
    QSqlQuery q(db);
    for (const char *sql : statements)
        if (!q.exec(QString::fromLatin1(sql)))
            return db.rollback(), false;
    // The schema number stored here is what openFile checks on every later open.
    if (!q.exec(QStringLiteral("INSERT INTO meta VALUES('schema', '%1'), ('clean', '1')").arg(kSchemaVersion)))
        return db.rollback(), false;
    return db.commit();
}

// Opens the file on this object's connection and leaves it ready: statements prepared, maps
// loaded, clean flag set to '0'. On failure, *problem says why, *damaged marks a file that is not
// a sound history database, and *readOnly marks one that cannot be written; open moves such files
// aside. nowSecs is unused.
bool HistoryDatabase::openFile(qint64 nowSecs, QString *problem, bool *damaged, bool *readOnly)
{
    Q_UNUSED(nowSecs);
    *damaged = *readOnly = false;
    // A connection left from an earlier try is dropped first, so the name is free for addDatabase.
    closeConnection();
    // Creates the file's folder if it is missing; a failure here shows up when SQLite opens the
    // file.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    if (!headerLooksSound(m_path, problem)) {
        *damaged = true;
        return false;
    }
    // Only a file that held data before can be called damaged when SQLite refuses it; a new file
    // that cannot be opened is not.
    const bool existed = QFileInfo(m_path).exists() && QFileInfo(m_path).size() > 0;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    // The opening thread owns the connection, and the destructor checks this.
    m_owner = QThread::currentThread();
    db.setDatabaseName(m_path);
    // SQLite waits up to a second for another program's lock before a statement fails with Busy.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=1000"));
    if (!db.open()) {
        *problem = errorText(db.lastError());
        const int code = errorCode(db.lastError());
        *damaged = existed && (code == Corrupt || code == NotADb);
        return false;
    }
    QSqlQuery q(db);
    // Maps an error to the out flags: Corrupt and NotADb mean damaged, ReadOnly and CantOpen mean
    // unwritable, and Busy and Locked get a text of their own. It always returns false, so callers
    // can write return fail(...).
    auto fail = [&](const QSqlError &e) {
        *problem = errorText(e);
        const int code = errorCode(e);
        *damaged = code == Corrupt || code == NotADb;
        *readOnly = code == ReadOnly || code == CantOpen;
        if (code == Busy || code == Locked)
            *problem = QStringLiteral("it is locked by another program");
        return false;
    };
    // No table at all means a new or empty file, which gets the schema; a file with tables must
    // first be proven to be ours.
    if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !q.next())
        return fail(q.lastError());
    const int tables = q.value(0).toInt();
    // finish ends the read, so it holds no lock while the later statements run.
    q.finish();
    // Nothing is changed in a file before it is known to be ours.
    if (tables > 0) {
        // A file with tables but no meta table, or one SQLite finds damaged, counts as damaged;
        // open may then move it aside instead of changing it.
        if (!q.exec(QStringLiteral("SELECT value FROM meta WHERE key = 'schema'"))) {
            if (errorCode(q.lastError()) == Corrupt || errorCode(q.lastError()) == NotADb ||
                q.lastError().databaseText().contains(QLatin1String("no such table")))
                return *damaged = true, *problem = QStringLiteral("it is not a history database"), false;
            return fail(q.lastError());
        }
        // A missing schema row counts the same as another version.
        if (!q.next() || q.value(0).toInt() != kSchemaVersion)
            return *damaged = true, *problem = QStringLiteral("it is not a history database of this version"), false;
        if (!q.exec(QStringLiteral("SELECT value FROM meta WHERE key = 'clean'")))
            return fail(q.lastError());
        // Only close writes '1', and every open writes '0' below, so a run that ended any other
        // way leaves '0'.
        const bool clean = q.next() && q.value(0).toString() == QLatin1String("1");
        q.finish();
        if (!clean) {
            // The last run ended without closing the file: check it whole.
            if (!q.exec(QStringLiteral("PRAGMA quick_check")))
                return fail(q.lastError());
            // The first row of quick_check is "ok" for a sound file; otherwise it is the first
            // problem found, which goes into the message.
            const QString verdict = q.next() ? q.value(0).toString() : QString();
            q.finish();
            if (verdict != QLatin1String("ok"))
                return *damaged = true, *problem = QStringLiteral("it is damaged (%1)").arg(verdict), false;
        }
    } else if (!q.exec(QStringLiteral("PRAGMA auto_vacuum = INCREMENTAL"))) {
        // Set before the first table exists, so that freed pages can be
        // given back to the file system.
        return fail(q.lastError());
    }
    if (!q.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || !q.next())
        return fail(q.lastError());
    if (q.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
        // WAL cannot be set on a file that cannot be written.
        *problem = QStringLiteral("it cannot be written");
        *readOnly = true;
        return false;
    }
    q.finish();
    // Failure is not checked; the file still works with SQLite's default setting.
    q.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    if (tables == 0 && !createSchema())
        return fail(db.lastError());
    // pending is created here rather than in createSchema, so every file opened has it.
    if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS pending(id INTEGER PRIMARY KEY, data BLOB NOT NULL)")))
        return fail(q.lastError());
    // From here on the file counts as not closed until close writes '1'.
    if (!q.exec(QStringLiteral("UPDATE meta SET value = '0' WHERE key = 'clean'")))
        return fail(q.lastError());
    if (q.exec(QStringLiteral("PRAGMA page_size")) && q.next())
        m_pageSize = std::max(512, q.value(0).toInt());
    setSizeCap(m_cap);
    // The statements used on every write and read are prepared once per connection;
    // resetStatements drops them when the connection closes.
    m_putBlock = std::make_unique<QSqlQuery>(db);
    m_putBlock->prepare(QStringLiteral("INSERT OR REPLACE INTO raw(key, data) VALUES(?, ?)"));
    m_getBlock = std::make_unique<QSqlQuery>(db);
    m_getBlock->prepare(QStringLiteral("SELECT data FROM raw WHERE key = ?"));
    m_getDay = std::make_unique<QSqlQuery>(db);
    m_getDay->prepare(QStringLiteral("SELECT data FROM hours WHERE key = ?"));
    m_putDay = std::make_unique<QSqlQuery>(db);
    m_putDay->prepare(QStringLiteral("INSERT OR REPLACE INTO hours(key, data) VALUES(?, ?)"));
    auto prepared = [&db](const char *sql) {
        auto query = std::make_unique<QSqlQuery>(db);
        query->prepare(QString::fromLatin1(sql));
        return query;
    };
    m_putObject = prepared("INSERT OR REPLACE INTO objects(id, uuid, name, method, first, last) VALUES(?, ?, ?, ?, ?, ?)");
    m_putLabel = prepared("INSERT OR IGNORE INTO labels(object, host, method) VALUES(?, ?, ?)");
    m_putText = prepared("INSERT OR REPLACE INTO texts(id, text, last_hour) VALUES(?, ?, ?)");
    m_touchText = prepared("UPDATE texts SET last_hour = ? WHERE id = ?");
    m_putPending = prepared("INSERT INTO pending(data) VALUES(?)");
    m_clearPending = prepared("DELETE FROM pending");
    // Set before loadTables. If loadTables fails, the connection is closed again and its last
    // error becomes the failure of the open.
    m_open = true;
    if (!loadTables()) {
        const QSqlError e = QSqlDatabase::database(m_connection, false).lastError();
        closeConnection();
        return fail(e);
    }
    return true;
}

// Fills the object, label and text maps from the file, notes the newest stored raw hour and reads
// the pending rows. It then joins in whatever memory held before the open, renumbered to the
// file's ids, and marks all of it for the next write, which will be whole.
bool HistoryDatabase::loadTables()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    q.setForwardOnly(true);

    // What memory held before (results recorded while no file could be
    // written) is renumbered onto the file's objects and texts.
    std::unordered_map<int, ObjectState> oldObjects;
    // Memory's maps move out of the members: their ids belong to no file and are mapped onto the
    // file's ids below.
    oldObjects.swap(m_objects);
    std::unordered_map<quint32, TextState> oldTexts;
    oldTexts.swap(m_texts);
    m_objectIds.clear();
    m_textIds.clear();
    m_maxObjectId = 0;
    m_maxTextId = 0;

    if (!q.exec(QStringLiteral("SELECT id, uuid, name, method, first, last FROM objects")))
        return false;
    while (q.next()) {
        const int id = q.value(0).toInt();
        ObjectState o;
        o.uuid = QUuid::fromRfc4122(q.value(1).toByteArray());
        o.name = q.value(2).toString();
        o.method = q.value(3).toString();
        o.first = q.value(4).toLongLong();
        o.last = q.value(5).toLongLong();
        o.saved = true;
        // The file's own ids are kept, and the largest is tracked, so new objects and texts are
        // numbered after them.
        m_objectIds.insert(o.uuid, id);
        m_objects.emplace(id, std::move(o));
        m_maxObjectId = std::max(m_maxObjectId, id);
    }
    if (!q.exec(QStringLiteral("SELECT object, host, method FROM labels")))
        return false;
    while (q.next()) {
        // Labels of an object missing from the objects table are skipped.
        auto it = m_objects.find(q.value(0).toInt());
        if (it != m_objects.end())
            it->second.labels.insert({q.value(1).toString(), q.value(2).toString()});
    }
    if (!q.exec(QStringLiteral("SELECT id, text, last_hour FROM texts")))
        return false;
    while (q.next()) {
        const quint32 id = q.value(0).toUInt();
        TextState t;
        t.text = q.value(1).toString();
        t.lastHour = q.value(2).toLongLong();
        t.saved = true;
        m_textIds.insert(t.text, id);
        m_texts.emplace(id, std::move(t));
        m_maxTextId = std::max(m_maxTextId, id);
    }
    if (!q.exec(QStringLiteral("SELECT max(key) FROM raw")) || !q.next())
        return false;
    // Raw keys sort by hour first, so the largest key gives the newest stored hour (167,772,163 >>
    // 24 = 10), or -1 when raw is empty. Blocks of later hours have no stored row to merge with.
    m_maxStoredHour = q.value(0).isNull() ? -1 : (q.value(0).toLongLong() >> kObjectBits);
    q.finish();
    std::map<qint64, std::vector<Entry>> pending;
    if (!readPending(&pending))
        return false;

    // With nothing in memory and nothing pending, the maps as read are complete; m_blocks is empty
    // here, so no block still carries old ids.
    if (oldObjects.empty() && m_blocks.empty() && pending.empty())
        return true;
    std::unordered_map<int, int> objectMap;
    for (auto &[oldId, o] : oldObjects) {
        // An object the file knows keeps the file's id; one it does not know gets the next free id
        // after the file's largest.
        int id = objectId(o.uuid);
        if (id == 0) {
            id = ++m_maxObjectId;
            ObjectState fresh;
            fresh.uuid = o.uuid;
            m_objectIds.insert(o.uuid, id);
            m_objects.emplace(id, std::move(fresh));
        }
        ObjectState &n = m_objects[id];
        n.name = o.name;
        n.method = o.method;
        // first == 0 stands for not yet set, so the smaller non-zero time wins.
        n.first = n.first == 0 ? o.first : std::min(n.first, o.first);
        n.last = std::max(n.last, o.last);
        n.dirty = true;
        // Labels the file lacks are queued as new, so the object's next write inserts them.
        for (const auto &label : o.labels)
            if (n.labels.insert(label).second)
                n.newLabels.push_back(label);
        objectMap[oldId] = id;
    }
    std::unordered_map<quint32, quint32> textMap;
    // The empty text stays 0 in every numbering.
    textMap[0] = 0;
    for (auto &[oldId, t] : oldTexts) {
        // Texts match by their text, so a text that memory numbered separately lands on the file's
        // id.
        quint32 id = m_textIds.value(t.text, 0);
        if (id == 0) {
            id = ++m_maxTextId;
            TextState fresh;
            fresh.text = t.text;
            m_textIds.insert(t.text, id);
            m_texts.emplace(id, std::move(fresh));
        }
        TextState &n = m_texts[id];
        n.lastHour = std::max(n.lastHour, t.lastHour);
        n.dirty = true;
        textMap[oldId] = id;
    }
    std::map<qint64, Block> blocks;
    // The file's pending results go before what memory held: they were
    // recorded by the run before this one.
    for (const auto &[key, list] : pending) {
        // readPending kept only keys whose object the file has, so this id is the file's.
        const int id = int(key & kObjectMask);
        ObjectState &o = m_objects[id];
        Block &b = blocks[key];
        for (const Entry &e : list) {
            // The result's time in epoch seconds: hour 10 with offset 125 gives 36,125. The
            // object's first and last times widen to include it.
            const qint64 t = (key >> kObjectBits) * 3600 + e.offset;
            if (t < o.first || t > o.last) {
                o.first = o.first == 0 ? t : std::min(o.first, t);
                o.last = std::max(o.last, t);
                o.dirty = true;
            }
            if (e.cause != 0) {
                // readPending set unknown causes to 0, so this text exists. Its last hour is
                // raised for the text pruning in maintain.
                TextState &text = m_texts[e.cause];
                if ((key >> kObjectBits) > text.lastHour) {
                    text.lastHour = key >> kObjectBits;
                    text.dirty = true;
                }
            }
            b.encoder.append(e);
        }
        b.dirty = true;
    }
    std::vector<Entry> entries;
    // Memory's blocks carry memory's object ids, so each goes under its remapped key, after the
    // pending results of that key. A block of an unmapped object, or one that cannot be decoded,
    // is left out.
    for (auto &[key, block] : m_blocks) {
        const auto obj = objectMap.find(int(key & kObjectMask));
        if (obj == objectMap.end() || !decodeBlock(block.encoder.bytes(), &entries))
            continue;
        Block &b = blocks[hourKey(key >> kObjectBits, obj->second)];
        for (Entry e : entries) {
            // Causes are renumbered too; one with no mapping becomes 0.
            e.cause = textMap.count(e.cause) ? textMap[e.cause] : 0;
            b.encoder.append(e);
        }
        b.dirty = true;
    }
    m_blocks.swap(blocks);
    // Each object's open block is recomputed as its latest key now in memory, or -1 when it has
    // none.
    for (auto &[id, o] : m_objects)
        o.openKey = -1;
    for (auto &[key, block] : m_blocks) {
        ObjectState &o = m_objects[int(key & kObjectMask)];
        o.openKey = std::max(o.openKey, key);
    }
    m_dirtyBlocks.clear();
    m_dirtyObjects.clear();
    m_dirtyTexts.clear();
    m_staleObjects.clear();
    // Memory's results are in the blocks now, numbered as the file numbers
    // them; the blocks are written whole next, which empties the pending
    // table too.
    m_journal.clear();
    m_wholeDue = true;
    // The dirty lists are rebuilt from the flags, so each id appears once.
    for (auto &[key, b] : m_blocks)
        m_dirtyBlocks.push_back(key);
    for (auto &[id, o] : m_objects)
        if (o.dirty)
            m_dirtyObjects.push_back(id);
    for (auto &[id, t] : m_texts)
        if (t.dirty)
            m_dirtyTexts.push_back(id);
    return true;
}

// Collects the file's pending results by key, in recording order (rows by id, entries within a row
// in packed order), and counts them in m_pendingResults.
bool HistoryDatabase::readPending(std::map<qint64, std::vector<Entry>> *byKey)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT data FROM pending ORDER BY id")))
        return false;
    std::vector<KeyedEntry> list;
    m_pendingResults = 0;
    while (q.next()) {
        list.clear();
        // A row that cannot be read is passed over, as a damaged block is:
        // nothing made up is added. It still counts, so that the next whole
        // write removes it.
        const bool readable = unpackPending(q.value(0).toByteArray(), &list);
        // For example, a row of 3 results counts 3, and an empty or unreadable row counts 1.
        m_pendingResults += std::max<qint64>(1, qint64(list.size()));
        if (!readable)
            continue;
        for (KeyedEntry &k : list) {
            // Results of objects the file does not list, or of hours past kMaxSeconds, are
            // skipped.
            if (!m_objects.count(int(k.key & kObjectMask)) || (k.key >> kObjectBits) > kMaxSeconds / 3600)
                continue;
            // A cause number missing from the file's texts becomes 0, so no block names a missing
            // text.
            if (k.entry.cause != 0 && !m_texts.count(k.entry.cause))
                k.entry.cause = 0;
            (*byKey)[k.key].push_back(k.entry);
        }
    }
    return true;
}

// The dirty flag keeps each key on m_dirtyBlocks at most once; the flag and the list are cleared
// together after a write. The three functions below work the same way.
void HistoryDatabase::touchBlock(qint64 key, Block &block)
{
    if (!block.dirty)
        m_dirtyBlocks.push_back(key);
    block.dirty = true;
}

void HistoryDatabase::touchObject(int id, ObjectState &object)
{
    if (!object.dirty)
        m_dirtyObjects.push_back(id);
    object.dirty = true;
}

// Stale marks an object whose only change is its first or last time; its row is written with the
// next whole write instead of right away.
void HistoryDatabase::markStale(int id, ObjectState &object)
{
    if (!object.stale)
        m_staleObjects.push_back(id);
    object.stale = true;
}

void HistoryDatabase::touchText(quint32 id, TextState &text)
{
    if (!text.dirty)
        m_dirtyTexts.push_back(id);
    text.dirty = true;
}

// Returns 0 for an unknown object; ids start at 1.
int HistoryDatabase::objectId(const QUuid &uuid) const
{
    return m_objectIds.value(uuid, 0);
}

// Opens the file unless it is already open or the last failure is under a minute old. A damaged or
// unwritable file is moved aside and a new one tried once. If that also fails, the failure is told
// once and the next try waits sixty seconds.
bool HistoryDatabase::open(qint64 nowSecs)
{
    if (m_open)
        return true;
    if (nowSecs < m_nextOpenTry)
        return false;
    QString problem;
    bool damaged = false, readOnly = false;
    if (openFile(nowSecs, &problem, &damaged, &readOnly)) {
        // After a success, a later failure to open is told again.
        clearTold(QStringLiteral("open"));
        return true;
    }
    // This happens only while moves are left and there is a file to move.
    if ((damaged || readOnly) && m_moves < kMaxMoves && QFileInfo::exists(m_path)) {
        moveAside(problem, readOnly, nowSecs);
        if (openFile(nowSecs, &problem, &damaged, &readOnly)) {
            clearTold(QStringLiteral("open"));
            return true;
        }
    }
    closeConnection();
    // The message gives the problem from the last try.
    tell(QStringLiteral("open"), QStringLiteral("The history cannot be kept in \"%1\": %2. Tests go on; the "
                                                "history is tried again in a minute.")
                                     .arg(QDir::toNativeSeparators(m_path), problem));
    m_nextOpenTry = nowSecs + 60;
    return false;
}

// Renames the file to its path plus .damaged- or .readonly- and the time of nowSecs, adding -2, -3
// and so on until the name is free, so no earlier moved file is overwritten. The log and
// shared-memory files move along under the same name, so the moved file keeps its last changes.
void HistoryDatabase::moveAside(const QString &why, bool readOnly, qint64 nowSecs)
{
    closeConnection();
    // Counted even when the rename below fails.
    ++m_moves;
    const QString stamp = QDateTime::fromSecsSinceEpoch(nowSecs).toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = m_path + (readOnly ? QStringLiteral(".readonly-") : QStringLiteral(".damaged-")) + stamp;
    for (int i = 2; QFileInfo::exists(aside); ++i)
        aside = m_path + (readOnly ? QStringLiteral(".readonly-") : QStringLiteral(".damaged-")) + stamp +
                QLatin1Char('-') + QString::number(i);
    // A file that cannot be renamed stays in place, and the next open meets it again.
    if (!QFile::rename(m_path, aside)) {
        tell(QStringLiteral("move"), QStringLiteral("The history database \"%1\" cannot be used (%2) and cannot be "
                                                    "moved aside; the history is not kept.")
                                         .arg(QDir::toNativeSeparators(m_path), why));
        return;
    }
    for (const char *suffix : {"-wal", "-shm"}) {
        const QString side = m_path + QLatin1String(suffix);
        if (QFileInfo::exists(side))
            QFile::rename(side, aside + QLatin1String(suffix));
    }
    if (m_message)
        m_message(QStringLiteral("The history database \"%1\" could not be used: %2. It was kept as \"%3\" and a "
                                 "new one was started.")
                      .arg(QDir::toNativeSeparators(m_path), why, QDir::toNativeSeparators(aside)));
}

// Used after a new file replaces one moved aside: every object (with all its labels), text and
// block in memory is marked for the next write, which is whole. Texts are inserted rather than
// updated. Blocks count as merged because the new file has no rows to join, and m_maxStoredHour -1
// records the same. Older hours remain in the moved file.
void HistoryDatabase::markAllUnsaved()
{
    m_dirtyBlocks.clear();
    m_dirtyObjects.clear();
    m_dirtyTexts.clear();
    m_staleObjects.clear();
    // Every block goes whole into the new file.
    m_journal.clear();
    m_wholeDue = true;
    for (auto &[id, o] : m_objects) {
        o.saved = false;
        o.dirty = true;
        o.newLabels.assign(o.labels.begin(), o.labels.end());
        m_dirtyObjects.push_back(id);
    }
    for (auto &[id, t] : m_texts) {
        t.saved = false;
        t.dirty = true;
        m_dirtyTexts.push_back(id);
    }
    for (auto &[key, b] : m_blocks) {
        b.dirty = true;
        b.merged = true;
        m_dirtyBlocks.push_back(key);
    }
    m_maxStoredHour = -1;
}

// Writes everything whole and, while the file is open, moves the write-ahead log into it and sets
// the clean flag, so the next open skips the check. Does nothing when no file is open and nothing
// is waiting.
void HistoryDatabase::close(qint64 nowSecs)
{
    if (!m_open && m_unwritten == 0 && m_newEvents.empty() && m_newGaps.empty())
        return;
    m_wholeDue = true;
    write(nowSecs);
    if (m_open) {
        // TRUNCATE also empties the log file.
        exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        exec(QStringLiteral("UPDATE meta SET value = '1' WHERE key = 'clean'"));
    }
    closeConnection();
}

// The cap is at least 1 MiB. For 100 MiB with 4096-byte pages: max_page_count = 10,485,760 × 9 /
// 4096 = 23,040 pages, the log checkpoints at 10,485,760 / 4096 / 2 = 1280 pages clamped to 1000,
// and it is cut back to 4,096,000 bytes. A 1 MiB cap gives 230 pages and a 16-page log. While no
// file is open, only the cap is stored.
void HistoryDatabase::setSizeCap(qint64 bytes)
{
    m_cap = std::max<qint64>(bytes, 1 << 20);
    if (!m_open)
        return;
    // The file may take nine tenths of the cap, the write-ahead log the
    // tenth left: it is emptied into the file at that size.
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.exec(QStringLiteral("PRAGMA max_page_count = %1").arg(m_cap / 10 * 9 / m_pageSize));
    // Half the log's tenth, in pages, kept between 16 and 1000.
    const qint64 walPages = std::clamp<qint64>(m_cap / 10 / m_pageSize / 2, 16, 1000);
    q.exec(QStringLiteral("PRAGMA wal_autocheckpoint = %1").arg(walPages));
    q.exec(QStringLiteral("PRAGMA journal_size_limit = %1").arg(walPages * m_pageSize));
}

// Records one result in memory. The object gets an id (a new one gets the next), its name, method,
// times and labels are updated, the cause becomes a text number, and the entry is appended to its
// hour's block and to the journal. Nothing is written here; write stores it.
void HistoryDatabase::add(const History::Result &r)
{
    // Converts milliseconds to seconds, with negative times as 0 and kMaxSeconds as the top:
    // 7,205,500 ms gives 7205 s, hour 2, offset 5.
    const qint64 t = std::clamp<qint64>(r.timeMs >= 0 ? r.timeMs / 1000 : 0, 0, kMaxSeconds);
    const qint64 hour = t / 3600;
    int id = objectId(r.object);
    if (id == 0) {
        // With every id in use, results of new objects are dropped without a message.
        if (m_maxObjectId >= kObjectMask)
            return;
        id = ++m_maxObjectId;
        m_objectIds.insert(r.object, id);
        ObjectState o;
        o.uuid = r.object;
        o.first = t;
        o.last = t;
        m_objects.emplace(id, std::move(o));
        touchObject(id, m_objects[id]);
    }
    ObjectState &o = m_objects[id];
    // A changed name or method rewrites the object's row at the next write.
    if (o.name != r.name || o.method != r.method) {
        o.name = r.name;
        o.method = r.method;
        touchObject(id, o);
    }
    // When only the time span widened, the row waits for a whole write. A new object starts with
    // first and last at t, so its first result never gets here.
    if (t < o.first || t > o.last) {
        o.first = std::min(o.first, t);
        o.last = std::max(o.last, t);
        markStale(id, o);
    }
    // A label is the pair of log host and method, and both empty means no label. lastLabel
    // remembers the pair seen last, so a steady object skips the set lookup; a pair new to the set
    // is queued for insertion.
    if ((!r.logHost.isEmpty() || !r.method.isEmpty()) &&
        (o.labels.empty() || o.lastLabel.first != r.logHost || o.lastLabel.second != r.method)) {
        const std::pair<QString, QString> label(r.logHost, r.method);
        o.lastLabel = label;
        if (o.labels.insert(label).second) {
            o.newLabels.push_back(label);
            touchObject(id, o);
        }
    }

    Entry e;
    e.offset = qint32(t % 3600);
    e.pass = r.pass;
    e.responseMs = r.responseMs < 0 ? -1 : r.responseMs;
    e.echoesSent = r.echoesSent;
    e.echoesAnswered = r.echoesAnswered;
    if (!r.cause.isEmpty()) {
        // The text is kept with the response time taken out, so causes that differ only in that
        // time share one number.
        const QString text = causeTemplate(r.cause, e.responseMs);
        quint32 cause = m_textIds.value(text, 0);
        if (cause == 0) {
            cause = ++m_maxTextId;
            m_textIds.insert(text, cause);
            m_texts[cause].text = text;
            touchText(cause, m_texts[cause]);
        }
        TextState &ts = m_texts[cause];
        // lastHour is the latest hour in which any result used the text; maintain deletes texts
        // whose last hour is older than every stored raw block.
        if (hour > ts.lastHour) {
            ts.lastHour = hour;
            touchText(cause, ts);
        }
        e.cause = cause;
    }
    const qint64 key = hourKey(hour, id);
    Block &b = m_blocks[key];
    b.encoder.append(e);
    touchBlock(key, b);
    o.openKey = std::max(o.openKey, key);
    // The journal becomes the next pending row, unless the next write is whole.
    m_journal.push_back({key, e});
    // Counts results recorded since the last successful write; dropOldBlocks compares it with
    // kMaxUnwritten.
    ++m_unwritten;
}

void HistoryDatabase::addEvent(const History::Event &event)
{
    if (m_newEvents.size() >= kMaxQueuedEvents)
        m_newEvents.erase(m_newEvents.begin());
    History::StoredEvent e;
    e.object = event.object;
    // Converts milliseconds to seconds and clamps like result times.
    e.time = std::clamp<qint64>(event.timeMs / 1000, 0, kMaxSeconds);
    e.status = event.status;
    e.cause = event.cause;
    // The probe's account is kept to a bound: a page of headers, not a body.
    e.details = event.details.left(16384);
    m_newEvents.push_back(std::move(e));
}

void HistoryDatabase::addGap(const History::Gap &gap)
{
    // An empty or reversed gap is ignored.
    if (gap.to <= gap.from)
        return;
    if (m_newGaps.size() >= kMaxQueuedEvents)
        m_newGaps.erase(m_newGaps.begin());
    History::Gap g = gap;
    g.from = std::clamp<qint64>(g.from, 0, kMaxSeconds);
    g.to = std::clamp<qint64>(g.to, 0, kMaxSeconds);
    m_newGaps.push_back(g);
}

// Makes a block about to be written whole hold the stored results of its key as well, stored ones
// first and then memory's, so the replacing row loses nothing. merged is set first, so a block is
// read from the file at most once. Returns false only when the read fails.
bool HistoryDatabase::mergeStored(qint64 key, Block &block)
{
    block.merged = true;
    // Hours after the newest stored hour have no row to read.
    if ((key >> kObjectBits) > m_maxStoredHour)
        return true;
    m_getBlock->addBindValue(key);
    if (!m_getBlock->exec())
        return false;
    if (!m_getBlock->next())
        return true;
    std::vector<Entry> stored, mine;
    const bool readable = decodeBlock(m_getBlock->value(0).toByteArray(), &stored);
    m_getBlock->finish();
    // A stored block that cannot be read is replaced: its results are lost
    // either way, and the new ones are kept.
    if (!readable || stored.empty() || !decodeBlock(block.encoder.bytes(), &mine))
        return true;
    // The block is re-encoded in order, since a block can only be appended to.
    BlockEncoder joined;
    for (const Entry &e : stored)
        joined.append(e);
    for (const Entry &e : mine)
        joined.append(e);
    block.encoder = std::move(joined);
    return true;
}

// Stores in one transaction the dirty objects and texts, the queued events and gaps, and then
// either the journal as one pending row or, when whole, the dirty blocks whole together with the
// stale objects and an emptied pending table. On failure everything is rolled back and m_failure
// is kept, with memory's flags and lists untouched, so the next call tries the same again.
bool HistoryDatabase::writeChanges(bool whole)
{
    // With nothing to store, returns true without a transaction. Dirty blocks, stale objects and
    // pending rows count only for a whole write.
    if (m_newEvents.empty() && m_newGaps.empty() && m_journal.empty() && m_dirtyObjects.empty() &&
        m_dirtyTexts.empty() && (!whole || (m_dirtyBlocks.empty() && m_staleObjects.empty() && m_pendingResults == 0)))
        return true;
    // Blocks are written in ascending key order, hour first.
    if (whole)
        std::sort(m_dirtyBlocks.begin(), m_dirtyBlocks.end());
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    QSqlError failure;
    auto failed = [&](const QSqlQuery &query) {
        failure = query.lastError();
        return false;
    };
    auto putObject = [&](int id, const ObjectState &o) {
        m_putObject->addBindValue(id);
        m_putObject->addBindValue(o.uuid.toRfc4122());
        m_putObject->addBindValue(o.name);
        m_putObject->addBindValue(o.method);
        m_putObject->addBindValue(o.first);
        m_putObject->addBindValue(o.last);
        if (!m_putObject->exec())
            return failed(*m_putObject);
        for (const auto &[host, method] : o.newLabels) {
            m_putLabel->addBindValue(id);
            m_putLabel->addBindValue(host);
            m_putLabel->addBindValue(method);
            if (!m_putLabel->exec())
                return failed(*m_putLabel);
        }
        return true;
    };
    auto run = [&]() -> bool {
        // IMMEDIATE takes the write lock at the start, so a file locked by another program fails
        // here, after the busy timeout, before anything is written.
        if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
            return failed(q);
        QSqlQuery putEvent(db), putGap(db);
        for (int id : m_dirtyObjects) {
            const auto found = m_objects.find(id);
            if (found != m_objects.end() && !putObject(id, found->second))
                return false;
        }
        if (whole) {
            // Only the first or last time changed: written with the blocks.
            for (int id : m_staleObjects) {
                const auto found = m_objects.find(id);
                // A stale object that is also dirty was already written in the loop above.
                if (found != m_objects.end() && found->second.stale && !found->second.dirty &&
                    !putObject(id, found->second))
                    return false;
            }
        }
        for (quint32 id : m_dirtyTexts) {
            const auto found = m_texts.find(id);
            if (found == m_texts.end())
                continue;
            const TextState &t = found->second;
            // A text already in the file only has its last hour updated; a new one, or any text
            // after markAllUnsaved, is written whole. The bind order follows each of the two
            // statements.
            QSqlQuery &s = t.saved ? *m_touchText : *m_putText;
            if (!t.saved) {
                s.addBindValue(id);
                s.addBindValue(t.text);
                s.addBindValue(t.lastHour);
            } else {
                s.addBindValue(t.lastHour);
                s.addBindValue(id);
            }
            if (!s.exec())
                return failed(s);
        }
        if (whole) {
            for (qint64 key : m_dirtyBlocks) {
                const auto found = m_blocks.find(key);
                if (found == m_blocks.end())
                    continue;
                Block &b = found->second;
                if (!b.merged && !mergeStored(key, b))
                    return failed(*m_getBlock);
                m_putBlock->addBindValue(key);
                m_putBlock->addBindValue(b.encoder.bytes());
                if (!m_putBlock->exec())
                    return failed(*m_putBlock);
            }
            // Every pending result is in the blocks just written.
            if (m_pendingResults > 0 && !m_clearPending->exec())
                return failed(*m_clearPending);
        } else if (!m_journal.empty()) {
            // All results recorded since the last write go into one row.
            m_putPending->addBindValue(packPending(m_journal));
            if (!m_putPending->exec())
                return failed(*m_putPending);
        }
        if (!m_newEvents.empty()) {
            putEvent.prepare(QStringLiteral("INSERT INTO events(object, time, status, cause, details) "
                                            "VALUES(?, ?, ?, ?, ?)"));
            for (const History::StoredEvent &e : m_newEvents) {
                // Events are stored under the object's id; an object this database never numbered
                // gets 0.
                int id = objectId(e.object);
                putEvent.addBindValue(id);
                putEvent.addBindValue(e.time);
                putEvent.addBindValue(e.status);
                putEvent.addBindValue(e.cause);
                putEvent.addBindValue(e.details);
                if (!putEvent.exec())
                    return failed(putEvent);
            }
        }
        if (!m_newGaps.empty()) {
            putGap.prepare(QStringLiteral("INSERT INTO gaps(start, end, reason) VALUES(?, ?, ?)"));
            for (const History::Gap &g : m_newGaps) {
                putGap.addBindValue(g.from);
                putGap.addBindValue(g.to);
                putGap.addBindValue(g.reason);
                if (!putGap.exec())
                    return failed(putGap);
            }
        }
        if (!q.exec(QStringLiteral("COMMIT")))
            return failed(q);
        return true;
    };
    // ROLLBACK undoes whatever part ran; its own failure is not checked.
    if (!run()) {
        q.exec(QStringLiteral("ROLLBACK"));
        m_failure = failure;
        return false;
    }
    for (int id : m_dirtyObjects) {
        const auto found = m_objects.find(id);
        if (found == m_objects.end())
            continue;
        // Its row was written with its times as they are now.
        found->second.dirty = false;
        found->second.stale = false;
        found->second.saved = true;
        found->second.newLabels.clear();
    }
    for (quint32 id : m_dirtyTexts) {
        const auto found = m_texts.find(id);
        if (found != m_texts.end()) {
            found->second.dirty = false;
            found->second.saved = true;
        }
    }
    m_dirtyObjects.clear();
    m_dirtyTexts.clear();
    m_newEvents.clear();
    m_newGaps.clear();
    // Every result recorded so far is now on disk, either in a pending row or in a block.
    m_unwritten = 0;
    if (!whole) {
        // The pending table grew by the journal's size; wholeWriteDue compares this count against
        // its threshold.
        m_pendingResults += qint64(m_journal.size());
        m_journal.clear();
        return true;
    }
    for (int id : m_staleObjects) {
        const auto found = m_objects.find(id);
        if (found != m_objects.end())
            found->second.stale = false;
    }
    m_staleObjects.clear();
    m_journal.clear();
    m_pendingResults = 0;
    m_wholeDue = false;
    // Written: memory keeps only each object's latest block.
    for (qint64 key : m_dirtyBlocks) {
        const auto it = m_blocks.find(key);
        if (it == m_blocks.end())
            continue;
        Block &b = it->second;
        b.dirty = false;
        // The block now equals its stored row, so a later whole write replaces the row without
        // reading it.
        b.merged = true;
        // Stored rows now reach this hour.
        m_maxStoredHour = std::max(m_maxStoredHour, key >> kObjectBits);
        const auto o = m_objects.find(int(key & kObjectMask));
        if (o == m_objects.end() || o->second.openKey != key) {
            // Each dropped block adds its size plus 12 bytes per row, and its result count, to the
            // totals from which projectedYearBytes estimates.
            m_blockBytes += b.encoder.bytes().size() + 12;
            m_blockResults += b.encoder.count();
            m_blocks.erase(it);
        }
    }
    m_dirtyBlocks.clear();
    return true;
}

// A whole write is due when one was requested (open, close, a new file), none has happened yet,
// the clock went back, five minutes have passed, or pending results reach 16 per dirty block: 3
// dirty blocks with 40 pending and 10 journalled results make 50 ≥ 48. With no dirty block the
// last test is 0 ≥ 0, so the write is whole.
bool HistoryDatabase::wholeWriteDue(qint64 nowSecs) const
{
    return m_wholeDue || m_lastWhole < 0 || nowSecs < m_lastWhole || nowSecs - m_lastWhole >= kWholeEverySecs ||
           m_pendingResults + qint64(m_journal.size()) >= kPendingPerBlock * qint64(m_dirtyBlocks.size());
}

// Folding reads the stored blocks: those of the hour that changed since
// they were last written whole are written first.
bool HistoryDatabase::writeWholeUpTo(qint64 hour)
{
    // One dirty block at or before the hour is enough to trigger a whole write, which stores every
    // dirty block, later ones included.
    for (qint64 key : m_dirtyBlocks) {
        if ((key >> kObjectBits) <= hour) {
            return writeChanges(true);
        }
    }
    return true;
}

// Stores what was recorded since the last call, opening the file first if needed. When nothing can
// be written, memory is trimmed to kMaxUnwritten results and false is returned. On success the
// rate is noted and old clean blocks are released once an hour. maintain runs at most once a
// minute, immediately after the clock went back, or whenever both the files on disk and the pages
// in use exceed 80% of the cap.
bool HistoryDatabase::write(qint64 nowSecs)
{
    // Taken before writing, because writing resets m_unwritten.
    const qint64 added = m_unwritten;
    if (!m_open && !open(nowSecs)) {
        dropOldBlocks();
        return false;
    }
    const bool whole = wholeWriteDue(nowSecs);
    if (!writeChanges(whole)) {
        handleError(errorCode(m_failure), errorText(m_failure), nowSecs);
        dropOldBlocks();
        return false;
    }
    if (whole)
        m_lastWhole = nowSecs;
    // A successful write ends these troubles, so their next occurrence is told again.
    for (const char *key : {"full", "locked", "write"})
        clearTold(QLatin1String(key));
    // Results per write, kept for the last ten minutes but never fewer than two samples;
    // projectedYearBytes derives the rate from them.
    m_rate.emplace_back(nowSecs, added);
    while (m_rate.size() > 2 && m_rate.front().first < nowSecs - 600)
        m_rate.erase(m_rate.begin());
    // Blocks of hours gone by (objects no longer tested, or moved on to a
    // new hour) are let go, once an hour.
    const bool sweep = nowSecs / 3600 != m_lastSweepHour;
    m_lastSweepHour = nowSecs / 3600;
    for (auto it = sweep ? m_blocks.begin() : m_blocks.end(); it != m_blocks.end();) {
        const qint64 hour = it->first >> kObjectBits;
        ObjectState &o = m_objects[int(it->first & kObjectMask)];
        // A clean block is released unless it is its object's open block from the last two hours:
        // at hour 100, an open block of hour 97 is released and one of hour 98 stays. Dirty blocks
        // stay until written.
        if (!it->second.dirty && (hour < nowSecs / 3600 - 2 || o.openKey != it->first)) {
            if (o.openKey == it->first)
                o.openKey = -1;
            it = m_blocks.erase(it);
        } else {
            ++it;
        }
    }
    // The file and its log hold at least the pages in use: the pages are
    // counted only when they could be near the cap.
    if (m_lastMaintain < 0 || nowSecs - m_lastMaintain >= 60 || nowSecs < m_lastMaintain ||
        (sizeBytes() > m_cap / 10 * 8 && usedBytes() > m_cap / 10 * 8))
        maintain(nowSecs);
    return true;
}

// Handles a failed write by its SQLite code and always returns false. The unwritten results stay
// in memory.
bool HistoryDatabase::handleError(int code, const QString &text, qint64 nowSecs)
{
    switch (code) {
    case Corrupt:
    case NotADb:
        // A damaged file is moved aside, and on the new file everything in memory is marked for
        // writing. With no moves left the connection is closed, and the next write tries open
        // again.
        if (m_moves < kMaxMoves) {
            moveAside(QStringLiteral("it is damaged (%1)").arg(text), false, nowSecs);
            if (open(nowSecs))
                markAllUnsaved();
        } else {
            closeConnection();
        }
        return false;
    case ReadOnly:
        if (m_moves < kMaxMoves) {
            moveAside(QStringLiteral("it cannot be written (%1)").arg(text), true, nowSecs);
            if (open(nowSecs))
                markAllUnsaved();
        }
        return false;
    case Full:
        // SQLite also reports Full when max_page_count is reached. With three quarters of the cap
        // in use, the cap is treated as what is full, and old data is removed instead of reporting
        // a full disk.
        if (usedBytes() >= m_cap / 100 * 75) {
            enforceCap(nowSecs);
            return false;
        }
        tell(QStringLiteral("full"), QStringLiteral("The disk of the history database \"%1\" is full; the results "
                                                    "are kept in memory until there is room.")
                                         .arg(QDir::toNativeSeparators(m_path)));
        return false;
    case Busy:
    case Locked:
        tell(QStringLiteral("locked"), QStringLiteral("The history database \"%1\" is locked by another program; "
                                                      "the results are kept in memory until it is free.")
                                           .arg(QDir::toNativeSeparators(m_path)));
        return false;
    default:
        tell(QStringLiteral("write"), QStringLiteral("The history cannot be written to \"%1\": %2; the results are "
                                                     "kept in memory and tried again.")
                                          .arg(QDir::toNativeSeparators(m_path), text));
        return false;
    }
}

// While more than kMaxUnwritten results wait to be written, whole blocks are dropped, oldest hour
// first, and the loss is told once. Runs only after a write or an open has failed.
void HistoryDatabase::dropOldBlocks()
{
    qint64 lost = 0;
    std::set<qint64> dropped;
    while (m_unwritten > kMaxUnwritten && !m_blocks.empty()) {
        // The oldest hour goes first.
        auto oldest = std::min_element(m_blocks.begin(), m_blocks.end(), [](const auto &a, const auto &b) {
            return (a.first >> kObjectBits) < (b.first >> kObjectBits);
        });
        // A dirty block's pending results go too: the next whole write
        // empties the pending table.
        const int n = oldest->second.dirty ? oldest->second.encoder.count() : 0;
        // A clean block's results are on disk, so dropping it loses nothing and leaves m_unwritten
        // unchanged.
        lost += n;
        m_unwritten = std::max<qint64>(0, m_unwritten - n);
        dropped.insert(oldest->first);
        auto o = m_objects.find(int(oldest->first & kObjectMask));
        // The object then has no open block; its next result starts one.
        if (o != m_objects.end() && o->second.openKey == oldest->first)
            o->second.openKey = -1;
        m_blocks.erase(oldest);
    }
    if (!dropped.empty())
        std::erase_if(m_journal, [&dropped](const KeyedEntry &k) { return dropped.count(k.key) > 0; });
    if (lost > 0)
        tell(QStringLiteral("lost"), QStringLiteral("The history could not be written for a long time: %1 results "
                                                    "were dropped.")
                                         .arg(lost));
}

// Bytes in pages that hold data, all pages minus the free list: (1000 − 200) × 4096 = 3,276,800.
// Deleted rows free pages at once, so this drops after a delete even though the file does not
// shrink. Returns 0 when no file is open.
qint64 HistoryDatabase::usedBytes()
{
    if (!m_open)
        return 0;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    qint64 pages = 0, free = 0;
    if (q.exec(QStringLiteral("PRAGMA page_count")) && q.next())
        pages = q.value(0).toLongLong();
    if (q.exec(QStringLiteral("PRAGMA freelist_count")) && q.next())
        free = q.value(0).toLongLong();
    return (pages - free) * m_pageSize;
}

// The oldest hour that still has raw rows, or -1 when there are none or the query fails.
qint64 HistoryDatabase::minRawHour()
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!q.exec(QStringLiteral("SELECT min(key) FROM raw")) || !q.next() || q.value(0).isNull())
        return -1;
    return q.value(0).toLongLong() >> kObjectBits;
}

// Replaces an hour's raw blocks with hour summaries: each object's results of the hour are
// summarized into slot hour % 24 of its day row, and the hour's raw rows are deleted, all in one
// transaction.
bool HistoryDatabase::foldHour(qint64 hour)
{
    // Dirty blocks of this hour or earlier are written whole first, so the fold reads them.
    if (!writeWholeUpTo(hour))
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.transaction())
        return false;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // The range from hour << 24 up to the next hour's key covers every object's block of the hour.
    q.prepare(QStringLiteral("SELECT key, data FROM raw WHERE key >= ? AND key < ? ORDER BY key"));
    q.addBindValue(hour << kObjectBits);
    q.addBindValue((hour + 1) << kObjectBits);
    if (!q.exec())
        return db.rollback(), false;
    std::vector<std::pair<int, HourSummary>> folded;
    std::vector<Entry> entries;
    std::vector<qint64> times;
    while (q.next()) {
        const int object = int(q.value(0).toLongLong() & kObjectMask);
        // A block that cannot be decoded is skipped and deleted with the others.
        if (!decodeBlock(q.value(1).toByteArray(), &entries) || entries.empty())
            continue;
        times.clear();
        for (const Entry &e : entries)
            times.push_back(e.offset);
        std::sort(times.begin(), times.end());
        // The cover comes from the median step between the sorted offsets: results every 60
        // seconds give coverFor(60).
        folded.emplace_back(object, summarize(entries, coverFor(usualStep(times))));
    }
    q.finish();
    // For example, hour 49 is slot 1 of day 2, and day 2's key holds all 24 hours of the object.
    const int slot = int(hour % 24);
    for (const auto &[object, summary] : folded) {
        const qint64 key = hourKey(hour / 24, object);
        DaySummaries day;
        m_getDay->addBindValue(key);
        if (!m_getDay->exec())
            return db.rollback(), false;
        if (m_getDay->next())
            unpackDay(m_getDay->value(0).toByteArray(), &day);
        m_getDay->finish();
        // A slot already present, from an earlier fold of a late result for this hour, is combined
        // with the new summary, the stored one counting as earlier.
        day.hours[slot] = day.present[slot] ? combine(day.hours[slot], summary) : summary;
        day.present[slot] = true;
        const QByteArray bytes = packDay(day);
        m_putDay->addBindValue(key);
        m_putDay->addBindValue(bytes);
        if (!m_putDay->exec())
            return db.rollback(), false;
        // Bytes per present hour of the row; projectedYearBytes averages this over m_dayHours.
        m_dayBytes += bytes.size() / std::max(1, int(std::count(day.present, day.present + 24, true)));
        ++m_dayHours;
    }
    q.prepare(QStringLiteral("DELETE FROM raw WHERE key >= ? AND key < ?"));
    q.addBindValue(hour << kObjectBits);
    q.addBindValue((hour + 1) << kObjectBits);
    if (!q.exec() || !db.commit())
        return db.rollback(), false;
    // A late result for the hour starts a new block, folded on its own.
    for (auto it = m_blocks.begin(); it != m_blocks.end();) {
        // Clean blocks of folded hours no longer have a row behind them; dirty ones stay until
        // written.
        if ((it->first >> kObjectBits) <= hour && !it->second.dirty)
            it = m_blocks.erase(it);
        else
            ++it;
    }
    return true;
}

// Once pages in use exceed 80% of the cap, frees space down to 70%: first by folding the oldest
// raw hour, as long as it is older than the previous hour, then by deleting the oldest day of
// summaries with its events and gaps. A 100 MiB cap acts above 83,886,080 bytes and stops at
// 73,400,320. If more than 80% remains, this is told once.
void HistoryDatabase::enforceCap(qint64 nowSecs)
{
    const qint64 high = m_cap / 10 * 8, low = m_cap / 10 * 7;
    qint64 used = usedBytes();
    if (used <= high)
        return;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    // The round limit ends the loop if nothing lowers the size.
    for (int round = 0; round < 100000 && used > low; ++round) {
        const qint64 hour = minRawHour();
        // The current and the previous hour are never folded here.
        if (hour >= 0 && hour < nowSecs / 3600 - 1) {
            if (!foldHour(hour))
                break;
        } else {
            if (!q.exec(QStringLiteral("SELECT min(key) FROM hours")) || !q.next() || q.value(0).isNull())
                break;
            const qint64 day = q.value(0).toLongLong() >> kObjectBits;
            q.finish();
            if (!db.transaction())
                break;
            // (day + 1) << 24 is the first key of the next day, so every object's oldest day goes,
            // along with events and gaps before that day's end.
            const bool ok = q.exec(QStringLiteral("DELETE FROM hours WHERE key < %1").arg((day + 1) << kObjectBits)) &&
                            q.exec(QStringLiteral("DELETE FROM events WHERE time < %1").arg((day + 1) * 86400)) &&
                            q.exec(QStringLiteral("DELETE FROM gaps WHERE end < %1").arg((day + 1) * 86400));
            if (!ok || !db.commit()) {
                db.rollback();
                break;
            }
        }
        used = usedBytes();
    }
    if (used > high)
        tell(QStringLiteral("cap"), QStringLiteral("The history's size cap of %1 MB holds less than the last hours' "
                                                   "results; the newest are kept as far as they fit.")
                                        .arg(m_cap / (1024 * 1024)));
    else
        clearTold(QStringLiteral("cap"));
}

void HistoryDatabase::maintain(qint64 nowSecs)
{
    if (!m_open)
        return;
    m_lastMaintain = nowSecs;
    m_activeObjects = 0;
    for (const auto &[id, o] : m_objects)
        if (o.last >= nowSecs - 3600)
            ++m_activeObjects;
    // For example, m_rawDays 7 keeps the last 168 hours raw.
    const qint64 cutoff = nowSecs / 3600 - qint64(m_rawDays) * 24;
    for (int i = 0; i < 48; ++i) {
        const qint64 hour = minRawHour();
        if (hour < 0 || hour >= cutoff || !foldHour(hour))
            break;
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    // Days are counted since the epoch; when the summary period reaches back before it, nothing is
    // deleted.
    const qint64 day = nowSecs / 86400 - m_summaryDays;
    if (day > 0 && db.transaction()) {
        const bool ok = q.exec(QStringLiteral("DELETE FROM hours WHERE key < %1").arg(day << kObjectBits)) &&
                        q.exec(QStringLiteral("DELETE FROM events WHERE time < %1").arg(day * 86400)) &&
                        q.exec(QStringLiteral("DELETE FROM gaps WHERE end < %1").arg(day * 86400));
        if (!ok || !db.commit())
            db.rollback();
    }
    enforceCap(nowSecs);
    // Texts no stored block names any more.
    const qint64 oldest = minRawHour();
    const qint64 keepFrom = oldest < 0 ? std::numeric_limits<qint64>::max() : oldest;
    bool unsavedTexts = false;
    for (const auto &[id, t] : m_texts)
        unsavedTexts = unsavedTexts || !t.saved;
    // A text's last hour is the newest hour that used it, so a text older than the oldest raw hour
    // is named by no stored block; with no raw rows, 2^62 removes them all. The pass is skipped
    // while any text is unsaved, or while memory holds blocks but the file has no raw rows, or the
    // reverse.
    if (!unsavedTexts && m_blocks.empty() == (oldest < 0) &&
        q.exec(QStringLiteral("DELETE FROM texts WHERE last_hour < %1").arg(oldest < 0 ? qint64(1) << 62 : oldest))) {
        // Memory drops the same texts, with keepFrom mirroring the bound used by the delete.
        for (auto it = m_texts.begin(); it != m_texts.end();) {
            if (it->second.lastHour < keepFrom) {
                m_textIds.remove(it->second.text);
                it = m_texts.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Free pages beyond a quarter of the file go back to the file system.
    qint64 pages = 0, free = 0;
    if (q.exec(QStringLiteral("PRAGMA page_count")) && q.next())
        pages = q.value(0).toLongLong();
    if (q.exec(QStringLiteral("PRAGMA freelist_count")) && q.next())
        free = q.value(0).toLongLong();
    q.finish();
    // For example, 1000 pages with 300 free gives 1200 > 1000, so free pages are returned. This
    // relies on the incremental auto-vacuum set when the file was created.
    if (free > 256 && free * 4 > pages)
        q.exec(QStringLiteral("PRAGMA incremental_vacuum"));
    setSizeCap(m_cap);
}

// The bytes the file and its log take on disk, from the file system alone, cheap enough to check
// on every write.
qint64 HistoryDatabase::sizeBytes() const
{
    const QFileInfo db(m_path), wal(m_path + QStringLiteral("-wal"));
    return (db.exists() ? db.size() : 0) + (wal.exists() ? wal.size() : 0);
}

// Estimates the size the history reaches in a year, capped at the size cap. It counts results at
// the current rate over the raw period at the measured bytes per result (else 1.5), plus active
// objects × summary hours at the measured bytes per hour + 2 (else 16), plus 64 KiB. For example,
// 10 results a second over 7 raw days give 9,072,000 bytes, and 100 objects over 8592 summary
// hours give 13,747,200, so 22,884,736 in all.
qint64 HistoryDatabase::projectedYearBytes(qint64 nowSecs) const
{
    // The results written after the first write kept, over the time since.
    qint64 results = 0;
    qint64 since = m_rate.empty() ? nowSecs : m_rate.front().first;
    // The first sample's results came before its timestamp, so only later samples count.
    for (size_t i = 1; i < m_rate.size(); ++i)
        results += m_rate[i].second;
    // Until a minute has passed the rate is not known well enough to tell.
    const double span = double(std::max<qint64>(nowSecs - since, 60));
    const double perSecond = double(results) / span;
    const double bytesPerResult = m_blockResults > 0 ? double(m_blockBytes) / double(m_blockResults) : 1.5;
    const double bytesPerHour = m_dayHours > 0 ? double(m_dayBytes) / double(m_dayHours) + 2 : 16;
    const double rawSeconds = double(std::min(m_rawDays, 365)) * 86400;
    const qint64 active = m_activeObjects;
    // Summary hours cover the part of a year after the raw period, never less than 0.
    const double summaryHours = double(std::max(0, std::min(365, m_summaryDays) - m_rawDays)) * 24;
    const double projected = perSecond * rawSeconds * bytesPerResult + double(active) * summaryHours * bytesPerHour +
                             64 * 1024;
    return std::min<qint64>(qint64(projected), m_cap);
}

// Returns all results of one key: the stored row's first, then memory's. A merged memory block
// already holds the stored ones, so the stored copy is then discarded.
std::vector<Entry> HistoryDatabase::blockEntries(qint64 key)
{
    std::vector<Entry> out, mine;
    const auto it = m_blocks.find(key);
    const bool inMemory = it != m_blocks.end();
    // The row is read only for a key not merged in memory, while a file is open, and for an hour
    // no later than the newest stored one.
    if ((!inMemory || !it->second.merged) && m_open && (key >> kObjectBits) <= m_maxStoredHour) {
        m_getBlock->addBindValue(key);
        if (m_getBlock->exec() && m_getBlock->next())
            decodeBlock(m_getBlock->value(0).toByteArray(), &out);
        m_getBlock->finish();
    }
    if (inMemory && decodeBlock(it->second.encoder.bytes(), &mine)) {
        if (it->second.merged)
            out.clear();
        out.insert(out.end(), mine.begin(), mine.end());
    }
    return out;
}

// Every object known in memory, sorted by first time.
std::vector<History::ObjectInfo> HistoryDatabase::objects()
{
    std::vector<History::ObjectInfo> out;
    out.reserve(m_objects.size());
    for (const auto &[id, o] : m_objects) {
        History::ObjectInfo info;
        info.id = o.uuid;
        info.name = o.name;
        info.method = o.method;
        info.first = o.first;
        info.last = o.last;
        info.labels.assign(o.labels.begin(), o.labels.end());
        out.push_back(std::move(info));
    }
    std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    return out;
}

// One object's results in [from, to), sorted by time, plus the summaries of hours without raw
// results, and the gaps and event times of the window.
History::Series HistoryDatabase::series(const QUuid &object, qint64 from, qint64 to)
{
    History::Series s;
    s.object = object;
    s.from = from;
    s.to = to;
    const int id = objectId(object);
    if (id == 0 || to <= from)
        return s;
    const ObjectState &o = m_objects[id];
    s.name = o.name;
    s.method = o.method;
    // The window shrinks to the object's own span, last included: a last time of 5000 gives an end
    // of 5001.
    const qint64 first = std::max(from, o.first), last = std::min(to, o.last + 1);
    std::set<qint64> rawHours;
    for (qint64 hour = first / 3600; first < last && hour <= (last - 1) / 3600; ++hour) {
        const std::vector<Entry> entries = blockEntries(hourKey(hour, id));
        if (entries.empty())
            continue;
        // Hours with raw results are noted so their summaries are not added as well.
        rawHours.insert(hour);
        for (const Entry &e : entries) {
            const qint64 t = hour * 3600 + e.offset;
            if (t < from || t >= to)
                continue;
            s.points.push_back({t, e.responseMs, e.pass, e.echoesSent, e.echoesAnswered});
        }
    }
    // The sort is stable, so results in the same second keep their order.
    std::stable_sort(s.points.begin(), s.points.end(),
                     [](const History::Point &a, const History::Point &b) { return a.time < b.time; });
    if (m_open) {
        for (qint64 day = first / 86400; first < last && day <= (last - 1) / 86400; ++day) {
            m_getDay->addBindValue(hourKey(day, id));
            DaySummaries d;
            const bool found = m_getDay->exec() && m_getDay->next() && unpackDay(m_getDay->value(0).toByteArray(), &d);
            m_getDay->finish();
            if (!found)
                continue;
            for (int h = 0; h < 24; ++h) {
                const qint64 hour = day * 24 + h;
                // A present hour is added when it overlaps the window and has no raw results.
                if (d.present[h] && hour * 3600 + 3600 > from && hour * 3600 < to && !rawHours.count(hour))
                    s.hours.push_back({hour * 3600, d.hours[h]});
            }
        }
    }
    s.gaps = gaps(from, to);
    for (const History::StoredEvent &e : events(object, from, to))
        s.events.push_back(e.time);
    return s;
}

// Stored events of the object in [from, to) by time, followed by those queued in memory, in queue
// order.
std::vector<History::StoredEvent> HistoryDatabase::events(const QUuid &object, qint64 from, qint64 to)
{
    std::vector<History::StoredEvent> out;
    const int id = objectId(object);
    if (id == 0)
        return out;
    if (m_open) {
        QSqlQuery q(QSqlDatabase::database(m_connection, false));
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("SELECT time, status, cause, details FROM events WHERE object = ? AND time >= ? "
                                 "AND time < ? ORDER BY time"));
        q.addBindValue(id);
        q.addBindValue(from);
        q.addBindValue(to);
        if (q.exec()) {
            while (q.next())
                out.push_back({object, q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString(),
                               q.value(3).toString()});
        }
    }
    for (const History::StoredEvent &e : m_newEvents)
        if (e.object == object && e.time >= from && e.time < to)
            out.push_back(e);
    return out;
}

// Gaps overlapping [from, to): stored ones by start, followed by queued ones.
std::vector<History::Gap> HistoryDatabase::gaps(qint64 from, qint64 to)
{
    std::vector<History::Gap> out;
    if (m_open) {
        QSqlQuery q(QSqlDatabase::database(m_connection, false));
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("SELECT start, end, reason FROM gaps WHERE end > ? AND start < ? ORDER BY start"));
        q.addBindValue(from);
        q.addBindValue(to);
        if (q.exec()) {
            while (q.next())
                out.push_back({q.value(0).toLongLong(), q.value(1).toLongLong(), q.value(2).toString()});
        }
    }
    for (const History::Gap &g : m_newGaps)
        if (g.to > from && g.from < to)
            out.push_back(g);
    return out;
}

namespace
{

// Builds one object's stretches from its results in time order.
struct StretchBuilder {
    // Stretches lie end to end from the first result fed; holes between them become no data.
    std::vector<Availability::Stretch> stretches;
    // -1 while no result is waiting to be closed.
    qint64 lastTime = -1;
    bool lastPass = false;
    QString lastText;
    std::vector<qint64> steps; // the last few steps between results

    // How long the last result stands for. With no steps yet, it uses the step to the next result,
    // at most an hour; otherwise the median of the recent steps (the upper one of an even count,
    // e.g. index 2 of 4), at most a day.
    qint32 cover(qint64 step) const
    {
        if (steps.empty())
            return coverFor(qint32(std::min<qint64>(step, 3600)));
        // steps never holds more than 8, so a fixed array is enough for the selection.
        std::array<qint64, 8> s{};
        std::copy(steps.begin(), steps.end(), s.begin());
        const auto end = s.begin() + std::ptrdiff_t(steps.size());
        std::nth_element(s.begin(), s.begin() + std::ptrdiff_t(steps.size() / 2), end);
        return coverFor(qint32(std::min<qint64>(s[steps.size() / 2], 86400)));
    }
    // A hole after the last stretch, up to t, becomes no data.
    void fillTo(qint64 t)
    {
        if (!stretches.empty() && stretches.back().end < t)
            Availability::appendStretch(stretches,
                                        {stretches.back().end, t, Availability::State::NoData, QStringLiteral("No data")});
    }
    void closeLast(qint64 until)
    {
        if (lastTime < 0)
            return;
        // The last result lasts until the next one or until its cover runs out, whichever comes
        // first. With a result at 1000 and a cover of 180, it lasts to 1060 if the next result
        // comes then; otherwise it lasts to 1180, with no data after.
        const qint64 end = std::min(until, lastTime + cover(until - lastTime));
        Availability::appendStretch(stretches, {lastTime, end,
                                                lastPass ? Availability::State::Ok : Availability::State::Failing,
                                                lastText});
        fillTo(until);
    }
    void feed(qint64 t, bool pass, const QString &text)
    {
        if (lastTime >= 0 && t < lastTime)
            t = lastTime; // a clock set back: never back in time
        closeLast(t);
        fillTo(t);
        // Only forward steps count, so a repeated second adds none; only the last 8 are kept.
        if (lastTime >= 0 && t > lastTime) {
            steps.push_back(t - lastTime);
            if (steps.size() > 8)
                steps.erase(steps.begin());
        }
        lastTime = t;
        lastPass = pass;
        lastText = text;
    }
    void feedHour(qint64 start, const HourSummary &s)
    {
        // A summarized hour stands on its own: the result before it is closed at the hour's start,
        // and no later result is closed over it.
        closeLast(start);
        lastTime = -1;
        fillTo(start);
        appendHour(stretches, start, s);
    }
};

} // namespace

// Availability figures for every object with data in a window given in wall seconds. Day summaries
// and raw results, stored and in memory, are fed in time order into one StretchBuilder per object.
// The stretches are then clipped to the window, overlaid with gaps, converted back to wall seconds
// and totalled.
History::Figures HistoryDatabase::figures(qint64 fromWall, qint64 toWall)
{
    History::Figures answer;
    std::vector<History::ObjectFigures> &out = answer.objects;
    if (toWall <= fromWall)
        return answer;
    // The window is at least one second long in UTC.
    const qint64 from = utcOf(fromWall), to = std::max(utcOf(toWall), from + 1);
    // Results up to two hours before the window stand for time inside it.
    const qint64 firstHour = std::max<qint64>(0, from / 3600 - 2), lastHour = (to - 1) / 3600;
    std::map<int, StretchBuilder> builders;

    if (m_open) {
        QSqlQuery q(QSqlDatabase::database(m_connection, false));
        q.setForwardOnly(true);
        // Day rows of every object for the days covering the hours read; keys with object 0 bound
        // the range.
        q.prepare(QStringLiteral("SELECT key, data FROM hours WHERE key >= ? AND key < ? ORDER BY key"));
        q.addBindValue(hourKey(firstHour / 24, 0));
        q.addBindValue(hourKey(lastHour / 24 + 1, 0));
        if (q.exec()) {
            DaySummaries day;
            while (q.next()) {
                const qint64 key = q.value(0).toLongLong();
                if (!unpackDay(q.value(1).toByteArray(), &day))
                    continue;
                StretchBuilder &b = builders[int(key & kObjectMask)];
                for (int h = 0; h < 24; ++h) {
                    const qint64 hour = (key >> kObjectBits) * 24 + h;
                    // Only the hours within the range read are fed.
                    if (day.present[h] && hour >= firstHour && hour <= lastHour)
                        b.feedHour(hour * 3600, day.hours[h]);
                }
            }
        }
    }

    // The blocks, stored and in memory, hour by hour.
    std::map<qint64, std::vector<Entry>> memory;
    // Memory blocks of the hours read, decoded and ordered by key.
    for (const auto &[key, block] : m_blocks) {
        const qint64 hour = key >> kObjectBits;
        if (hour >= firstHour && hour <= lastHour)
            decodeBlock(block.encoder.bytes(), &memory[key]);
    }
    std::vector<Entry> entries;
    auto feedBlock = [&](qint64 key, std::vector<Entry> &list) {
        // The sort is stable, so results in the same second keep their recorded order.
        std::stable_sort(list.begin(), list.end(), [](const Entry &a, const Entry &b) { return a.offset < b.offset; });
        StretchBuilder &b = builders[int(key & kObjectMask)];
        const qint64 base = (key >> kObjectBits) * 3600;
        for (const Entry &e : list) {
            QString text = QStringLiteral("OK");
            if (!e.pass) {
                const auto t = m_texts.find(e.cause);
                // A failing result's text is its cause with the response time put back, or
                // "failing" when it has none.
                text = t == m_texts.end() || t->second.text.isEmpty() ? QStringLiteral("failing")
                                                                       : causeText(t->second.text, e.responseMs);
            }
            b.feed(base + e.offset, e.pass, text);
        }
    };
    auto memoryIt = memory.begin();
    // Memory blocks with keys below the stored key are fed first. Keys sort by hour before object,
    // so each object's builder receives its hours in order.
    auto flushMemoryBefore = [&](qint64 key) {
        for (; memoryIt != memory.end() && memoryIt->first < key; ++memoryIt)
            feedBlock(memoryIt->first, memoryIt->second);
    };
    if (m_open) {
        QSqlQuery q(QSqlDatabase::database(m_connection, false));
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("SELECT key, data FROM raw WHERE key >= ? AND key < ? ORDER BY key"));
        q.addBindValue(hourKey(firstHour, 0));
        q.addBindValue(hourKey(lastHour + 1, 0));
        if (q.exec()) {
            while (q.next()) {
                const qint64 key = q.value(0).toLongLong();
                flushMemoryBefore(key);
                if (!decodeBlock(q.value(1).toByteArray(), &entries))
                    continue;
                const auto mem = m_blocks.find(key);
                // A merged memory block already holds the stored results, so only memory's are
                // fed; otherwise the stored ones are fed, then memory's.
                if (memoryIt != memory.end() && memoryIt->first == key) {
                    if (mem != m_blocks.end() && mem->second.merged)
                        entries.clear();
                    entries.insert(entries.end(), memoryIt->second.begin(), memoryIt->second.end());
                    ++memoryIt;
                }
                feedBlock(key, entries);
            }
        }
    }
    // Feeds the memory blocks after the last stored key.
    flushMemoryBefore(std::numeric_limits<qint64>::max());

    const std::vector<History::Gap> asleep = gaps(from, to);
    for (auto &[id, b] : builders) {
        // Each object's last result is closed at the window's end.
        b.closeLast(to);
        std::vector<Availability::Stretch> inside = Availability::clipped(b.stretches, from, to);
        bool any = false;
        for (const auto &s : inside)
            any = any || s.state != Availability::State::NoData;
        // An object with nothing but no data in the window is left out.
        if (!any)
            continue;
        Availability::Figures f;
        f.from = from;
        f.to = to;
        f.stretches = std::move(inside);
        for (const History::Gap &g : asleep)
            Availability::overlay(f, g.from, g.to, Availability::State::NoData, g.reason);
        // Into the window's wall seconds.
        Availability::Figures w;
        w.from = fromWall;
        w.to = toWall;
        for (const Availability::Stretch &s : f.stretches) {
            Availability::Stretch c = s;
            // Each stretch is converted to wall seconds and clipped to the window, and any hole
            // this leaves between stretches becomes no data.
            c.start = std::max(wallOf(s.start), fromWall);
            c.end = std::min(wallOf(s.end), toWall);
            if (!w.stretches.empty() && w.stretches.back().end < c.start)
                Availability::appendStretch(w.stretches, {w.stretches.back().end, c.start,
                                                          Availability::State::NoData, QStringLiteral("No data")});
            Availability::appendStretch(w.stretches, c);
        }
        // No data pads the window at its start and end, so the stretches cover it whole.
        if (w.stretches.empty() || w.stretches.front().start > fromWall)
            w.stretches.insert(w.stretches.begin(),
                               {fromWall, w.stretches.empty() ? toWall : w.stretches.front().start,
                                Availability::State::NoData, QStringLiteral("No data")});
        if (w.stretches.back().end < toWall)
            Availability::appendStretch(w.stretches, {w.stretches.back().end, toWall, Availability::State::NoData,
                                                      QStringLiteral("No data")});
        const ObjectState &o = m_objects[id];
        History::ObjectFigures of;
        of.info.id = o.uuid;
        of.info.name = o.name;
        of.info.method = o.method;
        of.info.first = o.first;
        of.info.last = o.last;
        of.info.labels.assign(o.labels.begin(), o.labels.end());
        of.firstWall = wallOf(o.first);
        w.host = o.name;
        w.method = o.method;
        w.failures = Availability::countFailures(w.stretches);
        Availability::computeTotals(w);
        of.figures = std::move(w);
        out.push_back(std::move(of));
    }
    // Objects are sorted by first time.
    std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a.info.first < b.info.first; });
    for (const History::Gap &g : asleep)
        answer.asleep.push_back({std::max(wallOf(g.from), fromWall), std::min(wallOf(g.to), toWall), g.reason});
    return answer;
}

// Counts results in raw form, stored and in memory. Each key is counted once through blockEntries,
// so a merged block is not counted twice.
qint64 HistoryDatabase::rawResultCount()
{
    qint64 n = 0;
    std::vector<Entry> entries;
    std::set<qint64> seen;
    if (m_open) {
        QSqlQuery q(QSqlDatabase::database(m_connection, false));
        q.setForwardOnly(true);
        if (q.exec(QStringLiteral("SELECT key FROM raw"))) {
            while (q.next())
                seen.insert(q.value(0).toLongLong());
        }
    }
    for (const auto &[key, b] : m_blocks)
        seen.insert(key);
    for (qint64 key : seen)
        n += qint64(blockEntries(key).size());
    return n;
}

// Counts hours held as summaries over the present slots of every day row; unreadable rows count
// nothing.
qint64 HistoryDatabase::foldedHourCount()
{
    qint64 n = 0;
    if (!m_open)
        return 0;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    DaySummaries day;
    if (q.exec(QStringLiteral("SELECT data FROM hours"))) {
        while (q.next())
            if (unpackDay(q.value(0).toByteArray(), &day))
                n += std::count(day.present, day.present + 24, true);
    }
    return n;
}
