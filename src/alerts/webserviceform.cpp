/*
 * Builds one side's panel (Dead or Alive) of a profile's web service action and keeps it in step
 * with the WebServices store and secret store. load fills the widgets from the store with
 * m_loading set, so the change signals this causes store nothing. Each user edit goes through
 * edited. It checks the shown values with settingsProblem and shows the result in the note. It
 * stores the settings, and a typed secret, only when no problem remains. showRows shows just the
 * rows the chosen preset uses. Send test uses the shown values, not the stored ones, and m_testRun
 * drops answers that arrive after a newer test or another load.
 */
#include "alerts/webserviceform.h"

#include "alerts/webservices.h"
#include "alerts/webservicesecrets.h"
#include "alerts/webservicestore.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{

// Style sheets for the two labels: Refused for problems and failed tests, Quiet for notes and
// "Sending...", Good for a sent test.
const QString Refused = QStringLiteral("color: #b00020;");
const QString Quiet = QStringLiteral("color: #555555;");
const QString Good = QStringLiteral("color: #1b5e20;");

// A multi-line edit as tall as its given number of lines.
QPlainTextEdit *linesEdit(QWidget *parent, int lines)
{
    auto *edit = new QPlainTextEdit(parent);
    edit->setTabChangesFocus(true);
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    const int line = edit->fontMetrics().lineSpacing();
    // For example, with a line spacing of 16 and a frame width of 1, a four-line edit is 16 * 4 +
    // 2 + 8 = 74 pixels high.
    edit->setFixedHeight(line * lines + 2 * edit->frameWidth() + 8);
    return edit;
}

} // namespace

WebServicePanel::WebServicePanel(bool alive, QWidget *parent) : QFrame(parent), m_alive(alive)
{
    // The side prefixes every object name, so the two panels' widgets stay distinct, e.g.
    // "AliveWebServerEdit" and "DeadWebServerEdit".
    const QString side = alive ? QStringLiteral("Alive") : QStringLiteral("Dead");
    setFrameShape(QFrame::StyledPanel);
    setObjectName(side + QStringLiteral("WebPanel"));

    HeadingLabel = new QLabel(side + QStringLiteral(" Web Service Params:"), this);
    QFont bold = HeadingLabel->font();
    bold.setBold(true);
    HeadingLabel->setFont(bold);

    ServiceBox = new QComboBox(this);
    ServiceBox->setObjectName(side + QStringLiteral("WebServiceBox"));
    // Items are added in enum order, so a combo index is a WebServicePreset value; shownSettings,
    // load and tallestHeight rely on this.
    for (int i = 0; i < WebServicePresetCount; ++i)
        ServiceBox->addItem(WebService::presetText(WebServicePreset(i)));

    auto line = [this, &side](const QString &name, const QString &placeholder) {
        auto *edit = new QLineEdit(this);
        edit->setObjectName(side + name);
        edit->setPlaceholderText(placeholder);
        return edit;
    };
    ServerEdit = line(QStringLiteral("WebServerEdit"), QStringLiteral("https://ntfy.sh"));
    TopicEdit = line(QStringLiteral("WebTopicEdit"), QStringLiteral("sentrova-alerts"));
    RoomEdit = line(QStringLiteral("WebRoomEdit"), QStringLiteral("!roomid:example.org"));
    UrlEdit = line(QStringLiteral("WebUrlEdit"), QStringLiteral("https://example.org/hooks/sentrova"));
    // Its placeholder comes from showRows, since it depends on the preset.
    SecretEdit = line(QStringLiteral("WebSecretEdit"), QString());
    // Shown while typed into, hidden once it is left.
    SecretEdit->setEchoMode(QLineEdit::PasswordEchoOnEdit);
    MethodBox = new QComboBox(this);
    MethodBox->setObjectName(side + QStringLiteral("WebMethodBox"));
    MethodBox->addItems(
        {QStringLiteral("POST"), QStringLiteral("PUT"), QStringLiteral("PATCH"), QStringLiteral("GET")});
    HeadersEdit = linesEdit(this, 2);
    HeadersEdit->setObjectName(side + QStringLiteral("WebHeadersEdit"));
    HeadersEdit->setPlaceholderText(QStringLiteral("X-Source: sentrova"));
    BodyEdit = linesEdit(this, 4);
    BodyEdit->setObjectName(side + QStringLiteral("WebBodyEdit"));
    BodyEdit->setPlaceholderText(WebService::defaultBodyTemplate());

    NoteLabel = new QLabel(this);
    NoteLabel->setObjectName(side + QStringLiteral("WebNote"));
    NoteLabel->setWordWrap(true);
    // Plain text, so a problem message is shown as typed and never read as markup.
    NoteLabel->setTextFormat(Qt::PlainText);
    SendTestButton = new QPushButton(QStringLiteral("Send test"), this);
    SendTestButton->setObjectName(side + QStringLiteral("SendTestButton"));
    SendTestButton->setAutoDefault(false);
    TestResultLabel = new QLabel(this);
    TestResultLabel->setObjectName(side + QStringLiteral("TestResultLabel"));
    TestResultLabel->setWordWrap(true);
    TestResultLabel->setTextFormat(Qt::PlainText);
    TestResultLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_form = new QFormLayout;
    m_form->setContentsMargins(0, 0, 0, 0);
    m_form->setVerticalSpacing(3);
    m_form->addRow(QStringLiteral("Service"), ServiceBox);
    m_serverLabel = new QLabel(QStringLiteral("Server"), this);
    m_form->addRow(m_serverLabel, ServerEdit);
    m_form->addRow(QStringLiteral("Topic"), TopicEdit);
    m_form->addRow(QStringLiteral("Room ID"), RoomEdit);
    m_form->addRow(QStringLiteral("URL"), UrlEdit);
    m_form->addRow(QStringLiteral("Method"), MethodBox);
    m_form->addRow(QStringLiteral("Headers"), HeadersEdit);
    m_form->addRow(QStringLiteral("Body"), BodyEdit);
    m_secretLabel = new QLabel(this);
    m_form->addRow(m_secretLabel, SecretEdit);

    auto *testRow = new QHBoxLayout;
    testRow->addWidget(SendTestButton, 0, Qt::AlignTop);
    testRow->addWidget(TestResultLabel, 1);
    auto *box = new QVBoxLayout(this);
    box->setSpacing(4);
    box->addWidget(HeadingLabel);
    box->addLayout(m_form);
    box->addWidget(NoteLabel);
    box->addLayout(testRow);
    box->addStretch(1);

    // A method change also re-runs showRows, because the Body row hides for GET.
    connect(ServiceBox, &QComboBox::currentIndexChanged, this, [this] {
        showRows();
        edited();
    });
    connect(MethodBox, &QComboBox::currentIndexChanged, this, [this] {
        showRows();
        edited();
    });
    for (QLineEdit *e : {ServerEdit, TopicEdit, RoomEdit, UrlEdit})
        connect(e, &QLineEdit::textChanged, this, &WebServicePanel::edited);
    // Text set by load or by the loaded handler runs with m_loading set. It therefore never marks
    // the secret as typed by the user.
    connect(SecretEdit, &QLineEdit::textChanged, this, [this] {
        if (m_loading)
            return;
        m_secretEdited = true;
        edited();
    });
    for (QPlainTextEdit *e : {HeadersEdit, BodyEdit})
        connect(e, &QPlainTextEdit::textChanged, this, &WebServicePanel::edited);
    connect(SendTestButton, &QPushButton::clicked, this, &WebServicePanel::SendTestButtonClick);

    showRows();
    // With no services, the panel is disabled and load runs for an empty profile: default
    // settings, an empty secret and the "not available" note.
    setServices(nullptr);
}

void WebServicePanel::setServices(WebServices *services)
{
    // Drops every connection from the old secret store to this panel, so signals are never
    // delivered twice after a switch.
    if (m_services)
        m_services->secrets().disconnect(this);
    m_services = services;
    setEnabled(services != nullptr);
    if (services) {
        connect(&services->secrets(), &WebServiceSecrets::availabilityKnown, this, &WebServicePanel::showNote);
        // A token read from the secret store after the panel showed.
        connect(&services->secrets(), &WebServiceSecrets::loaded, this, [this] {
            // A secret the user has already typed wins over the one that arrives late.
            if (m_secretEdited || m_profile.isEmpty())
                return;
            m_loading = true;
            SecretEdit->setText(m_services->secrets().secret(m_services->store().secretKey(m_profile, m_alive)));
            m_loading = false;
            // Checks the shown values, not the stored ones, so a refused edit that is still on
            // screen stays reported.
            m_problem = WebService::settingsProblem(shownSettings(), shownSecret(), &m_incomplete);
            showNote();
        });
    }
    load(m_profile);
}

WebServiceSettings WebServicePanel::shownSettings() const
{
    WebServiceSettings s;
    // enabled has no widget here; it is copied from the store so that setSettings in edited keeps
    // it unchanged.
    if (m_services && !m_profile.isEmpty())
        s.enabled = m_services->store().enabled(m_profile, m_alive);
    // qMax turns the -1 of a combo with no current item into preset 0 (ntfy).
    s.preset = WebServicePreset(qMax(0, ServiceBox->currentIndex()));
    s.server = ServerEdit->text().trimmed();
    s.topic = TopicEdit->text().trimmed();
    s.room = RoomEdit->text().trimmed();
    s.url = UrlEdit->text().trimmed();
    s.method = MethodBox->currentText();
    // Blank lines are dropped and every kept line is trimmed; the body below is kept exactly as
    // typed.
    for (const QString &line : HeadersEdit->toPlainText().split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty())
            s.headers << line.trimmed();
    s.body = BodyEdit->toPlainText();
    return s;
}

QString WebServicePanel::shownSecret() const
{
    return SecretEdit->text().trimmed();
}

// Switches to Webhook with POST, which shows every row the form has, then measures and restores
// the earlier choice. With m_loading set, edited stores none of the temporary state.
int WebServicePanel::tallestHeight()
{
    m_loading = true;
    const int preset = ServiceBox->currentIndex();
    const QString method = MethodBox->currentText();
    ServiceBox->setCurrentIndex(int(WebServicePreset::Webhook));
    MethodBox->setCurrentText(QStringLiteral("POST"));
    showRows();
    const int lines = fontMetrics().lineSpacing() * 2;
    // Adds two of `lines`, i.e. four line spacings: with a spacing of 15 the size hint grows by 60
    // pixels.
    const int height = sizeHint().height() + 2 * lines;
    ServiceBox->setCurrentIndex(preset);
    MethodBox->setCurrentText(method);
    showRows();
    m_loading = false;
    return height;
}

void WebServicePanel::load(const QString &profile)
{
    m_profile = profile;
    WebServiceSettings s;
    QString secret;
    // Without services or a profile, the widgets get the defaults of WebServiceSettings and an
    // empty secret.
    if (m_services && !profile.isEmpty()) {
        s = m_services->store().settings(profile, m_alive);
        secret = m_services->secrets().secret(m_services->store().secretKey(profile, m_alive));
    }
    m_loading = true;
    ServiceBox->setCurrentIndex(int(s.preset));
    ServerEdit->setText(s.server);
    TopicEdit->setText(s.topic);
    RoomEdit->setText(s.room);
    UrlEdit->setText(s.url);
    MethodBox->setCurrentText(s.method);
    HeadersEdit->setPlainText(s.headers.join(QLatin1Char('\n')));
    BodyEdit->setPlainText(s.body);
    SecretEdit->setText(secret);
    m_loading = false;
    // Until the user types, edited stores settings only and never writes the secret back.
    m_secretEdited = false;
    TestResultLabel->clear();
    ++m_testRun; // an answer still on its way belongs to the earlier profile
    // Checks the loaded settings directly, since the widgets now show them.
    m_problem = WebService::settingsProblem(s, secret, &m_incomplete);
    showRows();
    showNote();
}

void WebServicePanel::showRows()
{
    const auto preset = WebServicePreset(qMax(0, ServiceBox->currentIndex()));
    const bool webhook = preset == WebServicePreset::Webhook;
    m_serverLabel->setText(preset == WebServicePreset::Matrix ? QStringLiteral("Homeserver")
                                                              : QStringLiteral("Server"));
    ServerEdit->setPlaceholderText(preset == WebServicePreset::Ntfy     ? QStringLiteral("https://ntfy.sh")
                                   : preset == WebServicePreset::Matrix ? QStringLiteral("https://matrix.example.org")
                                                                        : QStringLiteral("https://gotify.example.org"));
    m_form->setRowVisible(ServerEdit, preset == WebServicePreset::Ntfy || preset == WebServicePreset::Gotify ||
                                          preset == WebServicePreset::Matrix);
    m_form->setRowVisible(TopicEdit, preset == WebServicePreset::Ntfy);
    m_form->setRowVisible(RoomEdit, preset == WebServicePreset::Matrix);
    m_form->setRowVisible(UrlEdit, webhook);
    m_form->setRowVisible(MethodBox, webhook);
    m_form->setRowVisible(HeadersEdit, webhook);
    // The Body row is hidden for GET.
    m_form->setRowVisible(BodyEdit, webhook && MethodBox->currentText() != QLatin1String("GET"));
    QString label = WebService::secretLabel(preset);
    if (!WebService::secretRequired(preset))
        label += QStringLiteral(" (optional)");
    m_secretLabel->setText(label);
    SecretEdit->setPlaceholderText(preset == WebServicePreset::Slack
                                       ? QStringLiteral("https://hooks.slack.com/services/...")
                                       : QStringLiteral("kept in the secret store"));
}

void WebServicePanel::edited()
{
    if (m_loading)
        return;
    const WebServiceSettings s = shownSettings();
    const QString secret = shownSecret();
    m_problem = WebService::settingsProblem(s, secret, &m_incomplete);
    showNote();
    // A value that cannot be used is not stored; the last acceptable
    // settings stay meanwhile.
    if (!m_problem.isEmpty() || !m_services || m_profile.isEmpty())
        return;
    WebServiceStore &store = m_services->store();
    store.setSettings(m_profile, m_alive, s);
    // Only a token typed here is stored: one the secret store has not
    // answered with yet is never overwritten by an empty field.
    if (!m_secretEdited)
        return;
    const QString key = store.secretKey(m_profile, m_alive, !secret.isEmpty());
    // An empty key from secretKey means the secret is not stored.
    if (!key.isEmpty())
        m_services->secrets().setSecret(key, secret);
}

void WebServicePanel::showNote()
{
    QString text;
    QString style = Quiet;
    // Order of precedence: not available, then a problem, then something missing. The run-only
    // note is added after any of these once the secret store has answered.
    if (!m_services) {
        text = QStringLiteral("Web services are not available here.");
    } else if (!m_problem.isEmpty()) {
        text = QStringLiteral("Not stored: %1.").arg(m_problem);
        style = Refused;
    } else if (!m_incomplete.isEmpty()) {
        text = QStringLiteral("Still missing: %1.").arg(m_incomplete);
    }
    if (m_services && m_services->secrets().answered() && m_services->secrets().keptForRunOnly())
        text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + WebServiceSecrets::runOnlyNote();
    NoteLabel->setText(text);
    NoteLabel->setStyleSheet(style);
}

void WebServicePanel::SendTestButtonClick()
{
    if (!m_services)
        return;
    // Each click raises m_testRun, and load raises it too. Only the answer to the latest test is
    // shown.
    const quint64 run = ++m_testRun;
    TestResultLabel->setStyleSheet(Quiet);
    TestResultLabel->setText(QStringLiteral("Sending..."));
    // The answer may come after the panel is gone; the QPointer turns that case into a silent
    // return.
    QPointer<WebServicePanel> self(this);
    m_services->sendTest(shownSettings(), shownSecret(), m_alive, [self, run](const WebServiceOutcome &o) {
        if (!self || run != self->m_testRun)
            return;
        switch (o.kind) {
        case WebServiceOutcome::Sent:
            self->TestResultLabel->setText(QStringLiteral("Sent: ") + o.reason);
            self->TestResultLabel->setStyleSheet(Good);
            break;
        case WebServiceOutcome::Transient:
            // A transient failure is shown in the failure style, marked as one that may pass.
            self->TestResultLabel->setText(QStringLiteral("Not sent (may pass): ") + o.reason);
            self->TestResultLabel->setStyleSheet(Refused);
            break;
        case WebServiceOutcome::Permanent:
            self->TestResultLabel->setText(QStringLiteral("Not sent: ") + o.reason);
            self->TestResultLabel->setStyleSheet(Refused);
            break;
        }
    });
}
