#pragma once

#include "connectivitywatch.h"
#include "localtargets.h"
#include "pausestore.h"
#include "sleepwatch.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>

class MonitorEngine;

// Everything the monitor knows of its own workstation, in one place: the
// sleep watch, the connectivity watch, which targets are local, and the
// store of paused objects. attach() hands them to the engine:
//
//   Workstation workstation(Paths::dataFile(QStringLiteral("pauses.dat")));
//   workstation.attach(&engine);
//
// Others follow its parts: the tray and the status bar connectivity()'s
// onlineChanged(bool) and pauses()' saveFailed(QString); the history
// sleep()'s resumed(from, to), the time the workstation slept.
class Workstation : public QObject
{
    Q_OBJECT
public:
    // Follows logind and NetworkManager on the system bus.
    explicit Workstation(const QString &pauseFile, QObject *parent = nullptr);
    Workstation(const QString &pauseFile, const QDBusConnection &systemBus, QObject *parent = nullptr);
    // Takes its parts back from an engine that outlives it.
    ~Workstation() override;

    // Gives the engine its locality and pause book, and its online, asleep
    // and awake states from now on.
    void attach(MonitorEngine *engine);

    SleepWatch &sleep() { return m_sleep; }
    ConnectivityWatch &connectivity() { return m_connectivity; }
    LocalTargets &localTargets() { return m_local; }
    PauseStore &pauses() { return m_pauses; }

private:
    SleepWatch m_sleep;
    ConnectivityWatch m_connectivity;
    LocalTargets m_local;
    PauseStore m_pauses;
    QPointer<MonitorEngine> m_engine;
};
