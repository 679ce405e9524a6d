/*
 * Decides whether a record's targets are on this machine, first from the record alone and then,
 * for names only DNS can place, from background lookups. classify() reduces a record to hosts and
 * returns Local, Remote or NeedsLookup along with the names to resolve. isLocalTarget() passes
 * those names to nameVerdict(), which keeps one Lookup per name in m_lookups. Own addresses are
 * cached briefly, and networkChanged() invalidates that cache and marks every answer stale.
 */
#include "localtargets.h"

#include "probes/connectionstring.h"
#include "probes/httpclient.h"

#include <QHostInfo>
#include <QNetworkInterface>
#include <QSysInfo>

namespace {

// Cache lifetimes on m_clock: a resolved name 5 minutes, a failed lookup 30 seconds so a name that
// starts resolving is noticed sooner, and the interface address list 5 seconds.
constexpr qint64 kAnswerKeptMs = 5 * 60 * 1000;
constexpr qint64 kFailureKeptMs = 30 * 1000;
constexpr qint64 kOwnAddressesKeptMs = 5 * 1000;

// Normalises a host for comparison: "[::1]" becomes "::1" and "LocalHost." becomes "localhost".
QString bareHost(const QString &text)
{
    QString host = text.trimmed();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    if (host.endsWith(QLatin1Char('.')))
        host.chop(1); // a fully qualified "localhost."
    return host.toLower();
}

// The verdict on one host without looking it up; NeedsLookup for a name
// that only a lookup can place.
LocalTargets::Verdict hostVerdict(const QString &text, const QList<QHostAddress> &own, const QString &machineName)
{
    const QString host = bareHost(text);
    if (host.isEmpty())
        return LocalTargets::Verdict::Local; // fails the same with or without a network
    QHostAddress address;
    // Literal addresses are decided at once; only names fall through to the name checks below.
    if (address.setAddress(host))
        return LocalTargets::isOwnAddress(address, own) ? LocalTargets::Verdict::Local : LocalTargets::Verdict::Remote;
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost")))
        return LocalTargets::Verdict::Local;
    // An empty machine name matches nothing, since an empty host already returned earlier.
    const QString machine = bareHost(machineName);
    if (!machine.isEmpty() && host == machine)
        return LocalTargets::Verdict::Local;
    return LocalTargets::Verdict::NeedsLookup;
}

// The verdict on several hosts that must all be on this machine.
LocalTargets::Verdict allHosts(const QStringList &hosts, const QList<QHostAddress> &own, const QString &machineName,
                               QStringList *names)
{
    // One Remote host decides the whole list. Otherwise any name that needs a lookup makes the
    // result NeedsLookup, and each such name is appended to `names` so the caller can resolve all
    // of them.
    bool lookup = false;
    for (const QString &h : hosts) {
        switch (hostVerdict(h, own, machineName)) {
        case LocalTargets::Verdict::Remote: return LocalTargets::Verdict::Remote;
        case LocalTargets::Verdict::NeedsLookup:
            lookup = true;
            if (names)
                names->append(bareHost(h));
            break;
        case LocalTargets::Verdict::Local: break;
        }
    }
    return lookup ? LocalTargets::Verdict::NeedsLookup : LocalTargets::Verdict::Local;
}

LocalTargets::Verdict databaseVerdict(const QString &connectionString, const QList<QHostAddress> &own,
                                      const QString &machineName, QStringList *names)
{
    const DatabaseConnectionPlan plan = DatabaseConnectionPlan::fromConnectionString(connectionString);
    if (!plan.valid)
        return LocalTargets::Verdict::Local; // fails the same with or without a network
    if (plan.driver == QLatin1String("QSQLITE") || !plan.sqliteFile.isEmpty())
        return LocalTargets::Verdict::Local;
    QString host = plan.hostName;
    if (plan.driver == QLatin1String("QODBC")) {
        QList<ConnectionString::Pair> pairs;
        ConnectionString::parse(connectionString, pairs);
        bool named = false;
        // `named` tells whether any of the keys is present; a present but blank value counts as
        // absent.
        host = ConnectionString::value(pairs, ConnectionString::DataSourceKeys + QStringList{QStringLiteral("Servername")},
                                       &named);
        // Only a DSN: where its server is, odbc.ini knows, not the string.
        if (!named || host.trimmed().isEmpty())
            return LocalTargets::Verdict::Remote;
    }
    // No host, or a socket folder: the server's local socket.
    if (host.trimmed().isEmpty() || host.trimmed().startsWith(QLatin1Char('/')))
        return LocalTargets::Verdict::Local;
    return allHosts({host}, own, machineName, names);
}

} // namespace

LocalTargets::LocalTargets(QObject *parent) : QObject(parent)
{
    // Every cache age (answeredMs, m_ownReadMs) is measured against this clock, so it must run
    // before the first question.
    m_clock.start();
}

bool LocalTargets::isOwnAddress(const QHostAddress &address, const QList<QHostAddress> &own)
{
    bool v4 = false;
    const quint32 ipv4 = address.toIPv4Address(&v4); // also an IPv4-mapped IPv6 address
    const QHostAddress plain = v4 ? QHostAddress(ipv4) : address;
    if (plain.isLoopback() || plain == QHostAddress(QHostAddress::AnyIPv4) || plain == QHostAddress(QHostAddress::AnyIPv6))
        return true;
    // A link-local address matches whatever its scope (interface) says.
    QHostAddress bare = plain;
    // Scopes are cleared on both sides, so fe80::1%eth0 equals fe80::1. TolerantConversion lets
    // IPv4 match its mapped IPv6 form.
    bare.setScopeId(QString());
    for (QHostAddress mine : own) {
        mine.setScopeId(QString());
        if (mine.isEqual(bare, QHostAddress::TolerantConversion))
            return true;
    }
    return false;
}

LocalTargets::Verdict LocalTargets::classify(const ObserverRecord &record, const QList<QHostAddress> &own,
                                             const QString &machineName, QStringList *names)
{
    switch (record.Kind) {
    case okPing:
    case okTcpConnect: return allHosts({record.target()}, own, machineName, names);
    case okUrl: {
        const QString target = record.target();
        if (target.trimmed().startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
            return Verdict::Local;
        const QUrl url = HttpClient::parseUrl(target);
        if (!url.isValid())
            return Verdict::Local; // fails the same with or without a network
        // The proxy must be local too, because with a remote proxy the request leaves the machine
        // even for a local URL host.
        QStringList hosts{url.host()};
        const UrlParams *params = record.params<UrlParams>();
        if (params && !params->ProxyServer.trimmed().isEmpty())
            hosts << params->ProxyServer;
        return allHosts(hosts, own, machineName, names);
    }
    case okDiskSpace:
    case okFolderSize:
    case okFilePresent:
    case okCompareFiles: return Verdict::Local;
    case okDatabase: return databaseVerdict(record.target(), own, machineName, names);
    default: return Verdict::Remote;
    }
}

void LocalTargets::networkChanged()
{
    // -1 forces ownAddresses() to read the interfaces again at its next call.
    m_ownReadMs = -1;
    // Each kept answer holds until its new lookup answers.
    for (Lookup &lookup : m_lookups)
        lookup.stale = true;
}

const QList<QHostAddress> &LocalTargets::ownAddresses()
{
    const qint64 now = m_clock.elapsed();
    if (m_ownReadMs < 0 || now - m_ownReadMs > kOwnAddressesKeptMs) {
        m_own = QNetworkInterface::allAddresses();
        m_ownReadMs = now;
    }
    return m_own;
}

bool LocalTargets::isLocalTarget(const ObserverRecord &record)
{
    const QString machine = m_machineName.isNull() ? QSysInfo::machineHostName() : m_machineName;
    QStringList names;
    const Verdict verdict = classify(record, ownAddresses(), machine, &names);
    if (verdict != Verdict::NeedsLookup)
        return verdict == Verdict::Local;
    // Stops at the first name that is not local, so names after it get no lookup started on this
    // call.
    for (const QString &name : names)
        if (nameVerdict(name) != Verdict::Local)
            return false;
    return true;
}

LocalTargets::Verdict LocalTargets::nameVerdict(const QString &name)
{
    auto it = m_lookups.find(name);
    // An unseen name starts its lookup and counts as remote until localTargetFound() reports the
    // answer.
    if (it == m_lookups.end()) {
        lookUp(name);
        return Verdict::Remote;
    }
    const qint64 age = m_clock.elapsed() - it->answeredMs;
    // Refreshes only when no lookup is pending. Example: a success answered 301 s ago starts a new
    // lookup, but is still judged now.
    if (!it->pending && (it->stale || it->answeredMs < 0 || age > (it->failed ? kFailureKeptMs : kAnswerKeptMs)))
        lookUp(name); // the old answer holds until the new one comes
    return answerIsLocal(m_lookups.value(name)) ? Verdict::Local : Verdict::Remote;
}

bool LocalTargets::answerIsLocal(const Lookup &lookup)
{
    if (lookup.answeredMs < 0 || lookup.failed || lookup.addresses.isEmpty())
        return false;
    // Local only when every address is this machine's.
    for (const QHostAddress &a : lookup.addresses)
        if (!isOwnAddress(a, ownAddresses()))
            return false;
    return true;
}

void LocalTargets::lookUp(const QString &name)
{
    // operator[] creates a new name's entry with answeredMs -1, so it reads as unanswered; a known
    // name keeps its old addresses meanwhile.
    Lookup &started = m_lookups[name];
    started.pending = true;
    started.stale = false;
    QHostInfo::lookupHost(name, this, [this, name](const QHostInfo &info) {
        // The verdict before storing is compared with the one after, so the signal fires only when
        // a name turns local, not on every refresh.
        const bool wasLocal = answerIsLocal(m_lookups.value(name));
        Lookup &entry = m_lookups[name];
        entry.pending = false;
        entry.answeredMs = m_clock.elapsed();
        entry.failed = info.error() != QHostInfo::NoError;
        entry.addresses = entry.failed ? QList<QHostAddress>() : info.addresses();
        if (!wasLocal && answerIsLocal(entry))
            emit localTargetFound();
    });
}
