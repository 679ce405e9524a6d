#pragma once

#include "core/engine.h"
#include "core/paths.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

class QFile;
class StoreWriter;

#include <memory>
#include <vector>

// The event log: one line of 8-bit text (Windows-1252) per event, in the
// order the events were appended. It is read whole from data.log at start,
// appended to during the run and written whole back at a normal exit.
//
// The lines are kept as the bytes of the file, in one buffer, each followed
// by its line end, with the offset of each line's start, so that loading
// and saving a log of a million lines takes a few large copies and no
// per-line allocation, and bytes that Unicode text would not carry back
// survive unchanged. A log whose every line ends in CR LF (as every file
// this program writes) is saved with one write of that buffer.
//
// With startAppending() each new line also goes to data.log as it is
// logged: a writer thread appends the lines of a short batch together and
// syncs them to the disk, so every line reaches the disk within a second
// and a crash loses nothing older, while a storm of lines costs one sync per
// batch. At a normal exit the file then already holds exactly what a whole
// rewrite would write; only when appending failed (a full disk, a removed
// folder) or another program changed the file is it written whole, from
// memory, as before.
class EventLog : public EventSink
{
public:
    EventLog();
    ~EventLog() override;
    EventLog(const EventLog &) = delete;
    EventLog &operator=(const EventLog &) = delete;
    // Takes over what another log loaded (its lines, its file and what its
    // load found), for a log read elsewhere (on a worker thread) and handed
    // over. Neither log may be appending.
    EventLog &operator=(EventLog &&loaded) noexcept;

    // The longest a line waits before it is written and synced.
    static constexpr int BatchMs = 200;

    // Empties the log and fills it from the file at the path, which the log
    // remembers for SaveEventLog(). No file: an empty log and true. A file
    // that exists but cannot be read (no permission, a folder, an I/O error,
    // too large for memory): an empty, usable log, false, and errorString()
    // says what went wrong, naming the file.
    // The text is split at CR LF, lone CR and lone LF; empty lines are kept;
    // a line end at the very end of the file adds no empty line.
    bool LoadEventLog(const QString &path = Paths::dataFile(QStringLiteral("data.log")));

    // Writes every line followed by CR LF to the file of the last load (the
    // data folder's data.log when nothing was loaded), replacing it
    // atomically: a write that fails leaves the old file as it was. On
    // success the lines are released (the log is empty); on failure the
    // lines are kept, false is returned and errorString() names the file.
    // While appending, the last lines are written first and appending
    // stops; a file that already holds exactly the log is not rewritten.
    // A file that could not be read at load is kept as data.log.bak before
    // it is replaced (and nothing replaces a folder or a pipe in its place).
    bool SaveEventLog();
    bool SaveEventLog(const QString &path);

    // From now on every appended line is written to the file of the last
    // load within BatchMs, on a writer thread; Clear() empties the file at
    // once. A file that could not be read at load is first kept as
    // data.log.bak and a new one begun; a file whose line ends are not all
    // CR LF is first rewritten with them. Call after LoadEventLog().
    void startAppending();
    bool isAppending() const { return bool(m_append); }
    // Waits until every line appended so far is in the file (or appending
    // failed); false when `timeoutMs` passed first.
    bool flushAppends(int timeoutMs = 5000);
    // Reports appending failures and recoveries: writeFailed(message) once
    // when data.log cannot be appended to (the message names the file and
    // the cause; the lines stay in memory and are written at exit),
    // writeRecovered() when a later batch reached the file. Null until
    // startAppending().
    StoreWriter *appendWriter() const;
    // Appending currently fails.
    bool appendFailing() const;

    // Text of the last failed load or save; empty after a success.
    QString errorString() const { return m_error; }
    // The file LoadEventLog() read (or tried to read).
    QString path() const { return m_path; }

    // Appends one line. The engine and the probes build the whole line.
    // A CR or LF inside the text would split the line in two when the file
    // is read back, so each is stored as a blank.
    void appendLine(const QString &line) override;
    // The same for a line already in Windows-1252 bytes.
    void appendRawLine(QByteArrayView bytes);

    int count() const { return m_starts.empty() ? 0 : int(m_starts.size() - 1); }
    // The line at the 0-based index as text; empty for an index out of range.
    QString line(int index) const;
    // The line's bytes as stored, valid until the log next changes; empty
    // for an index out of range.
    QByteArrayView rawLine(int index) const;

    // Removes every line. While appending, data.log is emptied at once as
    // well; otherwise the file is not touched.
    void Clear();

private:
    struct Appender;

    void release();
    void readWhole(QFile &file);
    void splitLines();
    // The file's bytes for the lines: each followed by CR LF.
    QByteArray serialized() const;
    qint64 serializedSize() const;
    void stopAppending();
    void queueAppendBatch(); // with the appender's mutex held

    // Line i is m_data[m_starts[i], m_starts[i + 1]), its line end (CR LF,
    // CR or LF) included; every line has one. Empty log: both empty.
    QByteArray m_data;
    std::vector<qsizetype> m_starts;
    bool m_allCrLf = true; // every line end in m_data is CR LF
    QString m_path;
    QString m_error;
    // The file of the last load could not be read: it is kept as .bak
    // before anything replaces it.
    bool m_keepOldFile = false;
    // The file of the last load holds exactly m_data.
    bool m_fileIsData = false;
    std::shared_ptr<Appender> m_append;
    std::unique_ptr<StoreWriter> m_appendWriter;
};
