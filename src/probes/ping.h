#pragma once

#include "core/engine.h"
#include "icmp.h"

#include <QHostAddress>
#include <QMap>
#include <QObject>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <queue>
#include <unordered_map>

class QHostInfo;

// A ping object's own checks beyond its record: how many echoes one test
// sends and how much of them may be lost before the test fails. Kept with
// the object as "key=value" settings; an object that keeps the defaults
// stores nothing.
struct PingChecks {
    static constexpr int DefaultEchoes = 1;
    static constexpr int MaxEchoes = 20;
    // Percent of the echoes that may go unanswered. The default, 100, fails
    // the test only when every echo is lost; a test with no answer at all
    // fails whatever the setting.
    static constexpr int DefaultAllowedLoss = 100;

    int echoes = DefaultEchoes;
    int allowedLossPercent = DefaultAllowedLoss;

    // "ping.echoes" and "ping.allowedLoss", only those that differ from the
    // defaults.
    QMap<QString, QString> toMap() const;
    // Missing or unreadable values take the defaults; values out of range
    // are brought to the nearest allowed one (1 to 20 echoes, 0 to 100 %).
    static PingChecks fromMap(const QMap<QString, QString> &map);
    // True when the echoes answered pass the test.
    bool passes(int sent, int answered) const;
    bool operator==(const PingChecks &other) const = default;
};

// The ping component: name lookups in front of the shared echo service.
//
// BeginLookup resolves a host text: a dotted IPv4 address at once (the
// answer comes before BeginLookup returns), any other text in the background,
// ending on the event loop. Any number of lookups may be pending side by
// side; each is cancelled on its own. SendPing hands one echo request to the
// shared TICMP, whose result comes later.
class TPing : public QObject
{
    Q_OBJECT
public:
    // Error codes of a lookup (0 is success), as the socket library numbers them.
    static constexpr quint16 HostNotFound = 11001;
    static constexpr quint16 TryAgain = 11002;
    static constexpr quint16 NoData = 11004; // the name has no address to ping

    // The error code and, on success, the address found.
    using TDnsLookupDone = std::function<void(quint16 Error, const QHostAddress &Address)>;

    explicit TPing(QObject *parent = nullptr, TICMP::SocketKind kind = TICMP::skAuto);
    ~TPing() override;

    // Starts resolving the host text. Returns the lookup's handle, or 0 when
    // the answer came at once (a dotted address).
    quint64 BeginLookup(const QString &HostName, TDnsLookupDone done);
    // Cancels the lookup: its answer is never delivered.
    void CancelLookup(quint64 lookup);
    void CancelLookups();
    int lookupsPending() const { return int(m_lookups.size()); }
    // Sends one echo request; the result comes later through done.
    quint64 SendPing(const EchoRequest &request, TICMP::Done done) { return m_icmp.send(request, std::move(done)); }

    TICMP *icmp() { return &m_icmp; }
    const TICMP *icmp() const { return &m_icmp; }

private:
    struct Pending;
    void answerLater(quint64 lookup, quint16 error, const QHostAddress &address);
    void lookupDone(quint64 lookup, const QHostInfo &info);
    void finishLookup(quint64 lookup, quint16 error, const QHostAddress &address);

    TICMP m_icmp;
    quint64 m_nextLookup = 1;
    std::unordered_map<quint64, std::unique_ptr<Pending>> m_lookups;
};

// The Ping test (kind 1): one ping component `Ping1` serves every ping
// object, with any number of tests in flight.
//
// A test resolves the host, sends its echoes (one by default, or the
// object's PingChecks) paced by the shared echo service, EchoSpacingMs
// apart, and reports once every echo has its answer or its deadline. Nothing
// waits on the GUI thread. Each test keeps the engine's ticket of the test it
// started, so an outcome never reaches an object that was removed, moved to
// another row or edited meanwhile.
//
// When a test fails and the object is about to turn Dead (its LastResult is
// not this failure yet), a burst of DetailEchoes echoes fills the outcome's
// details. The burst starts as soon as an echo of the test has gone
// unanswered for half its time-out and ends with the test's own time, so it
// does not hold the outcome back; a test that passes after all drops it.
class PingProbe : public ObserverProbe
{
public:
    static constexpr int EchoSpacingMs = 100;
    static constexpr int DetailEchoes = 5;

    // The checks of an object (its stored settings); unset: the defaults.
    using ChecksLookup = std::function<PingChecks(const ObserverObject &object)>;

    explicit PingProbe(MonitorEngine *engine, TICMP::SocketKind kind = TICMP::skAuto);
    ~PingProbe() override;
    PingProbe(const PingProbe &) = delete;
    PingProbe &operator=(const PingProbe &) = delete;

    void test(int position) override { TestPing(position); }
    // Abandons every test in flight, lookups and echoes: none of them reports.
    void cancelAll() override;

    void TestPing(int Index);
    void setChecksLookup(ChecksLookup lookup) { m_checksLookup = std::move(lookup); }
    int testsInFlight() const { return int(m_tests.size()); }

    // False when the system allows no ICMP socket; every ping then reports
    // "Ping error". pingUnavailableMessage() tells the user how to allow ping.
    bool pingAvailable() const { return Ping1.icmp()->isOpen(); }
    static QString pingUnavailableMessage() { return TICMP::unavailableMessage(); }

    TPing Ping1;
    // Position of the object whose ping started last, as set by TestPing.
    int PingIndex = 0;

private:
    struct PingTest;
    void Ping1DnsLookupDone(quint64 test, quint16 Error, const QHostAddress &Address);
    void Ping1EchoReply(quint64 test, int echo, const EchoResult &result);
    void sendEcho(PingTest &t);
    void evaluate(PingTest &t);
    void armBurstTimer();
    void checkBursts();
    void startBurst(PingTest &t);
    void burstReply(quint64 test, int echo, const EchoResult &result);
    void finish(quint64 test, bool pass, const QString &failText);
    // Whether a failure with this marker turns the ticket's object Dead now.
    bool turnsDead(const TestTicket &ticket, const QString &marker) const;
    void dropTest(PingTest &t);

    MonitorEngine *m_engine;
    ChecksLookup m_checksLookup;
    quint64 m_nextTest = 1;
    std::unordered_map<quint64, std::unique_ptr<PingTest>> m_tests;
    // When to look whether a test's echo is overdue, on one timer.
    QElapsedTimer m_clock;
    std::priority_queue<std::pair<qint64, quint64>, std::vector<std::pair<qint64, quint64>>, std::greater<>>
        m_burstChecks;
    QTimer m_burstTimer;
};
