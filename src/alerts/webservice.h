#pragma once

// Alerts sent to phones and chat rooms: the settings of one side of a
// profile's "Send to a web service" action, and the one HTTP request each
// service documents for a message.
//
//   ntfy      POST {server}/ with the JSON message {"message", "priority",
//             "title", "topic"}; "Authorization: Bearer {token}" when a token
//             is set. Priority 4 (high) for Dead, 3 (default) for Alive.
//   Gotify    POST {server}/message with {"message", "priority", "title"} and
//             "X-Gotify-Key: {application token}". Priority 8 for Dead, 5 for
//             Alive.
//   Matrix    PUT {homeserver}/_matrix/client/v3/rooms/{room id}/send/
//             m.room.message/{transaction id} with {"body", "msgtype":
//             "m.text"} and "Authorization: Bearer {token}". The room id and
//             the transaction id are percent-encoded into the path; a retry
//             keeps its transaction id, so the server never posts it twice.
//   Slack     POST {webhook URL} with {"text"}: Slack, Mattermost, Rocket.Chat
//             and Discord's Slack-compatible path take it. The webhook URL is
//             the secret: it is kept in the secret store like a token.
//   Webhook   {method} {URL} with the user's header lines and the body
//             template, whose placeholders (those of the mail text) are
//             filled with JSON-escaped values; "Authorization: Bearer
//             {token}" when a token is set.
//
// Tokens go into headers only, never into a URL or a body, and are never
// written to a file. A token that holds a line break or another control
// character is refused, never sent: it would end its header line early.
// Addresses without a scheme are taken as https://; plain http is used only
// when the user types http://.

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <utility>

enum class WebServicePreset { Ntfy = 0, Gotify = 1, Matrix = 2, Slack = 3, Webhook = 4 };
constexpr int WebServicePresetCount = 5;

// One side (Dead or Alive) of one profile's web service action. Fields that
// the chosen preset does not use are kept, so that switching the preset
// back and forth loses nothing. The secret (token or Slack webhook URL) is
// not here: it lives in the secret store.
struct WebServiceSettings {
    bool enabled = false;
    WebServicePreset preset = WebServicePreset::Ntfy;
    QString server;                          // ntfy server, Gotify server, Matrix homeserver
    QString topic;                           // ntfy
    QString room;                            // Matrix room id ("!abc:example.org")
    QString url;                             // Webhook
    QString method = QStringLiteral("POST"); // Webhook: POST, PUT, PATCH or GET
    QStringList headers;                     // Webhook: "Name: value" lines
    QString body;                            // Webhook: the JSON body template

    bool operator==(const WebServiceSettings &o) const;
    bool operator!=(const WebServiceSettings &o) const { return !(*this == o); }

    QJsonObject toJson() const;
    static WebServiceSettings fromJson(const QJsonObject &o, bool *ok = nullptr);
};

// One alert on its way to a web service: what the message says. The
// placeholder values are those of the mail text, in its order: %HOSTNAME%,
// %STATUS%, %DATETIME%, %TESTMETHOD%, %COMMENT%.
struct WebServiceAlert {
    QString object;        // the row caption
    bool alive = false;    // the side that ran
    QString status;        // the alert text
    QString dateTime;      // "dddddd hh:nn:ss" of the outcome
    QString testMethod;    // the "Test metod" cell
    QString comment;       // the object's comment
    QString transactionId; // Matrix: the same for every attempt of this alert

    QStringList placeholderValues() const { return {object, status, dateTime, testMethod, comment}; }
};

// Fills one line of a template with the placeholder values (in the order
// of WebServiceAlert::placeholderValues), as the mail text is filled.
using PlaceholderFill = std::function<QString(const QString &line, const QStringList &values)>;

struct WebServiceRequest {
    QByteArray method;
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers; // in the order sent
    QByteArray body;
};

// How one attempt ended, and what to do about it.
struct WebServiceOutcome {
    enum Kind { Sent, Transient, Permanent };
    Kind kind = Permanent;
    int status = 0;           // the HTTP status, 0 when none came
    QString reason;           // "HTTP 200 OK", "HTTP 401 Unauthorized: ...", "connection refused"
    qint64 retryAfterMs = -1; // the server's own wait (Retry-After), -1 when it named none
};

namespace WebService
{

constexpr const char *UserAgent = "Velmora Sentrova/1.0";
// The bounds of one attempt: the connection (name lookup, connect, TLS and
// the request written), and the whole exchange.
constexpr int ConnectTimeoutMs = 10000;
constexpr int TotalTimeoutMs = 30000;
// Of an answer's body, this much is read for the reason of a failure.
constexpr int AnswerSnippetBytes = 4096;

// "ntfy", "Gotify", "Matrix", "Slack-compatible webhook", "Webhook".
QString presetText(WebServicePreset preset);
// The names in the file: "ntfy", "gotify", "matrix", "slack", "webhook".
QString presetKey(WebServicePreset preset);
bool presetFromKey(const QString &key, WebServicePreset *out);
// What the secret is called for a preset: "Access token", "Application
// token", "Webhook URL" (Slack) or "Token (optional)".
QString secretLabel(WebServicePreset preset);
bool secretRequired(WebServicePreset preset);
// The priority a service is told: ntfy 4 / 3, Gotify 8 / 5; -1 for services
// without one.
int priority(WebServicePreset preset, bool alive);

// The title and the text of an alert's message.
QString title(const WebServiceAlert &alert);
QString messageText(const WebServiceAlert &alert);
// The webhook body template used when none is given.
QString defaultBodyTemplate();
// A new transaction id: unique, safe in a path.
QString newTransactionId();

// A server address as the user typed it, made whole: https:// when no
// scheme is given, no trailing slash. An empty URL and *problem set when it
// cannot be used (another scheme, no host, a user name or password in it,
// a query where a server is expected).
QUrl serverUrl(const QString &text, bool allowQuery, QString *problem);

// Why the settings (with their secret) cannot send, or empty. Malformed
// values only: an address that is no address, a topic with characters ntfy
// does not take, a header line that is not "Name: value" or names a header
// the program sets itself, a body template that is not JSON once filled, a
// token with a line break. `incomplete` (may be null) gets what is still
// missing (an empty topic, no token where one is needed).
QString settingsProblem(const WebServiceSettings &settings, const QString &secret, QString *incomplete = nullptr);

// Builds the request for an alert; false with *problem when the settings
// cannot send (a problem that stays until the settings change).
bool buildRequest(const WebServiceSettings &settings, const QString &secret, const WebServiceAlert &alert,
                  const PlaceholderFill &fill, WebServiceRequest *out, QString *problem);

// Where the alert goes, for the records: "ntfy ntfy.example.com alerts",
// "Matrix !room:example.org", "Slack-compatible webhook hooks.slack.com",
// "Webhook POST https://example.org/hook". Never a secret, never a query.
QString targetText(const WebServiceSettings &settings, const QString &secret);

// The outcome of an answer. 2xx is sent; 408, 425, 429 and 5xx may pass
// (their Retry-After, or Matrix's retry_after_ms, is kept); every other
// status is for good (401, 403, 404, a redirect that was not followed ...).
WebServiceOutcome classifyAnswer(int status, const QByteArray &reasonPhrase, const QByteArray &retryAfter,
                                 const QByteArray &body, const QDateTime &now);
// Retry-After in seconds or as an HTTP date; -1 when it says nothing usable.
qint64 retryAfterMs(const QByteArray &value, const QDateTime &now);
// A short reason from an error answer's body: the error fields of a JSON
// body (ntfy, Gotify, Matrix), or its first words.
QString answerSnippet(const QByteArray &body);
// JSON string content for a value (without the quotes).
QString jsonEscaped(const QString &value);

} // namespace WebService
