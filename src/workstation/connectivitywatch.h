#pragma once

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include <memory>

class QSocketNotifier;

// Follows the workstation's own connectivity.
//
// Online means: a default route (IPv4 or IPv6, in any routing table but the
// local one) whose output link is up and has a carrier, and, where
// NetworkManager runs, a connectivity that is not "none". The kernel's view
// comes from an rtnetlink socket subscribed to link and route changes; on
// every change the links and routes are read again whole, because the
// kernel does not announce every route it drops with a link. NetworkManager
// is asked over the system bus and followed through its signals; without
// it, or without a system bus, the kernel's view alone decides.
//
// A link that flaps must not flap the program: at most one change is acted
// on per quiet period (5 s). The first change after a quiet period is acted
// on at once; later ones wait until the period has passed, and then only the
// state of that moment counts.
class ConnectivityWatch : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultQuietPeriodMs = 5000;
    // NetworkManager's NMConnectivityState "none".
    static constexpr int NmConnectivityNone = 1;

    // Reads the present state at once. NetworkManager on the system bus.
    explicit ConnectivityWatch(QObject *parent = nullptr);
    ConnectivityWatch(const QDBusConnection &systemBus, QObject *parent = nullptr);
    ~ConnectivityWatch() override;

    // The state acted on: what onlineChanged last said.
    bool isOnline() const { return m_acted; }
    // The state of this moment, before the quiet period.
    bool isOnlineNow() const { return m_raw; }
    bool hasDefaultRoute() const { return m_route; }
    // NetworkManager's Connectivity property (0 unknown ... 4 full); -1 when
    // it does not answer.
    int networkManagerConnectivity() const { return m_nmConnectivity; }
    // Why the kernel cannot be followed (the state then stays online, so
    // that nothing is held back by a watch that does not work); empty when
    // it is followed.
    QString error() const { return m_error; }

    void setQuietPeriodMs(int ms) { m_quietMs = std::max(0, ms); }
    int quietPeriodMs() const { return m_quietMs; }

signals:
    void onlineChanged(bool online);

private slots:
    void nmStateChanged(uint state);
    void nmPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);

private:
    void openKernelWatch();
    void readKernelEvents();
    void readKernelState();
    void askNetworkManager();
    void setNmConnectivity(int value);
    void update();
    void act();

    QDBusConnection m_bus;
    int m_eventFd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_reread;
    QString m_error;
    bool m_route = true;
    int m_nmConnectivity = -1;
    quint64 m_nmAsked = 0; // a reply to an older question is dropped

    bool m_raw = true;
    bool m_acted = true;
    int m_quietMs = DefaultQuietPeriodMs;
    QElapsedTimer m_clock;
    qint64 m_actedAtMs = -1; // -1: nothing acted on yet
    QTimer m_quiet;
};
