/*
 * Shows desktop notifications through the freedesktop Notify call on the session bus. A non-empty
 * key remembers the id the service returned, so a later notify with the same key replaces that
 * notification rather than adding one. When there is no bus, or the call fails or times out, the
 * given fallback runs. In every case answered is emitted once per notify, from the event loop.
 */
#include "alerts/notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace
{
const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
// A notification service that does not answer within this time counts as
// none: the box is shown instead.
constexpr int CallTimeoutMs = 5000;
} // namespace

DesktopNotifier::DesktopNotifier(QObject *parent) : QObject(parent) {}

// The service may read the body as markup, so <, > and & are replaced one character at a time:
// "a<b & c" becomes "a&lt;b &amp; c".
QString DesktopNotifier::escapeBody(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == QLatin1Char('<'))
            out += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            out += QLatin1String("&gt;");
        else if (c == QLatin1Char('&'))
            out += QLatin1String("&amp;");
        else
            out += c;
    }
    return out;
}

void DesktopNotifier::notify(const QString &summary, const QString &body, bool critical, const QString &key,
                             std::function<void()> fallback)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (fallback)
            fallback();
        // Told from the event loop, like an answer of the service.
        QMetaObject::invokeMethod(
            this, [this, key] { emit answered(key, false, QStringLiteral("no session bus")); }, Qt::QueuedConnection);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    QVariantMap hints;
    // Urgency is sent as a byte: 2 for critical, 1 for normal.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(critical ? 2 : 1)));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("sentrova"));
    // A replaces id of 0 asks the service for a new notification; this happens for an empty key or
    // for a key with no stored id.
    const uint replaces = key.isEmpty() ? 0u : m_ids.value(key, 0u);
    call << QStringLiteral("Velmora Sentrova") << replaces << m_icon << summary << escapeBody(body) << QStringList()
         << hints << int(-1);
    QDBusPendingCall pending = bus.asyncCall(call, CallTimeoutMs);
    auto *watcher = new QDBusPendingCallWatcher(pending, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, key, fallback = std::move(fallback)](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                // An error reply, including the time-out after CallTimeoutMs, runs the fallback
                // and reports the message; the stored id is then left as it was.
                const QDBusPendingReply<uint> reply = *w;
                if (reply.isError()) {
                    if (fallback)
                        fallback();
                    emit answered(key, false, reply.error().message());
                    return;
                }
                if (!key.isEmpty())
                    m_ids.insert(key, reply.value());
                emit answered(key, true, QString());
            });
}
