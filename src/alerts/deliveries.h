#pragma once

// The outcome of every alert delivery that leaves the program (a mail, a
// program, a network message, a desktop notification, a message to a web
// service), kept so that a person can see whether the alerts reach anyone.
//
// Records go to a small append-only file in the data folder
// ("deliveries.log"): one line per outcome, written when it happens and
// synced to the disk within a second, so a crash of the program loses
// nothing and a power cut at most the last second. The file is bounded: when
// it would pass its size limit, the newest records that fill half of it are
// written to a new file that replaces the old one atomically. A write that
// fails (a full disk, a removed folder) leaves the file as it was (a partial
// line is cut off again), keeps the records in memory, says so through
// storeProblem(), and is tried again later.
//
// The store also watches each kind of delivery for runs of failures: the
// first failure (or retry) after a success starts a run, the next success
// ends it. failureText() sums up what is failing now, one line per kind
// ("Alert mail failing: Login refused: 535 ..."), with any store that
// cannot be written; it is meant for the tray's tooltip and the status bar.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <deque>
#include <functional>

enum class DeliveryChannel { Mail = 0, Program = 1, NetMessage = 2, Notification = 3, WebService = 4 };
constexpr int DeliveryChannelCount = 5;

struct AlertDelivery {
    // Muted: a mute held the action back (it runs no more; its mail goes
    // into the digest sent at unmute). Held: its mail could not leave while
    // the workstation was offline or asleep and waits for the digest.
    enum State { Sent, Failed, Retrying, Muted, Held };

    QDateTime time;     // when this outcome happened
    QString object;     // the object's caption in the list
    bool alive = false; // the side of the profile that ran
    DeliveryChannel channel = DeliveryChannel::Mail;
    QString target; // mail recipient, program, net recipient, notification caption or web service
    State state = Sent;
    QString reason;    // why it failed or is tried again
    QDateTime retryAt; // next attempt, for Retrying

    // "Dead" or "Alive".
    QString sideText() const;
    // "mail", "program", "net message", "notification" or "web service".
    static QString channelText(DeliveryChannel channel);
    QString actionText() const { return channelText(channel); }
    // "sent", "failed: reason", "retrying at HH:MM", "muted" or "held:
    // reason".
    QString outcomeText() const;

    // One line of the file, without its line end, and back. A line that is
    // not a record gives false.
    QByteArray toLine() const;
    static bool fromLine(const QByteArray &line, AlertDelivery *out);

    bool operator==(const AlertDelivery &o) const;
};

class AlertDeliveries : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *FileName = "deliveries.log";
    static constexpr qint64 DefaultMaxBytes = 512 * 1024;
    // Records kept in memory (the window's rows).
    static constexpr int MaxRecords = 5000;
    // How long an appended record may wait for its sync to the disk.
    static constexpr int SyncDelayMs = 1000;
    // A write that failed is tried again after this long.
    static constexpr int RetryWriteMs = 10000;

    explicit AlertDeliveries(QObject *parent = nullptr);
    ~AlertDeliveries() override;

    // Reads the records of the file and appends every new record to it.
    // Without open() the records stay in memory only. False (and
    // storeProblem() set) when the file cannot be read or opened for
    // appending; the store then goes on in memory and tries again later.
    bool open(const QString &path);
    QString path() const { return m_path; }

    // The size the file is kept under.
    void setMaxBytes(qint64 bytes) { m_maxBytes = qMax<qint64>(bytes, 4096); }
    qint64 maxBytes() const { return m_maxBytes; }
    // The clock of records that come without a time.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    QDateTime now() const;

    // Keeps one outcome (its time set from the clock when it has none).
    void record(AlertDelivery delivery);

    // Oldest first.
    const std::deque<AlertDelivery> &records() const { return m_records; }
    // The newest record of a kind; false when there is none in this run's
    // memory.
    bool last(DeliveryChannel channel, AlertDelivery *out) const;
    bool failing(DeliveryChannel channel) const { return m_failing[size_t(channel)]; }
    bool anyFailing() const;
    // What is failing now, one line each; empty when all is well.
    QString failureText() const;
    // "Alert mail failing: " and the reason.
    static QString failureLine(DeliveryChannel channel, const QString &reason);

    // A problem of a store that belongs to the deliveries (this file, or the
    // mail queue's): shown in failureText() until it is set empty again.
    void setStoreProblem(const QString &key, const QString &problem);
    QString storeProblem() const;

    // Syncs what was appended (at the end, and for tests).
    void flush();

signals:
    // A record was added (the newest).
    void recorded(const AlertDelivery &delivery);
    // The records in memory were cut from the oldest end: the view reloads.
    void recordsReset();
    // The first failure of a kind after a success, with its failure line.
    void failureRunStarted(DeliveryChannel channel, const QString &text);
    // The first success after a run of failures.
    void failureRunEnded(DeliveryChannel channel);
    // failureText() changed.
    void failureTextChanged(const QString &text);

private:
    bool openForAppend();
    void closeFile();
    bool appendPending();
    bool trimFile(const QByteArray &more);
    void scheduleSync();
    void syncNow();
    void noteWriteProblem(const QString &problem);
    void updateFailureText();

    QString m_path;
    int m_fd = -1;
    qint64 m_maxBytes = DefaultMaxBytes;
    std::function<QDateTime()> m_clock;
    std::deque<AlertDelivery> m_records;
    // Lines not yet in the file (a write failed), oldest first.
    QByteArray m_pending;
    QTimer m_syncTimer;
    QTimer m_retryTimer;
    bool m_needsSync = false;
    std::array<bool, DeliveryChannelCount> m_failing{};
    std::array<QString, DeliveryChannelCount> m_failureReason;
    QHash<QString, QString> m_storeProblems;
    QString m_failureText;
};

Q_DECLARE_METATYPE(AlertDelivery)
