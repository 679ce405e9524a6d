#include "workstation.h"

#include "core/engine.h"

Workstation::Workstation(const QString &pauseFile, QObject *parent)
    : Workstation(pauseFile, QDBusConnection::systemBus(), parent)
{
}

Workstation::Workstation(const QString &pauseFile, const QDBusConnection &systemBus, QObject *parent)
    : QObject(parent), m_sleep(systemBus), m_connectivity(systemBus), m_local(), m_pauses(pauseFile)
{
    // A new network brings new addresses of this machine and new answers
    // for names; a wake may come on another network.
    connect(&m_connectivity, &ConnectivityWatch::onlineChanged, &m_local, &LocalTargets::networkChanged);
    connect(&m_sleep, &SleepWatch::resumed, &m_local, &LocalTargets::networkChanged);
}

Workstation::~Workstation()
{
    if (m_engine) {
        m_engine->setTargetLocality(nullptr);
        m_engine->setPauseBook(nullptr);
    }
}

void Workstation::attach(MonitorEngine *engine)
{
    m_engine = engine;
    engine->setTargetLocality(&m_local);
    engine->setPauseBook(&m_pauses);
    engine->setOnline(m_connectivity.isOnline());
    connect(&m_connectivity, &ConnectivityWatch::onlineChanged, engine, &MonitorEngine::setOnline);
    // Direct connections: the engine has cancelled its tests before the
    // watch gives the sleep lock back.
    connect(&m_sleep, &SleepWatch::aboutToSleep, engine, [engine] { engine->setSuspended(true); },
            Qt::DirectConnection);
    connect(&m_sleep, &SleepWatch::resumed, engine, [engine] { engine->setSuspended(false); });
    connect(&m_local, &LocalTargets::localTargetFound, engine, &MonitorEngine::retestInconclusive);
}
