// The Mail server page with security, login and the test mail, and an alert
// as a desktop notification the way dunst shows it.
#include "shots.h"

#include "alerts/notifier.h"
#include "mail/inetmail.h"
#include "settings/passwordstore.h"
#include "settings/programoptionform.h"
#include "settings/programoptions.h"

#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

// A small SMTP server on loopback that accepts every message, so that the
// test-mail shot shows a real dialogue and its end.
class AcceptingSmtp : public QObject
{
public:
    // Listens on loopback at a port the system picks, greets each client with 220 and then answers
    // line by line: DATA opens the message body until a lone "." line, QUIT answers 221 and
    // closes, and every other command gets 250.
    AcceptingSmtp()
    {
        // Port 0 lets the system choose a free port; port() reports it so the test shot can put it
        // into the options.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // The loop drains every connection that is waiting, since one newConnection signal can
            // stand for several.
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                // SMTP clients wait for the server to speak first, so the greeting goes out before
                // anything is read.
                s->write("220 mail.example.com ESMTP ready\r\n");
                // The socket is the context object, so the handler is dropped together with its
                // socket.
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    static bool inData = false;
                    // canReadLine keeps the loop going while whole lines are buffered, so commands
                    // that arrive in one read each get their own answer.
                    while (s->canReadLine()) {
                        // trimmed() strips the CR LF, which the compare with "." below needs.
                        const QByteArray line = s->readLine().trimmed();
                        // Inside the body every line is swallowed without an answer; only the
                        // closing dot ends the body and gets the queued reply.
                        if (inData) {
                            if (line == ".") {
                                inData = false;
                                s->write("250 2.0.0 Ok: queued as 4F2A1C\r\n");
                            }
                            continue;
                        }
                        // Only the first four characters count, upper-cased: "mail FROM:<a@b>"
                        // becomes "MAIL" and "data" becomes "DATA".
                        const QByteArray verb = line.left(4).toUpper();
                        if (verb == "DATA") {
                            inData = true;
                            s->write("354 End data with <CR><LF>.<CR><LF>\r\n");
                        } else if (verb == "QUIT") {
                            s->write("221 2.0.0 Bye\r\n");
                            // disconnectFromHost waits until the written reply has been sent
                            // before it closes.
                            s->disconnectFromHost();
                        } else {
                            // EHLO, MAIL, RCPT and anything unknown all get a plain 250, so the
                            // server lists no extensions and never refuses.
                            s->write("250 2.0.0 Ok\r\n");
                        }
                    }
                });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
};

// Common sample settings for every mail shot; each shot overrides only the fields its scene needs.
ProgramOptions sampleOptions()
{
    ProgramOptions o;
    o.SmtpServer = QStringLiteral("mail.example.com");
    o.SmtpPort = QStringLiteral("587");
    o.MailFrom = QStringLiteral("sentrova@example.com");
    o.MailTo = QStringLiteral("admin@example.com");
    o.SmtpSecurity = ProgramOptions::SecurityStartTls;
    o.SmtpUser = QStringLiteral("sentrova@example.com");
    o.SmtpPassword = QStringLiteral("correct horse");
    return o;
}

const Shots::Register mailSecurity(QStringLiteral("mail-options-security"), [](const Shots::Context &ctx) {
    ProgramOptions options = sampleOptions();
    // The settings and the mail template both live in the scratch data folder, so the shot leaves
    // the user's own configuration alone.
    QSettings settings(QDir(ctx.dataDir).filePath(QStringLiteral("shots-mail.ini")), QSettings::IniFormat);
    TProgramOptionForm form(options, &Shots::quietPrompt());
    form.setOptionsLocation({&settings, QDir(ctx.dataDir).filePath(QStringLiteral("shots-mail-email.dat"))});
    form.show();
    Shots::settle();
    // The page is switched only after show() and settle(), so the form is laid out before it
    // changes page.
    form.PageControl->setCurrentIndex(1);
    // Without a secret store (as here) the page says so once it has asked.
    QElapsedTimer t;
    t.start();
    // Events are pumped in 50 ms slices until the store answers or 5 s pass; the shot is saved in
    // either case.
    while (!form.passwordStore()->answered() && t.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    Shots::save(ctx, &form, QStringLiteral("mail-options-security"));
});

// The Mail server page with the last alert mail of the run and its outcome.
const Shots::Register mailLast(QStringLiteral("mail-options-last-mail"), [](const Shots::Context &ctx) {
    ProgramOptions options = sampleOptions();
    QSettings settings(QDir(ctx.dataDir).filePath(QStringLiteral("shots-mail.ini")), QSettings::IniFormat);
    TProgramOptionForm form(options, &Shots::quietPrompt());
    form.setOptionsLocation({&settings, QDir(ctx.dataDir).filePath(QStringLiteral("shots-mail-email.dat"))});
    // The hook returns a fixed line, so the page shows a failed last mail without any mail being
    // sent.
    form.setLastMailHook([] {
        return QStringLiteral("Last alert mail: 12.03.25 14:15 to admin@example.com (db1.example.com, Dead): failed: "
                              "Login refused: 535 5.7.8 Authentication credentials invalid");
    });
    form.show();
    Shots::settle();
    form.PageControl->setCurrentIndex(1);
    Shots::save(ctx, &form, QStringLiteral("mail-options-last-mail"));
});

const Shots::Register mailTest(QStringLiteral("mail-options-test-mail"), [](const Shots::Context &ctx) {
    // Declared first, the server is destroyed last, so it keeps answering while the form is still
    // sending.
    AcceptingSmtp server;
    ProgramOptions options = sampleOptions();
    // Points the form at the loopback server with no TLS and no login, since that server offers
    // neither.
    options.SmtpServer = QStringLiteral("127.0.0.1");
    options.SmtpPort = QString::number(server.port());
    options.SmtpSecurity = ProgramOptions::SecurityNone;
    options.SmtpUser.clear();
    options.SmtpPassword.clear();
    QSettings settings(QDir(ctx.dataDir).filePath(QStringLiteral("shots-mail.ini")), QSettings::IniFormat);
    TProgramOptionForm form(options, &Shots::quietPrompt());
    form.setOptionsLocation({&settings, QDir(ctx.dataDir).filePath(QStringLiteral("shots-mail-email.dat"))});
    form.show();
    Shots::settle();
    form.PageControl->setCurrentIndex(1);
    form.TestMailBtnClick();
    QElapsedTimer t;
    t.start();
    // The wait ends once the button is enabled again and the sender is no longer busy, or after 10
    // s.
    while ((!form.TestMailBtn->isEnabled() || form.testMailSender()->Busy()) && t.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    Shots::save(ctx, &form, QStringLiteral("mail-options-test-mail"));
});

const Shots::Register mailTestFailed(QStringLiteral("mail-options-test-mail-refused"), [](const Shots::Context &ctx) {
    ProgramOptions options = sampleOptions();
    quint16 closedPort = 0;
    {
        // The probe takes a free port and closes it at the end of this block, so the test mail
        // most likely meets a refused connection there.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closedPort = probe.serverPort();
    }
    options.SmtpServer = QStringLiteral("127.0.0.1");
    options.SmtpPort = QString::number(closedPort);
    options.SmtpSecurity = ProgramOptions::SecurityNone;
    QSettings settings(QDir(ctx.dataDir).filePath(QStringLiteral("shots-mail.ini")), QSettings::IniFormat);
    TProgramOptionForm form(options, &Shots::quietPrompt());
    form.setOptionsLocation({&settings, QDir(ctx.dataDir).filePath(QStringLiteral("shots-mail-email.dat"))});
    form.show();
    Shots::settle();
    form.PageControl->setCurrentIndex(1);
    form.TestMailBtnClick();
    QElapsedTimer t;
    t.start();
    while ((!form.TestMailBtn->isEnabled() || form.testMailSender()->Busy()) && t.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    Shots::save(ctx, &form, QStringLiteral("mail-options-test-mail-refused"));
});

const Shots::Register basicStyle(QStringLiteral("mail-options-alert-style"), [](const Shots::Context &ctx) {
    ProgramOptions options = sampleOptions();
    // Only the alert style differs from the sample options, and no page is selected, unlike the
    // other mail shots.
    options.AlertStyle = ProgramOptions::AlertNotifications;
    QSettings settings(QDir(ctx.dataDir).filePath(QStringLiteral("shots-mail.ini")), QSettings::IniFormat);
    TProgramOptionForm form(options, &Shots::quietPrompt());
    form.setOptionsLocation({&settings, QDir(ctx.dataDir).filePath(QStringLiteral("shots-mail-email.dat"))});
    form.show();
    Shots::settle();
    Shots::save(ctx, &form, QStringLiteral("mail-options-alert-style"));
});

// Only on a real X display with a notification daemon (scripts/with-dunst.sh
// with QT_QPA_PLATFORM=xcb): the screen's top right corner with the
// notification dunst shows.
const Shots::Register notification(QStringLiteral("mail-notification-dunst"), [](const Shots::Context &ctx) {
    // Without xcb there is no desktop to capture, so the shot returns without writing a file.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    // A notification daemon has to own this name on the session bus, or nothing would be shown.
    if (!bus || !bus->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")))
        return;
    DesktopNotifier notifier;
    notifier.setIcon(QStringLiteral(SENTROVA_SOURCE_DIR "/resources/icons/app32.png"));
    notifier.notify(QStringLiteral("Dead"), QStringLiteral("db.example.com TCP Connect Error"), true,
                    QStringLiteral("shot"), {});
    QElapsedTimer t;
    t.start();
    // A fixed 1.5 s of event pumping gives the daemon time to draw the popup.
    while (t.elapsed() < 1500)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect area = screen->geometry();
    // Grabs the 420 x 140 strip at the top right corner of the whole screen, where the popup is
    // expected.
    const QPixmap shot = screen->grabWindow(0, area.width() - 420, 0, 420, 140);
    shot.save(QDir(ctx.outDir).filePath(QStringLiteral("mail-notification-dunst.png")));
});

} // namespace
