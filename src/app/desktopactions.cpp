/*
 * Carries out alert actions without a window. Messages become desktop notifications or lines on
 * standard error, sounds go through libcanberra, and items are started as programs or handed on as
 * documents. Network messages go to NetMessage, and a reboot is asked of logind over D-Bus.
 * showMessage and showAlert both feed show(), which picks box, notification or both by the style;
 * showBox and openDocument are virtual, so a windowed subclass can replace the standard-error
 * lines. The sound context is made on first use and kept until destruction.
 */
#include "desktopactions.h"

#include "alerts/netmessage.h"
#include "core/formats.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

#include <canberra.h>

#include <cstdio>

DesktopActions::DesktopActions(QObject *parent) : QObject(parent) {}

DesktopActions::~DesktopActions()
{
    if (m_ca)
        ca_context_destroy(m_ca);
}

void DesktopActions::showMessage(const QString &caption, const QString &text, const QString &key, AlertStyle style)
{
    // A plain message has no cause or time, so the box and the notification get the same text.
    show(caption, text, text, key, style);
}

QString DesktopActions::boxText(const AlertMessage &m)
{
    // The time goes into its own paragraph only when the message carries a valid one.
    return m.when.isValid() ? m.text + QStringLiteral("\n\n") + Formats::longDateTime(m.when) : m.text;
}

QString DesktopActions::notificationText(const AlertMessage &m)
{
    QString out = m.text;
    if (!m.cause.isEmpty())
        out += QLatin1Char('\n') + m.cause;
    if (m.when.isValid())
        out += QLatin1Char('\n') + Formats::longDateTime(m.when);
    return out;
}

void DesktopActions::showAlert(const AlertMessage &m)
{
    show(m.caption, boxText(m), notificationText(m), m.key, m.style);
}

void DesktopActions::show(const QString &caption, const QString &text, const QString &notificationText,
                          const QString &key, AlertStyle style)
{
    if (style == AlertStyle::Box || style == AlertStyle::Both)
        showBox(caption, text, key);
    if (style == AlertStyle::Notification || style == AlertStyle::Both) {
        // The notification may answer after this object is gone; the guarded pointer makes the
        // fallback do nothing then.
        QPointer<DesktopActions> self(this);
        // Without a notification service the box is the only way left.
        std::function<void()> fallback;
        // With Both, the box is already shown above, so no fallback is given and a missing service
        // never causes a second box.
        if (style == AlertStyle::Notification)
            fallback = [self, caption, text, key] {
                if (self)
                    self->showBox(caption, text, key);
            };
        // The third argument is true only for the caption "Dead".
        m_notifier.notify(caption, notificationText, caption == QLatin1String("Dead"), key, std::move(fallback));
    }
}

void DesktopActions::showBox(const QString &caption, const QString &text, const QString &)
{
    std::fprintf(stderr, "sentrova: %s: %s\n", qPrintable(caption), qPrintable(text));
    std::fflush(stderr);
}

ca_context *DesktopActions::context()
{
    // A failed creation is remembered, so later sounds return at once instead of trying again.
    if (m_ca || m_caFailed)
        return m_ca;
    if (ca_context_create(&m_ca) != CA_SUCCESS) {
        m_ca = nullptr;
        m_caFailed = true;
        return nullptr;
    }
    ca_context_change_props(m_ca, CA_PROP_APPLICATION_NAME, "Velmora Sentrova", CA_PROP_APPLICATION_ID, "sentrova",
                            nullptr);
    return m_ca;
}

void DesktopActions::playSound(const QString &file)
{
    ca_context *ca = context();
    if (!ca)
        return;
    // The file's name goes to the sound service as it stands; a relative
    // name is resolved there. Playing is asynchronous: nothing waits.
    int rc = CA_ERROR_NOTFOUND;
    // An empty name keeps the not-found code and goes straight to the bell below. A file the
    // service cannot play falls back to the bell the same way.
    if (!file.isEmpty())
        rc = ca_context_play(ca, 0, CA_PROP_MEDIA_FILENAME, QFile::encodeName(file).constData(), nullptr);
    if (rc != CA_SUCCESS)
        ca_context_play(ca, 0, CA_PROP_EVENT_ID, "bell", CA_PROP_EVENT_DESCRIPTION, "Velmora Sentrova alert", nullptr);
}

QString DesktopActions::programPath(const QString &item)
{
    if (item.isEmpty())
        return QString();
    const QFileInfo info(item);
    // An executable regular file is started by its absolute path, however it was named. A folder
    // or a non-executable file is not a program.
    if (info.isFile() && info.isExecutable())
        return info.absoluteFilePath();
    // A bare name ("notify-send") is a program in PATH, as a shell would
    // find it; a name with a slash is a path and is not searched for.
    if (!item.contains(QLatin1Char('/'))) {
        const QString found = QStandardPaths::findExecutable(item);
        if (!found.isEmpty())
            return QFileInfo(found).absoluteFilePath();
    }
    return QString();
}

bool DesktopActions::isProgram(const QString &item)
{
    return !programPath(item).isEmpty();
}

void DesktopActions::shellOpen(const QString &item)
{
    if (item.isEmpty())
        return;
    const QString program = programPath(item);
    if (!program.isEmpty()) {
        // No shell; the current folder is the program's own.
        QProcess::startDetached(program, {}, QFileInfo(program).absolutePath());
        return;
    }
    QUrl url;
    // An existing path, relative or absolute, becomes a file URL. Anything else is left to Qt to
    // read as an address or as a path relative to the current folder.
    if (QFileInfo::exists(item))
        url = QUrl::fromLocalFile(QFileInfo(item).absoluteFilePath());
    else
        url = QUrl::fromUserInput(item, QDir::currentPath(), QUrl::AssumeLocalFile);
    if (url.isValid())
        openDocument(url);
}

void DesktopActions::openDocument(const QUrl &url)
{
    std::fprintf(stderr, "sentrova: not opened without a desktop: %s\n", qPrintable(url.toString()));
    std::fflush(stderr);
}

bool DesktopActions::parseNetSend(const QString &commandLine, QString *recipient, QString *text)
{
    return NetMessage::parse(commandLine, recipient, text);
}

void DesktopActions::netSend(const QString &commandLine)
{
    NetMessage::send(commandLine, {}, this);
}

void DesktopActions::deliverNetMessage(const QString &commandLine, std::function<void(const QString &)> done)
{
    NetMessage::send(commandLine, std::move(done), this);
}

void DesktopActions::reboot()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Reboot"));
    call << false; // not interactive: no authentication dialog
    // Blocks for at most 10 s. An error reply, which Qt also gives when no answer comes in time,
    // leads to systemctl, whose outcome is not checked.
    const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, 10000);
    if (reply.type() == QDBusMessage::ErrorMessage)
        QProcess::startDetached(QStringLiteral("systemctl"), {QStringLiteral("reboot")});
}
