#pragma once

#include "core/engine.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>

// Which objects' targets are on this machine, so that they are tested as
// usual while the workstation is offline.
//
// On this machine are: the loopback addresses (127.0.0.0/8, ::1), the
// unspecified ones (0.0.0.0, ::), the machine's own interface addresses,
// "localhost" and names under it, the machine's host name, names that
// resolve only to such addresses, the file-system kinds (Disk Space,
// File/Folder Size, File/Folder Present, Compare Files), file URLs, SQLite
// databases and database servers reached through a local socket. A URL
// through a proxy is local only when the proxy is too. A connection string
// that cannot be read is taken as local: its test fails whatever the
// network does. A data source named only by an ODBC DSN, and a kind this
// build does not know, count as remote: while offline they are inconclusive
// rather than alerted.
//
// Names are looked up in the background; until the answer comes the name
// counts as remote. When an answer makes a name local, localTargetFound()
// is emitted, so that inconclusive objects can be tested again. Answers are
// kept for five minutes (a failed lookup for thirty seconds).
class LocalTargets : public QObject, public TargetLocality
{
    Q_OBJECT
public:
    explicit LocalTargets(QObject *parent = nullptr);

    bool isLocalTarget(const ObserverRecord &record) override;

    enum class Verdict { Local, Remote, NeedsLookup };
    // The answer from the record alone; NeedsLookup names the hosts in
    // `names` that must be resolved first. `own`: this machine's addresses;
    // `machineName`: its host name.
    static Verdict classify(const ObserverRecord &record, const QList<QHostAddress> &own, const QString &machineName,
                            QStringList *names);
    static bool isOwnAddress(const QHostAddress &address, const QList<QHostAddress> &own);

    // The machine may be on another network (it went on or off line, or
    // woke): its addresses are read again at the next question, and names
    // looked up again.
    void networkChanged();
    // Test seam: the name the machine goes by (QSysInfo::machineHostName()
    // unless set).
    void setMachineName(const QString &name) { m_machineName = name; }

signals:
    void localTargetFound();

private:
    struct Lookup {
        QList<QHostAddress> addresses;
        bool pending = false;
        bool failed = false;
        bool stale = false; // the network changed since the answer
        qint64 answeredMs = -1;
    };
    const QList<QHostAddress> &ownAddresses();
    // The verdict on a name from its lookup; starts one when there is no
    // fresh answer.
    Verdict nameVerdict(const QString &name);
    bool answerIsLocal(const Lookup &lookup);
    void lookUp(const QString &name);

    QElapsedTimer m_clock;
    QList<QHostAddress> m_own;
    qint64 m_ownReadMs = -1;
    QString m_machineName;
    QHash<QString, Lookup> m_lookups;
};
