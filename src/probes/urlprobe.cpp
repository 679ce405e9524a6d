/*
 * Checks one object's URL and reports the result. TestUrl reads the object's parameters and
 * checks, starts an asynchronous fetch through the HTTP client, and records the object id against
 * the fetch id in m_inFlight. The completion callback removes that entry and finds the object
 * again by its id. It then reports the Outcome built by outcomeFor, which judges the result with
 * checkFailure and explains a failure with failureDetails. cancelAll aborts every recorded fetch,
 * and the destructor calls it. The helpers in the anonymous namespace format the numbers and wire
 * text that the causes and details show.
 */
#include "urlprobe.h"

#include <QLocale>

namespace
{

// "1,240": the thousands grouped as in the texts of the causes.
QString grouped(qint64 n)
{
    // A fixed US English locale groups thousands with a comma whatever the user's locale is, so
    // 1240 always reads "1,240". It is static, so it is built once.
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(n);
}

// A text from the wire as one plain line: control characters become blanks.
QString plainLine(const QByteArray &bytes)
{
    // Latin-1 maps each byte to exactly one character, so no byte is rejected or merged. Bytes
    // below 0x20 and DEL then become blanks, so a stray CR or LF from the server cannot split one
    // "label: value" line into two.
    QString text = QString::fromLatin1(bytes);
    for (QChar &ch : text)
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7F)
            ch = QLatin1Char(' ');
    return text;
}

QString certificateCause(qint64 secondsLeft)
{
    if (secondsLeft <= 0)
        return QStringLiteral("certificate has expired");
    // Adding half a day before the integer division rounds to the nearest day. 129,600 s (1.5
    // days) gives (129,600 + 43,200) / 86,400 = 2 days. 40,000 s gives 83,200 / 86,400 = 0, which
    // is "less than a day".
    const qint64 days = (secondsLeft + 43200) / 86400; // to the nearest day
    if (days == 0)
        return QStringLiteral("certificate expires in less than a day");
    if (days == 1)
        return QStringLiteral("certificate expires in 1 day");
    return QStringLiteral("certificate expires in %1 days").arg(days);
}

QString quotedKeyword(const QString &keyword)
{
    constexpr int kShown = 40;
    // A keyword longer than 40 characters shows as its first 40 characters plus "...", all inside
    // quotes.
    return QLatin1Char('"') + (keyword.size() > kShown ? keyword.left(kShown) + QStringLiteral("...") : keyword) +
           QLatin1Char('"');
}

} // namespace

// m_ownClient is declared before m_client, so it is built first. m_client can then take
// m_ownClient.get() when no client was passed. When a client is given, m_ownClient stays null and
// nothing is owned.
UrlProbe::UrlProbe(MonitorEngine &engine, HttpClient *client)
    : m_engine(engine), m_ownClient(client ? nullptr : std::make_unique<HttpClient>()),
      m_client(client ? client : m_ownClient.get())
{
}

UrlProbe::~UrlProbe()
{
    // The fetch callbacks capture this, so every fetch still recorded is aborted while the probe
    // is still alive.
    cancelAll();
}

Outcome UrlProbe::outcomeFor(const QString &url, bool pass)
{
    Outcome o;
    o.pass = pass;
    o.failMarker = QStringLiteral("URL Request Error");
    o.failStatus = QStringLiteral("Error");
    o.hostField = url;
    o.statusField = url + (pass ? QStringLiteral(" OK") : QStringLiteral(" URL Request Error"));
    o.methodName = QStringLiteral("URL Request");
    o.alertSuffix = pass ? QStringLiteral(" URL Request OK") : QStringLiteral(" URL Request Error");
    return o;
}

Outcome UrlProbe::outcomeFor(const QString &url, const HttpClient::Result &result, const UrlChecks &checks,
                             const QDateTime &now)
{
    // The checks run only on a fetch the client called good. A failed fetch keeps the client's own
    // cause. An invalid now falls back to the current UTC time.
    const QString checkCause =
        result.ok ? checkFailure(checks, result, now.isValid() ? now : QDateTime::currentDateTimeUtc()) : QString();
    const bool pass = result.ok && checkCause.isEmpty();
    Outcome o = outcomeFor(url, pass);
    // A check's cause takes precedence. When no check fails, the client's cause is used, which may
    // be empty on a pass.
    o.cause = checkCause.isEmpty() ? result.cause : checkCause;
    o.responseMs = result.responseMs;
    if (!pass)
        o.details = failureDetails(result, o.cause);
    return o;
}

QString UrlProbe::checkFailure(const UrlChecks &checks, const HttpClient::Result &result, const QDateTime &now)
{
    // Checks run in a fixed order (certificate, keyword, slowness), and only the first failure is
    // reported. Example: certDays 7 and a chain expiring in 5 days give left = 432,000, which is
    // below 604,800, so the result is "certificate expires in 5 days". A certDays of 0 or less, or
    // an unknown expiry, skips this check.
    if (checks.certDays > 0 && result.trace.chainExpiry.isValid()) {
        const qint64 left = now.secsTo(result.trace.chainExpiry);
        if (left < qint64(checks.certDays) * 86400)
            return certificateCause(left);
    }
    if (!checks.keyword.isEmpty()) {
        // The search is a case-sensitive byte match of the keyword's UTF-8 form against the raw
        // body.
        const bool found = result.body.contains(checks.keyword.toUtf8());
        if (found && checks.keywordAbsent)
            return QStringLiteral("keyword %1 found").arg(quotedKeyword(checks.keyword));
        // When the client cut the body, the cause says the keyword was only looked for in the part
        // that was kept.
        if (!found && !checks.keywordAbsent)
            return QStringLiteral("keyword %1 not found%2")
                .arg(quotedKeyword(checks.keyword),
                     result.bodyCut ? QStringLiteral(" in the first 1 MiB") : QString());
    }
    // A slowerMs of 0 or less turns the check off. An answer exactly at the limit passes.
    if (checks.slowerMs > 0 && result.responseMs > checks.slowerMs)
        return QStringLiteral("answered in %1 ms, slower than %2 ms")
            .arg(grouped(result.responseMs), grouped(checks.slowerMs));
    return QString();
}

QString UrlProbe::failureDetails(const HttpClient::Result &result, const QString &cause)
{
    const HttpClient::Trace &t = result.trace;
    QStringList lines;
    const auto add = [&lines](const QString &label, const QString &value) { lines << label + QStringLiteral(": ") + value; };
    // A negative time is treated as not measured, and no line is written for it.
    const auto addMs = [&add](const QString &label, qint64 ms) {
        if (ms >= 0)
            add(label, QStringLiteral("%1 ms").arg(grouped(ms)));
    };
    add(QStringLiteral("URL"), t.url);
    if (!t.proxy.isEmpty())
        add(QStringLiteral("proxy"), t.proxy);
    if (result.requests > 1)
        add(QStringLiteral("requests"), QString::number(result.requests));
    add(QStringLiteral("failure"), cause);
    addMs(QStringLiteral("name lookup"), t.lookupMs);
    for (const QString &tried : t.tried)
        add(QStringLiteral("address"), tried);
    if (t.reused)
        add(QStringLiteral("connection"), QStringLiteral("kept open from an earlier request"));
    addMs(QStringLiteral("connect"), t.connectMs);
    addMs(QStringLiteral("TLS handshake"), t.tlsMs);
    if (!t.tlsVersion.isEmpty())
        add(QStringLiteral("TLS version"), t.tlsVersion);
    // The three certificate lines appear together as soon as a subject or an expiry is known, even
    // if the issuer is empty.
    if (!t.certSubject.isEmpty() || t.certExpiry.isValid()) {
        add(QStringLiteral("certificate subject"), t.certSubject);
        add(QStringLiteral("certificate issuer"), t.certIssuer);
        add(QStringLiteral("certificate expires"), t.certExpiry.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss 'UTC'")));
    }
    addMs(QStringLiteral("first byte"), t.firstByteMs);
    if (!t.statusLine.isEmpty())
        add(QStringLiteral("status line"), plainLine(t.statusLine));
    // Headers arrive as one block. They are split at LF, empty pieces are dropped, and each
    // remaining CR becomes a blank through plainLine.
    for (const QByteArray &header : t.headers.split('\n'))
        if (!header.isEmpty())
            add(QStringLiteral("header"), plainLine(header));
    return lines.join(QLatin1Char('\n'));
}

void UrlProbe::TestUrl(int position)
{
    // A position with no object, or an object without URL parameters, is skipped silently.
    const ObserverObject *object = m_engine.object(position);
    if (!object)
        return;
    const UrlParams *params = object->record.params<UrlParams>();
    if (!params)
        return;
    const quint64 id = object->id;
    // An object whose fetch has not completed yet is not fetched again.
    if (m_inFlight.count(id))
        return;
    const QString url = params->Target;
    // The checks are read when the fetch starts and copied into the callback, so an edit made
    // during the fetch does not change how this result is judged.
    const UrlChecks checks = m_checks ? m_checks(*object) : UrlChecks();

    HttpClient::FetchOptions options;
    if (!checks.status.isEmpty())
        options.accepts = [codes = checks.status](int status) { return codes.contains(status); };
    // The body is kept only when there is a keyword to look for.
    options.keepBody = !checks.keyword.isEmpty();

    // The client takes the proxy for this fetch when it starts it.
    m_client->setProxy(params->ProxyServer, params->ProxyPort);
    // Every failure of the fetch comes back as a result, never as an error
    // that leaves this function; the cause goes only to the row.
    const quint64 fetch = m_client->fetch(url, options, [this, id, url, checks](const HttpClient::Result &result) {
        // Removing the entry first lets the object be tested again. Looking it up by id reports to
        // its current row, or to none if it was removed.
        m_inFlight.erase(id);
        const int now = m_engine.positionOf(id);
        if (now < 0)
            return;
        m_engine.ReportOutcome(now, outcomeFor(url, result, checks));
    });
    // This entry both blocks a duplicate test of the object and lets cancelAll abort the fetch.
    m_inFlight[id] = fetch;
}

void UrlProbe::cancelAll()
{
    // The map is emptied before the aborts. Any erase on m_inFlight that runs during an abort then
    // cannot disturb the loop.
    std::map<quint64, quint64> all;
    all.swap(m_inFlight);
    for (const auto &entry : all)
        m_client->abort(entry.second);
}
