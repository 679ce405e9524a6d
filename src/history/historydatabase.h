#pragma once

#include "history/historycodec.h"
#include "history/historytypes.h"

#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

class QSqlQuery;
class QThread;

// The history's SQLite database, used from one thread.
//
// Results are added to blocks in memory (one per object and hour, see
// HistoryCodec). Each write() puts the results added since the last one in
// one row of the pending table, with the objects, texts, events and sleep
// gaps that are new, in one transaction: what was recorded is on disk within
// the moment, at a cost that follows the results, not the objects. The
// blocks that changed are written whole only now and then (when the pending
// rows hold many results for each changed block, after some minutes, on
// close and before an hour is folded), in the transaction that empties the
// pending table; opening a file whose last run did not get that far reads
// its pending rows back into their blocks. What cannot be written (a full
// disk, a lock held by another program) stays in memory, within a bound,
// and goes with the next write.
//
// Tables:
//   raw     key = hour << 24 | object, one block of results each
//   hours   key = day << 24 | object, the day's hour summaries
//   objects id, uuid, name, method, first and last time
//   labels  the (log host, method) pairs each object has had
//   pending results written since their blocks were last written whole
//   texts   the cause texts the blocks name by number, with the last hour
//           that uses each (texts no block uses any more are dropped)
//   events  the changes to failing with their details
//   gaps    the times the workstation was asleep
//   meta    schema version, whether the last run closed the file cleanly
//
// Keys lead with the hour, so the rows of one hour lie together: the blocks
// of an hour are appended in order, an hour is folded or dropped as one
// range, and one object's hours are found by key.
//
// Retention: blocks older than the raw retention are folded into their
// day rows; day rows, events and gaps older than the summary retention are
// dropped. The file and its write-ahead log never grow past the size cap
// (SQLite's max_page_count holds the file to 90 % of it, the log is emptied
// into the file before it reaches the rest); from 80 % of the cap the
// oldest blocks are folded early, then the oldest day rows go, until the
// file holds under 70 %.
//
// A file that is not a database, is damaged or cannot be written is renamed
// to NAME.damaged-YYYYMMDD-HHMMSS (or .readonly-...) and a new one is
// started, once per cause; a file locked by another program is left alone
// and tried again.
class HistoryDatabase
{
public:
    HistoryDatabase(const QString &path, const QString &connectionName);
    ~HistoryDatabase();
    HistoryDatabase(const HistoryDatabase &) = delete;
    HistoryDatabase &operator=(const HistoryDatabase &) = delete;

    // Messages for the person using the program: the database moved aside,
    // the disk full, results lost. Each cause is told once until it clears.
    void setMessageHandler(std::function<void(const QString &)> handler) { m_message = std::move(handler); }

    // Opens (or creates) the database. False when there is none to write to
    // now; write() tries again later.
    bool open(qint64 nowSecs);
    bool isOpen() const { return m_open; }
    // Writes what is in memory and closes, marking the file closed cleanly.
    void close(qint64 nowSecs);
    const QString &path() const { return m_path; }

    void add(const History::Result &result);
    void addEvent(const History::Event &event);
    void addGap(const History::Gap &gap);
    // Writes every change in memory, then folds and trims when due. False
    // when the changes could not be written (they are kept for next time).
    bool write(qint64 nowSecs);
    // Results added but not yet written.
    qint64 unwrittenResults() const { return m_unwritten; }

    void setRawRetentionDays(int days) { m_rawDays = qMax(days, 1); }
    void setSummaryRetentionDays(int days) { m_summaryDays = qMax(days, 1); }
    // The size cap in bytes (at least 1 MiB).
    void setSizeCap(qint64 bytes);
    int rawRetentionDays() const { return m_rawDays; }
    qint64 sizeCap() const { return m_cap; }

    // The database file and its write-ahead log, in bytes.
    qint64 sizeBytes() const;
    // The size after a year at the rate of the last minutes' results: the
    // raw retention's results, the rest of the year as hour summaries, at
    // the bytes a result and a summary take here; never above the cap.
    qint64 projectedYearBytes(qint64 nowSecs) const;

    // Folding and trimming, as write() does them when due.
    void maintain(qint64 nowSecs);

    // Reading; what is in memory counts too.
    std::vector<History::ObjectInfo> objects();
    History::Series series(const QUuid &object, qint64 from, qint64 to);
    std::vector<History::StoredEvent> events(const QUuid &object, qint64 from, qint64 to);
    std::vector<History::Gap> gaps(qint64 from, qint64 to);
    // Every object with results in the window [fromWall, toWall) of wall
    // seconds (the availability window's clock), with its stretches: OK
    // and failing by its results (each standing for the time until the next
    // one, at most twice its interval), asleep and no data between.
    History::Figures figures(qint64 fromWall, qint64 toWall);
    // Counts for tests: results kept whole, hours kept folded.
    qint64 rawResultCount();
    qint64 foldedHourCount();

private:
    struct Block {
        HistoryCodec::BlockEncoder encoder;
        bool dirty = false;
        bool merged = false; // joined with a stored block of the same key
    };
    struct ObjectState {
        QUuid uuid;
        QString name, method;
        qint64 first = 0, last = 0;
        qint64 openKey = -1; // its latest block
        std::set<std::pair<QString, QString>> labels;
        std::pair<QString, QString> lastLabel; // the last one added, to skip the set

        bool saved = false, dirty = false;
        // Only its first or last time changed: its row waits for the blocks.
        bool stale = false;
        std::vector<std::pair<QString, QString>> newLabels;
    };
    struct TextState {
        QString text;
        qint64 lastHour = 0;
        bool saved = false, dirty = false;
    };

    bool openFile(qint64 nowSecs, QString *problem, bool *damaged, bool *readOnly);
    bool createSchema();
    void closeConnection();
    void moveAside(const QString &why, bool readOnly, qint64 nowSecs);
    bool handleError(int code, const QString &text, qint64 nowSecs);
    void tell(const QString &key, const QString &message);
    void clearTold(const QString &key);
    bool exec(const QString &sql);
    // whole: the changed blocks too, emptying the pending table; else the
    // results added since the last write as one pending row.
    bool writeChanges(bool whole);
    bool wholeWriteDue(qint64 nowSecs) const;
    bool writeWholeUpTo(qint64 hour);
    bool mergeStored(qint64 key, Block &block);
    bool foldHour(qint64 hour);
    void enforceCap(qint64 nowSecs);
    qint64 usedBytes();
    qint64 minRawHour();
    void dropOldBlocks();
    void markAllUnsaved();
    void touchBlock(qint64 key, Block &block);
    void touchObject(int id, ObjectState &object);
    void markStale(int id, ObjectState &object);
    bool readPending(std::map<qint64, std::vector<HistoryCodec::Entry>> *byKey);
    void resetStatements(bool leak);
    void touchText(quint32 id, TextState &text);
    bool loadTables();
    std::vector<HistoryCodec::Entry> blockEntries(qint64 key);
    int objectId(const QUuid &uuid) const;

    QString m_path;
    QString m_connection;
    QThread *m_owner = nullptr; // the thread that opened the connection
    std::function<void(const QString &)> m_message;
    QSet<QString> m_told;
    QSqlError m_failure; // of the last write that failed
    bool m_open = false;
    int m_moves = 0;
    qint64 m_nextOpenTry = 0;
    int m_pageSize = 4096;

    int m_rawDays = 14;
    int m_summaryDays = 730;
    qint64 m_cap = 200ll * 1024 * 1024;

    QHash<QUuid, int> m_objectIds;
    std::unordered_map<int, ObjectState> m_objects;
    int m_maxObjectId = 0;
    QHash<QString, quint32> m_textIds;
    std::unordered_map<quint32, TextState> m_texts;
    quint32 m_maxTextId = 0;
    std::map<qint64, Block> m_blocks;
    // What changed since the last write, so that a write costs what
    // changed, not what memory holds (20,000 objects' open blocks).
    std::vector<qint64> m_dirtyBlocks;
    std::vector<int> m_dirtyObjects;
    std::vector<int> m_staleObjects;
    // Results added since the last write, for the next pending row.
    std::vector<HistoryCodec::KeyedEntry> m_journal;
    qint64 m_pendingResults = 0; // in the pending table
    qint64 m_lastWhole = -1;     // time of the last whole write
    bool m_wholeDue = false;
    std::vector<quint32> m_dirtyTexts;
    qint64 m_lastSweepHour = -1;
    qint64 m_activeObjects = 0;
    std::vector<History::StoredEvent> m_newEvents;
    std::vector<History::Gap> m_newGaps;
    qint64 m_unwritten = 0;
    qint64 m_maxStoredHour = -1; // the latest hour with a stored block
    qint64 m_lastMaintain = -1;

    // For the projection: results added per write, and the bytes blocks
    // and summaries take.
    std::vector<std::pair<qint64, qint64>> m_rate; // (time, results)
    qint64 m_blockBytes = 0, m_blockResults = 0;
    qint64 m_dayBytes = 0, m_dayHours = 0;

    // Prepared once for the connection's life.
    std::unique_ptr<QSqlQuery> m_putBlock, m_getBlock, m_getDay, m_putDay, m_putObject, m_putLabel, m_putText,
        m_touchText, m_putPending, m_clearPending;
};
