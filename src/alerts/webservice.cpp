/*
 * Checks, stores and sends the settings of the web-service alert targets, and reads their answers.
 * WebServiceSettings round-trips through JSON, while the token is passed beside it and is not
 * written by toJson. settingsProblem validates settings plus token, keeping wrong values apart
 * from missing ones; buildRequest reruns that check and only then builds the method, URL, headers
 * and body for the chosen preset. classifyAnswer turns a status, Retry-After and body into Sent,
 * Transient or Permanent with a readable reason. serverUrl normalises every address, for
 * validation, requests and targetText alike.
 */
#include "alerts/webservice.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUuid>

namespace
{

// Matched case-sensitively by fromJson and settingsProblem, so "post" is refused.
const QStringList WebhookMethods = {QStringLiteral("POST"), QStringLiteral("PUT"), QStringLiteral("PATCH"),
                                    QStringLiteral("GET")};

// Headers the program sets itself (or that would break the request); the
// token goes in the token field, where it stays out of files.
bool reservedHeader(const QString &name)
{
    // Lower-cased first, so any letter case of these names is caught.
    static const QStringList reserved = {QStringLiteral("host"), QStringLiteral("content-length"),
                                         QStringLiteral("transfer-encoding"), QStringLiteral("connection")};
    return reserved.contains(name.toLower());
}

bool tokenChar(QChar c)
{
    const char16_t u = c.unicode();
    if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9'))
        return true;
    // The u < 0x80 test comes first because char(u) keeps only the low byte: U+0121 would
    // otherwise become 0x21, which is !, and pass.
    return u < 0x80 && QByteArrayView("!#$%&'*+-.^_`|~").contains(char(u));
}

// Why a text cannot be a header value, or empty.
QString headerValueProblem(const QString &value, const QString &what)
{
    // Tab is below 0x20 and is refused too; an empty value passes.
    for (QChar c : value) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7f)
            return QStringLiteral("%1 holds a line break or another control character").arg(what);
        if (u > 0x7e)
            return QStringLiteral("%1 holds characters other than ASCII letters, digits and marks").arg(what);
    }
    return QString();
}

QString tokenProblem(const QString &secret)
{
    // Trimmed first, so blanks picked up when pasting a token do not count against it.
    return headerValueProblem(secret.trimmed(), QStringLiteral("the token"));
}

// "Name: value" into its parts; false when the line is not a header line.
bool splitHeader(const QString &line, QString *name, QString *value)
{
    // colon <= 0 rejects both a line without a colon and one that starts with it. Later colons
    // stay in the value: "X-A: b:c" gives X-A and b:c.
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    *name = line.left(colon).trimmed();
    *value = line.mid(colon + 1).trimmed();
    if (name->isEmpty())
        return false;
    // The name is trimmed before this test, so "X-A : b" passes while "X A: b" fails on the blank.
    for (QChar c : *name)
        if (!tokenChar(c))
            return false;
    return true;
}

QString headersProblem(const QStringList &lines)
{
    for (const QString &line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        QString name, value;
        if (!splitHeader(line, &name, &value))
            return QStringLiteral("the header line \"%1\" is not \"Name: value\"").arg(line.trimmed());
        // Refused in any letter case; the token field is the only way to send a bearer token.
        if (name.compare(QLatin1String("Authorization"), Qt::CaseInsensitive) == 0)
            return QStringLiteral("put the Authorization token in the token field, where it stays out of files");
        if (reservedHeader(name))
            return QStringLiteral("the program sets the %1 header itself").arg(name);
        const QString problem = headerValueProblem(value, QStringLiteral("the %1 header").arg(name));
        if (!problem.isEmpty())
            return problem;
    }
    return QString();
}

// Every placeholder (any letter case) replaced by a value that is JSON
// string content, for checking a template's form.
QString sampleFilled(const QString &text)
{
    static const QRegularExpression placeholder(QStringLiteral("%(HOSTNAME|STATUS|DATETIME|TESTMETHOD|COMMENT)%"),
                                                QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    // Placeholders must sit inside JSON strings: "%Status%" becomes "x" and parses, while a bare
    // %Status% becomes x and fails.
    out.replace(placeholder, QStringLiteral("x"));
    return out;
}

QString bodyProblem(const QString &body)
{
    // An empty body is sent as the default template, so that template is what gets checked.
    const QString filled = sampleFilled(body.trimmed().isEmpty() ? WebService::defaultBodyTemplate() : body);
    QJsonParseError error{};
    // Only the parse error matters; the document itself is discarded.
    QJsonDocument::fromJson(filled.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return QStringLiteral("the body is not JSON once its placeholders are filled (%1 at character %2)")
            .arg(error.errorString())
            .arg(error.offset);
    return QString();
}

QByteArray compactJson(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Slack reads &, < and > as its own markup; escaped, they show as typed.
QString slackEscaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == u'&')
            out += QLatin1String("&amp;");
        else if (c == u'<')
            out += QLatin1String("&lt;");
        else if (c == u'>')
            out += QLatin1String("&gt;");
        else
            out += c;
    }
    return out;
}

// host[:port][/path] of an address, for the records.
QString hostAndPath(const QUrl &url, bool withPath)
{
    QString out = url.host();
    // port() is -1 when the address names none, so a default port is not shown.
    if (url.port() != -1)
        out += QLatin1Char(':') + QString::number(url.port());
    if (withPath)
        out += url.path();
    return out;
}

QString missing(const QStringList &parts)
{
    return parts.isEmpty() ? QString() : parts.join(QLatin1String(", "));
}

} // namespace

bool WebServiceSettings::operator==(const WebServiceSettings &o) const
{
    // Compares every field that toJson writes.
    return enabled == o.enabled && preset == o.preset && server == o.server && topic == o.topic && room == o.room &&
           url == o.url && method == o.method && headers == o.headers && body == o.body;
}

QJsonObject WebServiceSettings::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("enabled"), enabled);
    o.insert(QStringLiteral("service"), WebService::presetKey(preset));
    // Only what was typed: an empty field takes no line in the file.
    auto put = [&o](const char *key, const QString &value) {
        if (!value.isEmpty())
            o.insert(QLatin1String(key), value);
    };
    put("server", server);
    put("topic", topic);
    put("room", room);
    put("url", url);
    // POST is the default, written only when different; fromJson reads a missing method back as
    // POST.
    if (method != QLatin1String("POST"))
        o.insert(QStringLiteral("method"), method);
    if (!headers.isEmpty())
        o.insert(QStringLiteral("headers"), QJsonArray::fromStringList(headers));
    put("body", body);
    return o;
}

WebServiceSettings WebServiceSettings::fromJson(const QJsonObject &o, bool *ok)
{
    WebServiceSettings s;
    // Unusable input clears good but the other fields are still read, so the caller gets whatever
    // could be read; an unknown service leaves s.preset at its default.
    bool good = o.value(QStringLiteral("enabled")).isBool() &&
                WebService::presetFromKey(o.value(QStringLiteral("service")).toString(), &s.preset);
    s.enabled = o.value(QStringLiteral("enabled")).toBool();
    s.server = o.value(QStringLiteral("server")).toString();
    s.topic = o.value(QStringLiteral("topic")).toString();
    s.room = o.value(QStringLiteral("room")).toString();
    s.url = o.value(QStringLiteral("url")).toString();
    // A method that is missing or not a string reads as POST without marking the object bad.
    s.method = o.value(QStringLiteral("method")).toString(QStringLiteral("POST"));
    s.body = o.value(QStringLiteral("body")).toString();
    // A header that is not a string is kept as an empty line and marks the object bad.
    for (const QJsonValue &v : o.value(QStringLiteral("headers")).toArray()) {
        if (!v.isString())
            good = false;
        s.headers << v.toString();
    }
    if (!WebhookMethods.contains(s.method)) {
        s.method = QStringLiteral("POST");
        good = false;
    }
    if (ok)
        *ok = good;
    return s;
}

namespace WebService
{

QString presetText(WebServicePreset preset)
{
    switch (preset) {
    case WebServicePreset::Ntfy:
        return QStringLiteral("ntfy");
    case WebServicePreset::Gotify:
        return QStringLiteral("Gotify");
    case WebServicePreset::Matrix:
        return QStringLiteral("Matrix");
    case WebServicePreset::Slack:
        return QStringLiteral("Slack-compatible webhook");
    case WebServicePreset::Webhook:
        return QStringLiteral("Webhook");
    }
    return QString();
}

QString presetKey(WebServicePreset preset)
{
    switch (preset) {
    case WebServicePreset::Ntfy:
        return QStringLiteral("ntfy");
    case WebServicePreset::Gotify:
        return QStringLiteral("gotify");
    case WebServicePreset::Matrix:
        return QStringLiteral("matrix");
    case WebServicePreset::Slack:
        return QStringLiteral("slack");
    case WebServicePreset::Webhook:
        return QStringLiteral("webhook");
    }
    return QString();
}

bool presetFromKey(const QString &key, WebServicePreset *out)
{
    // Tries every index below WebServicePresetCount, so the enum values must run from 0 without
    // gaps. The match is exact: "Ntfy" is not found.
    for (int i = 0; i < WebServicePresetCount; ++i)
        if (presetKey(WebServicePreset(i)) == key) {
            *out = WebServicePreset(i);
            return true;
        }
    return false;
}

QString secretLabel(WebServicePreset preset)
{
    switch (preset) {
    case WebServicePreset::Ntfy:
        return QStringLiteral("Access token");
    case WebServicePreset::Gotify:
        return QStringLiteral("Application token");
    case WebServicePreset::Matrix:
        return QStringLiteral("Access token");
    case WebServicePreset::Slack:
        // For this preset the secret is the whole webhook URL, not a token.
        return QStringLiteral("Webhook URL");
    case WebServicePreset::Webhook:
        return QStringLiteral("Token");
    }
    return QString();
}

bool secretRequired(WebServicePreset preset)
{
    // ntfy and plain webhooks may run without a token.
    return preset == WebServicePreset::Gotify || preset == WebServicePreset::Matrix ||
           preset == WebServicePreset::Slack;
}

int priority(WebServicePreset preset, bool alive)
{
    // ntfy sends 3 when alive and 4 when dead, Gotify 5 and 8; -1 means the preset sends no
    // priority.
    switch (preset) {
    case WebServicePreset::Ntfy:
        return alive ? 3 : 4;
    case WebServicePreset::Gotify:
        return alive ? 5 : 8;
    default:
        return -1;
    }
}

QString title(const WebServiceAlert &alert)
{
    return (alert.alive ? QStringLiteral("Alive: ") : QStringLiteral("Dead: ")) + alert.object;
}

QString messageText(const WebServiceAlert &alert)
{
    // Example: status, Test line and Time line, joined by newlines; the Comment line is added only
    // for a non-empty comment.
    QStringList lines{alert.status, QStringLiteral("Test: ") + alert.testMethod,
                      QStringLiteral("Time: ") + alert.dateTime};
    if (!alert.comment.isEmpty())
        lines << QStringLiteral("Comment: ") + alert.comment;
    return lines.join(QLatin1Char('\n'));
}

QString defaultBodyTemplate()
{
    return QStringLiteral("{\"host\": \"%HostName%\", \"status\": \"%Status%\", \"time\": \"%DateTime%\", "
                          "\"test\": \"%TestMethod%\", \"comment\": \"%Comment%\"}");
}

QString newTransactionId()
{
    // Id128 is 32 hex digits without braces or dashes, so the id needs no escaping in a URL path;
    // a new one on each call.
    return QStringLiteral("sentrova-") + QUuid::createUuid().toString(QUuid::Id128);
}

QString jsonEscaped(const QString &value)
{
    // The array's text is ["..."]: the string's content lies between.
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // mid(2, size - 4) drops the leading [" and trailing "]: for a"b the text is ["a\"b"], 8
    // characters, and mid(2, 4) gives a\"b.
    return QString::fromUtf8(text.mid(2, text.size() - 4));
}

QUrl serverUrl(const QString &text, bool allowQuery, QString *problem)
{
    QString t = text.trimmed();
    if (t.isEmpty()) {
        *problem = QStringLiteral("no address is given");
        return QUrl();
    }
    if (!t.contains(QLatin1String("://")))
        t.prepend(QLatin1String("https://"));
    QUrl u(t, QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    if (!u.isValid()) {
        *problem = QStringLiteral("\"%1\" is not a web address").arg(text.trimmed());
        return QUrl();
    }
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) {
        *problem = QStringLiteral("only http:// and https:// addresses are taken");
        return QUrl();
    }
    if (u.host().isEmpty()) {
        *problem = QStringLiteral("\"%1\" names no host").arg(text.trimmed());
        return QUrl();
    }
    if (!u.userInfo().isEmpty()) {
        *problem = QStringLiteral("the address may not hold a user name or password; a token goes in the token "
                                  "field, which stays out of files");
        return QUrl();
    }
    // A full endpoint (Slack, webhook) may carry a query; a server base may not, because paths are
    // appended to it.
    if (!allowQuery && (u.hasQuery() || u.hasFragment())) {
        *problem = QStringLiteral("a server address takes no query");
        return QUrl();
    }
    u.setScheme(scheme);
    // The fragment is dropped in every case.
    u.setFragment(QString());
    if (!allowQuery) {
        QString path = u.path(QUrl::FullyEncoded);
        while (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        u.setPath(path, QUrl::StrictMode);
    }
    // problem must not be null; it is cleared on success.
    problem->clear();
    return u;
}

QString settingsProblem(const WebServiceSettings &s, const QString &secretText, QString *incomplete)
{
    const QString secret = secretText.trimmed();
    QStringList absent;
    QString problem;
    // A blank address counts as missing, not as a problem. Each check sets problem only while it
    // is empty, so the first problem found is the one reported.
    auto checkServer = [&](const QString &text, const QString &what) {
        if (text.trimmed().isEmpty()) {
            absent << what;
            return;
        }
        QString why;
        if (serverUrl(text, false, &why).isEmpty() && problem.isEmpty())
            problem = why;
    };
    auto checkToken = [&] {
        if (secret.isEmpty()) {
            if (secretRequired(s.preset))
                absent << secretLabel(s.preset).toLower();
        } else if (problem.isEmpty()) {
            problem = tokenProblem(secret);
        }
    };

    switch (s.preset) {
    case WebServicePreset::Ntfy: {
        checkServer(s.server, QStringLiteral("the server"));
        // 1 to 64 letters, digits, - or _; a blank or a dot is refused.
        static const QRegularExpression topicForm(QStringLiteral("^[-_A-Za-z0-9]{1,64}$"));
        if (s.topic.isEmpty())
            absent << QStringLiteral("the topic");
        else if (!topicForm.match(s.topic).hasMatch() && problem.isEmpty())
            problem = QStringLiteral("a topic takes only letters, digits, - and _, at most 64 of them");
        checkToken();
        break;
    }
    case WebServicePreset::Gotify:
        checkServer(s.server, QStringLiteral("the server"));
        checkToken();
        break;
    case WebServicePreset::Matrix:
        checkServer(s.server, QStringLiteral("the homeserver"));
        if (s.room.isEmpty())
            absent << QStringLiteral("the room");
        else if ((!s.room.startsWith(QLatin1Char('!')) || !s.room.contains(QLatin1Char(':'))) && problem.isEmpty())
            problem = QStringLiteral("give the room's ID, which starts with ! (in Element: Room settings, "
                                     "Advanced), not its alias");
        checkToken();
        break;
    case WebServicePreset::Slack:
        if (secret.isEmpty()) {
            absent << QStringLiteral("the webhook URL");
        } else {
            QString why;
            // The Slack secret is checked as a URL, query allowed, but not as a token.
            if (serverUrl(secret, true, &why).isEmpty())
                problem = why;
        }
        break;
    case WebServicePreset::Webhook: {
        if (s.url.trimmed().isEmpty()) {
            absent << QStringLiteral("the URL");
        } else {
            QString why;
            if (serverUrl(s.url, true, &why).isEmpty())
                problem = why;
        }
        if (!WebhookMethods.contains(s.method) && problem.isEmpty())
            problem = QStringLiteral("the method must be POST, PUT, PATCH or GET");
        // Headers and body are only checked while nothing earlier has failed; a GET sends no body,
        // so its template is ignored.
        if (problem.isEmpty())
            problem = headersProblem(s.headers);
        if (problem.isEmpty() && s.method != QLatin1String("GET"))
            problem = bodyProblem(s.body);
        checkToken();
        break;
    }
    }
    if (incomplete)
        *incomplete = missing(absent);
    return problem;
}

bool buildRequest(const WebServiceSettings &s, const QString &secretText, const WebServiceAlert &alert,
                  const PlaceholderFill &fill, WebServiceRequest *out, QString *problem)
{
    QString absent;
    *problem = settingsProblem(s, secretText, &absent);
    // A request is built only when there is neither a problem nor a missing field.
    if (problem->isEmpty() && !absent.isEmpty())
        *problem = QStringLiteral("not set up, missing: %1").arg(absent);
    if (!problem->isEmpty())
        return false;
    // Where the token goes into a header, tokenProblem has already held it to printable ASCII, so
    // toLatin1 loses nothing.
    const QString secret = secretText.trimmed();
    WebServiceRequest r;
    QString why;
    const QByteArray json = "application/json";
    auto bearer = [&] {
        if (!secret.isEmpty())
            r.headers.append({"Authorization", "Bearer " + secret.toLatin1()});
    };
    // settingsProblem has passed, so serverUrl succeeds here and why stays unused.
    auto base = [&](const QString &text) { return serverUrl(text, false, &why); };

    switch (s.preset) {
    case WebServicePreset::Ntfy: {
        // Published as JSON to the server's root: the title and text travel
        // in the body, where any character is safe.
        r.method = "POST";
        r.url = base(s.server);
        r.url.setPath(r.url.path(QUrl::FullyEncoded) + QLatin1Char('/'), QUrl::StrictMode);
        r.headers.append({"Content-Type", json});
        bearer();
        QJsonObject o;
        o.insert(QStringLiteral("topic"), s.topic);
        o.insert(QStringLiteral("title"), title(alert));
        o.insert(QStringLiteral("message"), messageText(alert));
        o.insert(QStringLiteral("priority"), priority(s.preset, alert.alive));
        r.body = compactJson(o);
        break;
    }
    case WebServicePreset::Gotify: {
        r.method = "POST";
        r.url = base(s.server);
        r.url.setPath(r.url.path(QUrl::FullyEncoded) + QLatin1String("/message"), QUrl::StrictMode);
        r.headers.append({"Content-Type", json});
        // Gotify takes its token in its own header, not as a bearer token.
        r.headers.append({"X-Gotify-Key", secret.toLatin1()});
        QJsonObject o;
        o.insert(QStringLiteral("title"), title(alert));
        o.insert(QStringLiteral("message"), messageText(alert));
        o.insert(QStringLiteral("priority"), priority(s.preset, alert.alive));
        r.body = compactJson(o);
        break;
    }
    case WebServicePreset::Matrix: {
        r.method = "PUT";
        r.url = base(s.server);
        // An alert that carries a transaction ID gives the same path on every build; without one,
        // each build gets a new ID.
        const QString txn = alert.transactionId.isEmpty() ? newTransactionId() : alert.transactionId;
        // Percent-encoding keeps the room ID a single path segment: !abc:host becomes
        // %21abc%3Ahost.
        const QByteArray path = r.url.path(QUrl::FullyEncoded).toLatin1() + "/_matrix/client/v3/rooms/" +
                                QUrl::toPercentEncoding(s.room) + "/send/m.room.message/" +
                                QUrl::toPercentEncoding(txn);
        r.url.setPath(QString::fromLatin1(path), QUrl::StrictMode);
        r.headers.append({"Content-Type", json});
        bearer();
        QJsonObject o;
        o.insert(QStringLiteral("msgtype"), QStringLiteral("m.text"));
        o.insert(QStringLiteral("body"), title(alert) + QLatin1Char('\n') + messageText(alert));
        r.body = compactJson(o);
        break;
    }
    case WebServicePreset::Slack: {
        r.method = "POST";
        r.url = serverUrl(secret, true, &why);
        r.headers.append({"Content-Type", json});
        QJsonObject o;
        o.insert(QStringLiteral("text"), slackEscaped(title(alert) + QLatin1Char('\n') + messageText(alert)));
        r.body = compactJson(o);
        break;
    }
    case WebServicePreset::Webhook: {
        r.method = s.method.toLatin1();
        r.url = serverUrl(s.url, true, &why);
        bool ownType = false;
        for (const QString &line : s.headers) {
            QString name, value;
            // Lines that fail splitHeader were already refused by settingsProblem, so this mainly
            // skips blank lines.
            if (line.trimmed().isEmpty() || !splitHeader(line, &name, &value))
                continue;
            ownType = ownType || name.compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0;
            r.headers.append({name.toLatin1(), value.toLatin1()});
        }
        if (s.method != QLatin1String("GET")) {
            // A Content-Type the user gave wins; otherwise JSON is put first.
            if (!ownType)
                r.headers.prepend({"Content-Type", json});
            QStringList values;
            // The values are JSON-escaped before fill puts them in, so a quote or newline in a
            // comment stays inside its JSON string.
            for (const QString &v : alert.placeholderValues())
                values << jsonEscaped(v);
            const QString tmpl = s.body.trimmed().isEmpty() ? defaultBodyTemplate() : s.body;
            // The template is filled line by line and joined with the same newlines, so its layout
            // is kept.
            QStringList lines = tmpl.split(QLatin1Char('\n'));
            for (QString &line : lines)
                line = fill(line, values);
            r.body = lines.join(QLatin1Char('\n')).toUtf8();
        }
        bearer();
        break;
    }
    }
    // Every preset gets the User-Agent last; *out is written only on success.
    r.headers.append({"User-Agent", QByteArray(UserAgent)});
    *out = r;
    return true;
}

QString targetText(const WebServiceSettings &s, const QString &secret)
{
    QString why;
    const QString text = presetText(s.preset) + QLatin1Char(' ');
    switch (s.preset) {
    case WebServicePreset::Ntfy:
        return text + hostAndPath(serverUrl(s.server, false, &why), true) + QLatin1Char(' ') + s.topic;
    case WebServicePreset::Gotify:
        return text + hostAndPath(serverUrl(s.server, false, &why), true);
    case WebServicePreset::Matrix:
        return text + s.room + QStringLiteral(" on ") + hostAndPath(serverUrl(s.server, false, &why), true);
    case WebServicePreset::Slack:
        // Only the host and port of the Slack webhook URL are shown, not its path.
        return text + hostAndPath(serverUrl(secret, true, &why), false);
    case WebServicePreset::Webhook: {
        const QUrl u = serverUrl(s.url, true, &why);
        return text + s.method + QLatin1Char(' ') + u.scheme() + QStringLiteral("://") + hostAndPath(u, true);
    }
    }
    return text;
}

qint64 retryAfterMs(const QByteArray &value, const QDateTime &now)
{
    const QByteArray v = value.trimmed();
    // -1 means no usable value: an empty or unreadable header.
    if (v.isEmpty())
        return -1;
    bool digits = true;
    for (char c : v)
        digits = digits && c >= '0' && c <= '9';
    if (digits)
        return v.size() > 9 ? qint64(999999999) * 1000 : v.toLongLong() * 1000;
    // An HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT".
    QDateTime at = QLocale::c().toDateTime(QString::fromLatin1(v), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    if (!at.isValid())
        return -1;
    // The fields are read without a zone and then marked UTC, as the GMT suffix says; a date in
    // the past gives 0.
    at.setTimeZone(QTimeZone::utc());
    return qMax<qint64>(0, now.msecsTo(at));
}

QString answerSnippet(const QByteArray &body)
{
    // Only the first AnswerSnippetBytes are parsed; JSON cut short there fails to parse and is
    // shown as text.
    const QByteArray head = body.left(AnswerSnippetBytes);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(head, &error);
    if (error.error == QJsonParseError::NoError && doc.isObject()) {
        QStringList parts;
        // Keys are taken in this order and repeats dropped: {"errcode":"E1","error":"x"} gives E1:
        // x. An object with none of them falls through to the raw text.
        for (const char *key : {"errcode", "error", "errorDescription", "message", "detail", "msg"}) {
            const QString v = doc.object().value(QLatin1String(key)).toString().simplified();
            if (!v.isEmpty() && !parts.contains(v))
                parts << v;
        }
        if (!parts.isEmpty())
            return parts.join(QLatin1String(": ")).left(200);
        if (doc.object().isEmpty())
            return QString(); // "{}" says nothing
    }
    QString text = QString::fromUtf8(head);
    // Tags become blanks before simplified(): <h1>Bad</h1> gives Bad.
    if (text.trimmed().startsWith(QLatin1Char('<'))) {
        static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
        text.replace(tags, QStringLiteral(" "));
    }
    text = text.simplified();
    // Cut at 200 characters with ... added; the JSON branch above cuts at 200 without it.
    return text.size() > 200 ? text.left(200) + QStringLiteral("...") : text;
}

WebServiceOutcome classifyAnswer(int status, const QByteArray &reasonPhrase, const QByteArray &retryAfter,
                                 const QByteArray &body, const QDateTime &now)
{
    WebServiceOutcome o;
    o.status = status;
    // Example: status 404 with phrase Not Found gives HTTP 404 Not Found, and the snippet follows
    // after a colon.
    o.reason = QStringLiteral("HTTP %1").arg(status);
    const QString phrase = QString::fromLatin1(reasonPhrase).simplified();
    if (!phrase.isEmpty())
        o.reason += QLatin1Char(' ') + phrase;
    // Any 2xx is Sent; its body is not read.
    if (status >= 200 && status < 300) {
        o.kind = WebServiceOutcome::Sent;
        return o;
    }
    const QString snippet = answerSnippet(body);
    if (!snippet.isEmpty())
        o.reason += QStringLiteral(": ") + snippet;
    // Only 408, 425, 429 and 5xx may pass; every other status, 3xx and other 4xx included, is
    // Permanent.
    const bool passes = status == 408 || status == 425 || status == 429 || (status >= 500 && status < 600);
    o.kind = passes ? WebServiceOutcome::Transient : WebServiceOutcome::Permanent;
    if (passes) {
        o.retryAfterMs = retryAfterMs(retryAfter, now);
        // The header is tried first; the body's retry_after_ms counts only for 429 without a
        // usable header, and is capped at 1e12 ms.
        if (o.retryAfterMs < 0 && status == 429) {
            // Matrix says how long in its body.
            const QJsonValue ms =
                QJsonDocument::fromJson(body.left(AnswerSnippetBytes)).object().value(QStringLiteral("retry_after_ms"));
            if (ms.isDouble() && ms.toDouble() >= 0)
                o.retryAfterMs = qint64(qMin(ms.toDouble(), 1e12));
        }
    }
    return o;
}

} // namespace WebService
