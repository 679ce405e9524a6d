// Shots of the alert profile editor with the "Send to a web service" action:
// one per service with its fields filled in, and "Send test" with the answer
// of a small HTTP server on loopback, once taken and once refused.
#include "shots.h"

#include "alerts/alertprofileform.h"
#include "alerts/deliveries.h"
#include "alerts/webservices.h"
#include "alerts/webservicesecrets.h"
#include "alerts/webservicestore.h"
#include "alerts/webserviceform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

namespace
{

// Answers every request with one fixed HTTP answer once the request has
// come in whole.
class FixedAnswerHttp : public QObject
{
public:
    // Listens on a loopback port chosen by the system; each connection's bytes build up until the
    // request is complete, and then the fixed answer is sent and the connection closed.
    explicit FixedAnswerHttp(QByteArray answer) : m_answer(std::move(answer))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                // Each socket deletes itself once the client or the server has closed it.
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    // Bytes build up per socket, because a request can arrive split over several
                    // readyRead signals.
                    QByteArray &got = m_received[s];
                    got += s->readAll();
                    // Until the blank line that ends the headers has arrived, nothing can be
                    // judged.
                    const qsizetype end = got.indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    qsizetype length = 0;
                    // The header name is matched without regard to case; mid(15) skips the 15
                    // characters of "content-length:", so "Content-Length: 42" gives 42.
                    for (const QByteArray &line : got.left(end).split('\n'))
                        if (line.toLower().startsWith("content-length:"))
                            length = line.mid(15).trimmed().toLongLong();
                    // The body has to be complete: with the headers ending at 100 and a length of
                    // 42, 146 bytes are needed. Without the header, length stays 0 and the headers
                    // alone are enough.
                    if (got.size() < end + 4 + length)
                        return;
                    // The same answer goes to every request, whatever it asked for.
                    s->write(m_answer);
                    s->disconnectFromHost();
                });
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    QByteArray m_answer;
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_received;
};

// Content-Length is taken from the body actually sent, and Connection: close matches the server
// closing after one answer.
QByteArray httpAnswer(const QByteArray &status, const QByteArray &body)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The editor over two profiles whose first has the Dead web service action
// with the given settings and token, its panel shown; `arrange` may act on
// it before the shot.
void webShot(const Shots::Context &ctx, const QString &name, const WebServiceSettings &settings,
             const QString &secret, const std::function<void(TAlertProfileForm &)> &arrange = {})
{
    AlertDeliveries deliveries;
    // The callback given here returns its first argument unchanged.
    WebServices services(deliveries, [](const QString &line, const QStringList &) { return line; });
    // The shots never touch the user's secret store.
    services.secrets().setBackend(WebServiceSecrets::Backend::Memory);
    const QString profile = QStringLiteral("Servers");
    // The given settings are stored under the profile "Servers", which becomes row 0 below.
    services.store().setSettings(profile, false, settings);
    // An empty secret stores nothing, as in the webhook and sent-test shots.
    if (!secret.isEmpty())
        services.secrets().setSecret(services.store().secretKey(profile, false, true), secret);

    // The profile list file sits in the scratch data folder beside the other shot files.
    AlertProfileList list(ctx.dataDir + QStringLiteral("/profile-web-shot.dat"));
    list.addProfile(profile);
    list.addProfile(QStringLiteral("Web sites - office hours"));
    // Both action sets of profile 0 get a show-message action, so the profile has something
    // besides the web service action.
    list.setAction(0, false, aaShowMessage, true);
    list.setAction(0, true, aaShowMessage, true);
    TAlertProfileForm form(list, &Shots::quietPrompt());
    form.setWebServices(&services);
    form.selectProfile(0);
    form.show();
    // Selects the web service row and calls its click handler directly, since selecting a row
    // alone does not run it.
    form.DeadListBox->setCurrentRow(TAlertProfileForm::WebServiceAction);
    form.DeadListBoxClick();
    Shots::settle();
    // arrange runs after the form has settled and before the save, so whatever it changes is in
    // the picture.
    if (arrange)
        arrange(form);
    Shots::save(ctx, &form, name);
}

WebServiceSettings preset(WebServicePreset p)
{
    // Every preset starts enabled; the shots fill in only the fields their service uses.
    WebServiceSettings s;
    s.enabled = true;
    s.preset = p;
    return s;
}

const Shots::Register ntfyShot(QStringLiteral("alertprofileform-web-ntfy"), [](const Shots::Context &ctx) {
    WebServiceSettings s = preset(WebServicePreset::Ntfy);
    s.server = QStringLiteral("https://ntfy.sh");
    s.topic = QStringLiteral("sentrova-ops");
    webShot(ctx, QStringLiteral("alertprofileform-web-ntfy"), s, QStringLiteral("tk_AgQdq7mVBoFD37zQVN29RhuMzNIz2"));
});

const Shots::Register gotifyShot(QStringLiteral("alertprofileform-web-gotify"), [](const Shots::Context &ctx) {
    WebServiceSettings s = preset(WebServicePreset::Gotify);
    s.server = QStringLiteral("https://gotify.example.org");
    webShot(ctx, QStringLiteral("alertprofileform-web-gotify"), s, QStringLiteral("AWvP3xXl0Y.dYlT"));
});

const Shots::Register matrixShot(QStringLiteral("alertprofileform-web-matrix"), [](const Shots::Context &ctx) {
    WebServiceSettings s = preset(WebServicePreset::Matrix);
    s.server = QStringLiteral("https://matrix.example.org");
    s.room = QStringLiteral("!opsRoom:example.org");
    webShot(ctx, QStringLiteral("alertprofileform-web-matrix"), s, QStringLiteral("syt_c2VudHJvdmE_abcdef_0a1b2c"));
});

const Shots::Register slackShot(QStringLiteral("alertprofileform-web-slack"), [](const Shots::Context &ctx) {
    webShot(ctx, QStringLiteral("alertprofileform-web-slack"), preset(WebServicePreset::Slack),
            QStringLiteral("https://chat.example.org/hooks/3xkq9n4rbpgm7ycz1tj8"));
});

const Shots::Register webhookShot(QStringLiteral("alertprofileform-web-webhook"), [](const Shots::Context &ctx) {
    WebServiceSettings s = preset(WebServicePreset::Webhook);
    s.url = QStringLiteral("https://hooks.example.org/sentrova");
    s.headers = QStringList{QStringLiteral("X-Source: sentrova")};
    // The %NAME% placeholders are kept literally in the body field.
    s.body = QStringLiteral("{\"host\": \"%HOSTNAME%\", \"status\": \"%STATUS%\",\n"
                            " \"time\": \"%DATETIME%\", \"comment\": \"%COMMENT%\"}");
    webShot(ctx, QStringLiteral("alertprofileform-web-webhook"), s, QString());
});

// "Send test" clicked; waits for the answer (bounded) before the shot.
void sendTestShot(const Shots::Context &ctx, const QString &name, WebServiceSettings s, const QByteArray &answer,
                  const QString &secret)
{
    // The server lives on the stack of this function, so it keeps answering until webShot has
    // saved the shot.
    FixedAnswerHttp server(answer);
    // The preset's server field points at the loopback server, so the test request never leaves
    // the machine.
    s.server = server.url();
    webShot(ctx, name, s, secret, [](TAlertProfileForm &form) {
        form.DeadWebPanel->SendTestButtonClick();
        QElapsedTimer t;
        t.start();
        // Waits while the label still reads "Sending...", with a 10 s bound, pumping events in 50
        // ms slices.
        while (form.DeadWebPanel->TestResultLabel->text() == QLatin1String("Sending...") && t.elapsed() < 10000)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
    });
}

const Shots::Register sentShot(QStringLiteral("alertprofileform-web-test-sent"), [](const Shots::Context &ctx) {
    WebServiceSettings s = preset(WebServicePreset::Ntfy);
    s.topic = QStringLiteral("sentrova-ops");
    sendTestShot(ctx, QStringLiteral("alertprofileform-web-test-sent"), s,
                 httpAnswer("200 OK", "{\"id\":\"hwQ2YpKdmg\",\"event\":\"message\",\"topic\":\"sentrova-ops\"}"),
                 QString());
});

const Shots::Register refusedShot(QStringLiteral("alertprofileform-web-test-refused"), [](const Shots::Context &ctx) {
    sendTestShot(ctx, QStringLiteral("alertprofileform-web-test-refused"), preset(WebServicePreset::Gotify),
                 httpAnswer("401 Unauthorized",
                            "{\"error\":\"Unauthorized\",\"errorCode\":401,"
                            "\"errorDescription\":\"you need to provide a valid access token or user credentials\"}"),
                 QStringLiteral("wrong-token"));
});

} // namespace
