#include "ping.h"

#include "ipv4lookup.h"

#include <QHostInfo>
#include <QTimer>

#include <arpa/inet.h>
#include <cmath>
#include <utility>

namespace {

const QString kEchoesKey = QStringLiteral("ping.echoes");
const QString kAllowedLossKey = QStringLiteral("ping.allowedLoss");

QString milliseconds(double ms)
{
    // Loopback answers in tens of microseconds: show two digits there.
    return QString::number(ms, 'f', ms < 1 ? 2 : 1) + QLatin1String(" ms");
}

QString lookupCause(quint16 error)
{
    return error == TPing::HostNotFound ? QStringLiteral("name not found")
           : error == TPing::NoData     ? QStringLiteral("the name has no address")
                                        : QStringLiteral("name server did not answer");
}

} // namespace

// ---- PingChecks --------------------------------------------------------------

QMap<QString, QString> PingChecks::toMap() const
{
    QMap<QString, QString> map;
    if (echoes != DefaultEchoes)
        map.insert(kEchoesKey, QString::number(echoes));
    if (allowedLossPercent != DefaultAllowedLoss)
        map.insert(kAllowedLossKey, QString::number(allowedLossPercent));
    return map;
}

PingChecks PingChecks::fromMap(const QMap<QString, QString> &map)
{
    auto number = [&map](const QString &key, int fallback, int low, int high) {
        QString text = map.value(key).trimmed();
        if (text.endsWith(u'%'))
            text.chop(1);
        bool ok = false;
        const qlonglong value = text.trimmed().toLongLong(&ok);
        return ok ? int(qBound(qlonglong(low), value, qlonglong(high))) : fallback;
    };
    PingChecks checks;
    checks.echoes = number(kEchoesKey, DefaultEchoes, 1, MaxEchoes);
    checks.allowedLossPercent = number(kAllowedLossKey, DefaultAllowedLoss, 0, 100);
    return checks;
}

bool PingChecks::passes(int sent, int answered) const
{
    if (sent <= 0 || answered <= 0)
        return false;
    // Whole percents of the echoes sent, compared without rounding.
    return qint64(sent - answered) * 100 <= qint64(allowedLossPercent) * sent;
}

// ---- TPing -------------------------------------------------------------------

struct TPing::Pending {
    // Deleting the context disconnects the lookup's answer.
    QObject *context = new QObject;
    TDnsLookupDone done;
    Pending() = default;
    Pending(const Pending &) = delete;
    Pending &operator=(const Pending &) = delete;
    ~Pending() { delete context; }
};

TPing::TPing(QObject *parent, TICMP::SocketKind kind) : QObject(parent), m_icmp(kind, this) {}

TPing::~TPing() { CancelLookups(); }

void TPing::CancelLookup(quint64 lookup)
{
    // Deleting the context object disconnects the lookup's answer; aborting
    // the lookup alone would still deliver answers that Qt has cached.
    m_lookups.erase(lookup);
}

void TPing::CancelLookups() { m_lookups.clear(); }

quint64 TPing::BeginLookup(const QString &HostName, TDnsLookupDone done)
{
    quint32 dotted = 0;
    if (Ipv4Lookup::parseDotted(HostName, &dotted)) {
        if (done)
            done(0, QHostAddress(ntohl(dotted)));
        return 0;
    }

    const quint64 lookup = m_nextLookup++;
    auto pending = std::make_unique<Pending>();
    pending->done = std::move(done);
    QObject *context = pending->context;
    m_lookups.emplace(lookup, std::move(pending));
    const QString name = HostName.trimmed();

    // Other address literals are not looked up (a lookup would turn them into
    // a reverse query): an IPv4 literal in a short form and an IPv6 literal
    // are taken directly, answered from the event loop as for any name.
    QHostAddress literal;
    if (literal.setAddress(name)) {
        bool isV4 = false;
        const quint32 v4 = literal.toIPv4Address(&isV4);
        if (isV4 && literal.protocol() == QAbstractSocket::IPv4Protocol)
            answerLater(lookup, 0, QHostAddress(v4));
        else if (literal.protocol() == QAbstractSocket::IPv6Protocol && literal.scopeId().isEmpty())
            answerLater(lookup, 0, literal);
        else
            answerLater(lookup, NoData, QHostAddress());
        return lookup;
    }
    // The reserved ".invalid" domain never resolves: no name server is asked.
    if (name.isEmpty() || Ipv4Lookup::isReservedInvalid(name)) {
        answerLater(lookup, HostNotFound, QHostAddress());
        return lookup;
    }
    QHostInfo::lookupHost(name, context, [this, lookup](const QHostInfo &info) { lookupDone(lookup, info); });
    return lookup;
}

void TPing::answerLater(quint64 lookup, quint16 error, const QHostAddress &address)
{
    const auto it = m_lookups.find(lookup);
    QTimer::singleShot(0, it->second->context, [this, lookup, error, address] {
        finishLookup(lookup, error, address);
    });
}

void TPing::lookupDone(quint64 lookup, const QHostInfo &info)
{
    if (info.error() != QHostInfo::NoError) {
        finishLookup(lookup, info.error() == QHostInfo::HostNotFound ? HostNotFound : TryAgain, QHostAddress());
        return;
    }
    // The first IPv4 address, as always; a name with only IPv6 addresses is
    // pinged over ICMPv6 at its first one.
    const QList<QHostAddress> addresses = info.addresses();
    for (const QHostAddress &a : addresses)
        if (a.protocol() == QAbstractSocket::IPv4Protocol) {
            finishLookup(lookup, 0, a);
            return;
        }
    for (const QHostAddress &a : addresses)
        if (a.protocol() == QAbstractSocket::IPv6Protocol && a.scopeId().isEmpty()) {
            finishLookup(lookup, 0, a);
            return;
        }
    finishLookup(lookup, NoData, QHostAddress());
}

void TPing::finishLookup(quint64 lookup, quint16 error, const QHostAddress &address)
{
    const auto it = m_lookups.find(lookup);
    if (it == m_lookups.end())
        return; // an answer to a lookup that was cancelled
    TDnsLookupDone done = std::move(it->second->done);
    // This runs inside one of the context's own calls: it goes later.
    std::exchange(it->second->context, nullptr)->deleteLater();
    m_lookups.erase(it);
    if (done)
        done(error, address);
}

// ---- PingProbe ---------------------------------------------------------------

struct PingProbe::PingTest {
    quint64 key = 0;
    TestTicket ticket;
    QString host; // the Target as stored: the host field of the log line
    EchoRequest request;
    PingChecks checks;
    quint64 lookup = 0;
    std::vector<quint64> echoes;    // handles given out, the test's and the burst's
    std::vector<double> roundTrips; // per echo of the test, in order; -1 while not answered
    std::vector<qint64> sentMs;     // when each was handed to the echo service
    int sent = 0;
    int results = 0;
    int answered = 0;
    bool timedOut = false;
    QString sendError; // why an echo could not go out
    std::unique_ptr<QTimer> spacing;
    // Every echo of the test has its result; a failure may wait for its burst.
    bool evaluated = false;
    // The burst that explains a failure: the lines of its echoes.
    bool bursting = false;
    int burstResults = 0;
    int burstTimeoutMs = 0;
    QStringList details;
    // The outcome as far as it is known.
    QString cause;
    qint64 responseMs = -1;

    PingTest() = default;
    PingTest(const PingTest &) = delete;
    PingTest &operator=(const PingTest &) = delete;
    ~PingTest()
    {
        // A test may end inside its own spacing timer's signal.
        if (spacing) {
            spacing->stop();
            spacing->disconnect();
            spacing.release()->deleteLater();
        }
    }

    // When the last echo of the test is due to have its result.
    qint64 plannedEndMs() const
    {
        return (sentMs.empty() ? 0 : sentMs.front()) + qint64(checks.echoes - 1) * EchoSpacingMs +
               request.timeoutMs;
    }
};

PingProbe::PingProbe(MonitorEngine *engine, TICMP::SocketKind kind) : Ping1(nullptr, kind), m_engine(engine)
{
    Ping1.setObjectName(QStringLiteral("Ping1"));
    m_clock.start();
    m_burstTimer.setSingleShot(true);
    m_burstTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_burstTimer, &QTimer::timeout, [this] { checkBursts(); });
}

PingProbe::~PingProbe()
{
    // No outcome is reported for a test still under way at the end.
    m_tests.clear();
    Ping1.CancelLookups();
    Ping1.icmp()->cancelAll();
}

void PingProbe::cancelAll()
{
    Ping1.CancelLookups();
    Ping1.icmp()->cancelAll();
    m_tests.clear();
    m_burstChecks = {};
    m_burstTimer.stop();
}

void PingProbe::TestPing(int Index)
{
    const ObserverObject *o = m_engine->object(Index);
    const PingParams *p = o ? o->record.params<PingParams>() : nullptr;
    if (!p)
        return;
    PingIndex = Index;
    const quint64 key = m_nextTest++;
    auto test = std::make_unique<PingTest>();
    test->key = key;
    test->ticket = m_engine->testTicket(Index);
    test->host = p->Target;
    test->request.size = p->PacketSize;
    test->request.timeoutMs = qMax(0, p->Timeout);
    test->request.ttl = p->TTL;
    test->checks = m_checksLookup ? m_checksLookup(*o) : PingChecks();
    test->checks.echoes = qBound(1, test->checks.echoes, PingChecks::MaxEchoes);
    PingTest &t = *test;
    m_tests.emplace(key, std::move(test));
    t.lookup = Ping1.BeginLookup(t.host, [this, key](quint16 error, const QHostAddress &address) {
        Ping1DnsLookupDone(key, error, address);
    });
}

void PingProbe::Ping1DnsLookupDone(quint64 test, quint16 Error, const QHostAddress &Address)
{
    const auto it = m_tests.find(test);
    if (it == m_tests.end())
        return;
    PingTest &t = *it->second;
    t.lookup = 0;
    if (Error != 0) {
        const QString failText = QStringLiteral("DNS Lookup error");
        t.cause = lookupCause(Error);
        if (turnsDead(t.ticket, failText))
            t.details = {QStringLiteral("name: ") + t.host, QStringLiteral("lookup: ") + t.cause};
        finish(test, false, failText);
        return;
    }
    t.request.address = Address;
    sendEcho(t);
}

void PingProbe::sendEcho(PingTest &t)
{
    // Nothing more to send for an object that is gone or was edited.
    if (m_engine->positionOf(t.ticket) < 0) {
        dropTest(t);
        return;
    }
    const quint64 key = t.key;
    const int echo = t.sent++;
    t.roundTrips.push_back(-1);
    t.sentMs.push_back(m_clock.elapsed());
    t.echoes.push_back(
        Ping1.SendPing(t.request, [this, key, echo](const EchoResult &result) { Ping1EchoReply(key, echo, result); }));
    // An echo still unanswered after half its time-out starts the burst.
    m_burstChecks.push({t.sentMs.back() + t.request.timeoutMs / 2, key});
    armBurstTimer();
    if (t.sent < t.checks.echoes) {
        if (!t.spacing) {
            t.spacing = std::make_unique<QTimer>();
            t.spacing->setSingleShot(true);
            QObject::connect(t.spacing.get(), &QTimer::timeout, [this, key] {
                const auto it = m_tests.find(key);
                if (it != m_tests.end())
                    sendEcho(*it->second);
            });
        }
        t.spacing->start(EchoSpacingMs);
    }
}

void PingProbe::Ping1EchoReply(quint64 test, int echo, const EchoResult &result)
{
    const auto it = m_tests.find(test);
    if (it == m_tests.end())
        return;
    PingTest &t = *it->second;
    ++t.results;
    if (result.answered()) {
        ++t.answered;
        t.roundTrips[size_t(echo)] = result.roundTripMs;
    } else if (result.status == TICMP::IpReqTimedOut) {
        t.timedOut = true;
    } else if (t.sendError.isEmpty()) {
        t.sendError = result.error;
    }
    if (t.results == t.checks.echoes)
        evaluate(t);
}

void PingProbe::evaluate(PingTest &t)
{
    t.evaluated = true;
    const int sent = t.sent;
    std::vector<double> times;
    for (double ms : t.roundTrips)
        if (ms >= 0)
            times.push_back(ms);
    double average = 0;
    for (double ms : times)
        average += ms;
    if (!times.empty())
        average /= double(times.size());
    t.responseMs = times.empty() ? -1 : qRound64(average);
    const QString noAnswer = t.timedOut || t.sendError.isEmpty()
                                 ? QStringLiteral("no answer within %1 ms").arg(t.request.timeoutMs)
                                 : t.sendError;

    if (sent == 1) {
        t.cause = t.answered ? QStringLiteral("answered in %1 ms").arg(t.responseMs) : noAnswer;
    } else {
        t.cause = QStringLiteral("%1 of %2 answered").arg(t.answered).arg(sent);
        if (!times.empty()) {
            // Jitter: the mean difference between the round trips of
            // echoes answered one after the other.
            double jitter = 0;
            for (size_t i = 1; i < times.size(); ++i)
                jitter += std::fabs(times[i] - times[i - 1]);
            if (times.size() > 1)
                jitter /= double(times.size() - 1);
            t.cause += QStringLiteral(", %1 average, %2 jitter").arg(milliseconds(average), milliseconds(jitter));
        } else if (!t.timedOut && !t.sendError.isEmpty()) {
            t.cause += QStringLiteral(": ") + t.sendError;
        }
    }
    const quint64 key = t.key;
    if (t.checks.passes(sent, t.answered)) {
        finish(key, true, QString());
        return;
    }
    const QString failText = QStringLiteral("Ping error");
    if (!turnsDead(t.ticket, failText)) {
        t.details.clear(); // a failure that repeats keeps no details
        finish(key, false, failText);
        return;
    }
    if (!t.timedOut && !t.answered) {
        // No echo could go out at all: nothing a burst could add.
        t.details = {QStringLiteral("address: ") + t.request.address.toString(), QStringLiteral("error: ") + noAnswer};
        finish(key, false, failText);
        return;
    }
    if (!t.bursting)
        startBurst(t); // lost echoes that answered late enough not to start it yet
    else if (t.burstResults == DetailEchoes)
        finish(key, false, failText);
    // Otherwise the last echo of the burst reports.
}

void PingProbe::armBurstTimer()
{
    if (m_burstChecks.empty()) {
        m_burstTimer.stop();
        return;
    }
    const qint64 wait = qMax<qint64>(0, m_burstChecks.top().first - m_clock.elapsed());
    if (!m_burstTimer.isActive() || m_burstTimer.remainingTime() > wait)
        m_burstTimer.start(int(qMin<qint64>(wait, 24 * 3600 * 1000)));
}

void PingProbe::checkBursts()
{
    // The probe's own view of a failure that turns an object Dead is a burst
    // of echoes sent as soon as the failure looms: an echo of the test has
    // gone unanswered for half its time-out. Its echoes wait no longer than
    // the test itself, so the outcome comes when the test's own time is up.
    const qint64 now = m_clock.elapsed();
    while (!m_burstChecks.empty() && m_burstChecks.top().first <= now) {
        const quint64 key = m_burstChecks.top().second;
        m_burstChecks.pop();
        const auto it = m_tests.find(key);
        if (it == m_tests.end() || it->second->bursting || it->second->evaluated)
            continue;
        PingTest &t = *it->second;
        bool overdue = false;
        for (size_t i = 0; i < t.roundTrips.size(); ++i)
            overdue = overdue || (t.roundTrips[i] < 0 && t.sentMs[i] + t.request.timeoutMs / 2 <= now);
        if (overdue && turnsDead(t.ticket, QStringLiteral("Ping error")))
            startBurst(t);
    }
    armBurstTimer();
}

void PingProbe::startBurst(PingTest &t)
{
    t.bursting = true;
    t.burstResults = 0;
    t.details = {QStringLiteral("address: ") + t.request.address.toString()};
    for (int i = 0; i < DetailEchoes; ++i)
        t.details << QString();
    EchoRequest request = t.request;
    request.timeoutMs = int(qMax<qint64>(t.request.timeoutMs / 2, t.plannedEndMs() - m_clock.elapsed()));
    t.burstTimeoutMs = request.timeoutMs;
    const quint64 key = t.key;
    for (int i = 0; i < DetailEchoes; ++i)
        t.echoes.push_back(
            Ping1.SendPing(request, [this, key, i](const EchoResult &result) { burstReply(key, i, result); }));
}

void PingProbe::burstReply(quint64 test, int echo, const EchoResult &result)
{
    const auto it = m_tests.find(test);
    if (it == m_tests.end())
        return;
    PingTest &t = *it->second;
    QString line = QStringLiteral("echo %1: ").arg(echo + 1);
    if (result.answered()) {
        line += QStringLiteral("answered in ") + milliseconds(result.roundTripMs);
        if (result.replyTtl >= 0)
            line += QStringLiteral(", TTL %1").arg(result.replyTtl);
    } else if (result.status == TICMP::IpReqTimedOut) {
        line += QStringLiteral("no answer within %1 ms").arg(t.burstTimeoutMs);
    } else {
        line += result.error;
    }
    t.details[echo + 1] = line;
    if (++t.burstResults < DetailEchoes)
        return;
    int answered = 0;
    for (int i = 1; i <= DetailEchoes; ++i)
        answered += t.details[i].contains(QLatin1String(": answered in ")) ? 1 : 0;
    t.details << QStringLiteral("burst: %1 of %2 answered").arg(answered).arg(DetailEchoes);
    if (t.evaluated)
        finish(test, false, QStringLiteral("Ping error"));
}

bool PingProbe::turnsDead(const TestTicket &ticket, const QString &marker) const
{
    const ObserverObject *o = m_engine->object(m_engine->positionOf(ticket));
    return o && o->record.LastResult != marker;
}

void PingProbe::dropTest(PingTest &t)
{
    for (quint64 echo : t.echoes)
        Ping1.icmp()->cancel(echo);
    if (t.lookup)
        Ping1.CancelLookup(t.lookup);
    m_tests.erase(t.key);
}

void PingProbe::finish(quint64 test, bool pass, const QString &failText)
{
    const auto it = m_tests.find(test);
    if (it == m_tests.end())
        return;
    const std::unique_ptr<PingTest> t = std::move(it->second);
    m_tests.erase(it);
    for (quint64 echo : t->echoes)
        Ping1.icmp()->cancel(echo);

    Outcome outcome;
    outcome.cause = t->cause;
    outcome.responseMs = t->responseMs;
    outcome.pass = pass;
    outcome.failMarker = failText;
    outcome.failStatus = failText;
    outcome.hostField = t->host;
    outcome.methodName = QStringLiteral("Ping");
    const QString suffix = pass ? QStringLiteral(" Ping OK") : QLatin1Char(' ') + failText;
    outcome.statusField = t->host + suffix;
    outcome.alertSuffix = suffix;
    outcome.echoesSent = t->sent;
    outcome.echoesAnswered = t->answered;
    if (!pass)
        outcome.details = t->details.join(QLatin1Char('\n'));
    // ReportOutcome may run alert actions during which other pings start;
    // nothing of this test is read after it.
    m_engine->ReportOutcome(t->ticket, outcome);
}
