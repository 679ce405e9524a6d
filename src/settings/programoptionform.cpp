/*
 * A modal options dialog with four tabs: Basic, Mail server, Message Format and History. The
 * constructor builds the widgets and connects each field so that an edit writes into the live
 * ProgramOptions at once. showOptions fills the fields under m_filling so that the filling does
 * not write back. On OK, done() validates through checkEntries, then saves, applies the history
 * budget and metrics, stores a changed password and sets the autostart entry. Cancel reloads the
 * options and puts back the password from the opening. A test mail goes through a SendMail set up
 * by applyMailServerOptions, and its progress is logged on the Mail server tab.
 */
#include "programoptionform.h"

#include "core/formats.h"
#include "core/prompt.h"
#include "history/historystore.h"
#include "mail/inetmail.h"
#include "mail/mailtemplate.h"
#include "metrics/metricsserver.h"
#include "settings/autostart.h"
#include "settings/mailserveroptions.h"
#include "settings/passwordstore.h"
#include "widgets/helpform.h"
#include "widgets/numberbox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QRegularExpression>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QTabWidget>
#include <QTextCursor>
#include <QVBoxLayout>
#include <QWindow>

namespace
{

// A page's heading: bold, a little larger, with a line under it.
QLabel *addHeading(QVBoxLayout *page, const QString &text, QWidget *parent)
{
    auto *heading = new QLabel(text, parent);
    QFont font = heading->font();
    font.setBold(true);
    // The heading is 1.2 times the widget's current point size, so 10 pt becomes 12 pt.
    font.setPointSizeF(font.pointSizeF() * 1.2);
    heading->setFont(font);
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    page->addWidget(heading);
    page->addWidget(line);
    page->addSpacing(4);
    return heading;
}

} // namespace

TProgramOptionForm::TProgramOptionForm(ProgramOptions &options, UserPrompt *prompt, QWidget *parent,
                                       PasswordStore *passwords)
    : QDialog(parent), m_options(options), m_prompt(prompt)
{
    setObjectName(QStringLiteral("ProgramOptionForm"));
    setWindowTitle(QStringLiteral("Program Option"));

    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));

    // "Basic"
    BasicSheet = new QWidget;
    BasicSheet->setObjectName(QStringLiteral("BasicSheet"));
    auto *basic = new QVBoxLayout(BasicSheet);
    BasicHeading = addHeading(basic, QStringLiteral("General options"), BasicSheet);
    AutoStartBox = new QCheckBox(QStringLiteral("Start Sentrova when program startup"), BasicSheet);
    AutoStartBox->setObjectName(QStringLiteral("AutoStartBox"));
    MinimizeToTrayCB = new QCheckBox(QStringLiteral("Minimize Sentrova to Tray Icon"), BasicSheet);
    MinimizeToTrayCB->setObjectName(QStringLiteral("MinimizeToTrayCB"));
    basic->addWidget(AutoStartBox);
    basic->addWidget(MinimizeToTrayCB);
    AlertStyleBox = new QComboBox(BasicSheet);
    AlertStyleBox->setObjectName(QStringLiteral("AlertStyleBox"));
    // The item order is the value stored in AlertStyle: showOptions selects by that index, and the
    // handler below stores the index.
    AlertStyleBox->addItems({QStringLiteral("Message boxes"), QStringLiteral("Desktop notifications"),
                             QStringLiteral("Desktop notifications and message boxes")});
    auto *styleForm = new QFormLayout;
    styleForm->addRow(QStringLiteral("Show alert messages as"), AlertStyleBox);
    basic->addSpacing(8);
    basic->addLayout(styleForm);
    auto *more = new QGroupBox(QStringLiteral("Alerts and session"), BasicSheet);
    AlertAfterCB = new QCheckBox(QStringLiteral("Alert only after \"Alert after N bad attempts\" failures in a row"), more);
    AlertAfterCB->setObjectName(QStringLiteral("AlertAfterCB"));
    AlertAfterCB->setToolTip(QStringLiteral("Each object's number is set in its dialog; every failure still shows in the list"));
    // This box maps to no option field. showOptions reads it from the autostart entry on disk, and
    // done() writes that entry.
    StartWithDesktopCB = new QCheckBox(QStringLiteral("Start with my desktop session"), more);
    StartWithDesktopCB->setObjectName(QStringLiteral("StartWithDesktopCB"));
    StartWithDesktopCB->setToolTip(QStringLiteral("Starts Sentrova with the last project when you log in"));
    auto *moreLayout = new QVBoxLayout(more);
    moreLayout->addWidget(AlertAfterCB);
    moreLayout->addWidget(StartWithDesktopCB);
    basic->addSpacing(8);
    basic->addWidget(more);
    // The metrics endpoint for Prometheus.
    ServeMetricsCB = new QCheckBox(QStringLiteral("Serve metrics for Prometheus at /metrics"), BasicSheet);
    ServeMetricsCB->setObjectName(QStringLiteral("ServeMetricsCB"));
    MetricsPortEdit = new QLineEdit(BasicSheet);
    MetricsPortEdit->setObjectName(QStringLiteral("MetricsPortEdit"));
    MetricsPortEdit->setToolTip(QStringLiteral("A port listens on 127.0.0.1 only; write address:port to listen elsewhere"));
    MetricsStatusLabel = new QLabel(BasicSheet);
    MetricsStatusLabel->setObjectName(QStringLiteral("MetricsStatusLabel"));
    MetricsStatusLabel->setWordWrap(true);
    auto *metricsForm = new QFormLayout;
    metricsForm->addRow(QStringLiteral("Metrics port"), MetricsPortEdit);
    basic->addSpacing(8);
    basic->addWidget(ServeMetricsCB);
    basic->addLayout(metricsForm);
    basic->addWidget(MetricsStatusLabel);
    // After a wake (or the network's return) failures wait this long.
    ResumeGraceEdit = new NumberBox(0, ProgramOptions::MaxResumeGraceSeconds, ProgramOptions::DefaultResumeGraceSeconds,
                                    QStringLiteral("The grace period after a wake"), BasicSheet);
    ResumeGraceEdit->setObjectName(QStringLiteral("ResumeGraceEdit"));
    ResumeGraceEdit->setSuffix(QStringLiteral(" s"));
    auto *graceLabel = new QLabel(QStringLiteral("Grace period after a wake"), BasicSheet);
    graceLabel->setBuddy(ResumeGraceEdit);
    graceLabel->setToolTip(QStringLiteral("After the workstation wakes or its network comes back, a failure is "
                                          "logged and alerted only when it is still there after this time"));
    auto *graceRow = new QHBoxLayout;
    graceRow->addWidget(graceLabel);
    graceRow->addWidget(ResumeGraceEdit);
    graceRow->addStretch();
    basic->addSpacing(8);
    basic->addLayout(graceRow);
    basic->addStretch();
    PageControl->addTab(BasicSheet, QStringLiteral("Basic"));

    // "Mail server"
    MailServerSheet = new QWidget;
    MailServerSheet->setObjectName(QStringLiteral("MailServerSheet"));
    auto *mail = new QVBoxLayout(MailServerSheet);
    MailServerHeading = addHeading(mail, QStringLiteral("SMTP Server options"), MailServerSheet);
    SMTPEdit = new QLineEdit(MailServerSheet);
    SMTPEdit->setObjectName(QStringLiteral("SMTPEdit"));
    PortEdit = new QLineEdit(MailServerSheet);
    PortEdit->setObjectName(QStringLiteral("PortEdit"));
    PortEdit->setMaximumWidth(80);
    MailEdit = new QLineEdit(MailServerSheet);
    MailEdit->setObjectName(QStringLiteral("MailEdit"));
    MailToEdit = new QLineEdit(MailServerSheet);
    MailToEdit->setObjectName(QStringLiteral("MailToEdit"));
    auto *mailForm = new QFormLayout;
    mailForm->addRow(QStringLiteral("SMTP Server"), SMTPEdit);
    mailForm->addRow(QStringLiteral("Port"), PortEdit);
    mailForm->addRow(QStringLiteral("E-mail From"), MailEdit);
    mailForm->addRow(QStringLiteral("E-mail To"), MailToEdit);
    SecurityBox = new QComboBox(MailServerSheet);
    SecurityBox->setObjectName(QStringLiteral("SecurityBox"));
    // The index of this list is SmtpSecurity: it is stored as an index and passed to proposedPort
    // in securityChanged.
    SecurityBox->addItems({QStringLiteral("None"), QStringLiteral("STARTTLS"), QStringLiteral("TLS")});
    UserEdit = new QLineEdit(MailServerSheet);
    UserEdit->setObjectName(QStringLiteral("UserEdit"));
    PasswordEdit = new QLineEdit(MailServerSheet);
    PasswordEdit->setObjectName(QStringLiteral("PasswordEdit"));
    PasswordEdit->setEchoMode(QLineEdit::Password);
    PasswordNote = new QLabel(PasswordStore::runOnlyNote(), MailServerSheet);
    PasswordNote->setObjectName(QStringLiteral("PasswordNote"));
    PasswordNote->setWordWrap(true);
    PasswordNote->setTextFormat(Qt::PlainText);
    // The note stays hidden until the password store has answered; showPasswordNote decides.
    PasswordNote->setVisible(false);
    AcceptCertificateBox =
        new QCheckBox(QStringLiteral("Accept the server's certificate even if it is not trusted"), MailServerSheet);
    AcceptCertificateBox->setObjectName(QStringLiteral("AcceptCertificateBox"));
    mailForm->addRow(QStringLiteral("Security"), SecurityBox);
    mailForm->addRow(QStringLiteral("User name"), UserEdit);
    mailForm->addRow(QStringLiteral("Password"), PasswordEdit);
    mailForm->addRow(QString(), PasswordNote);
    mailForm->addRow(QString(), AcceptCertificateBox);
    mail->addLayout(mailForm);
    TestMailBtn = new QPushButton(QStringLiteral("Send test mail"), MailServerSheet);
    TestMailBtn->setObjectName(QStringLiteral("TestMailBtn"));
    // OK is the default button. Without autoDefault the test button does not catch Enter while it
    // has focus.
    TestMailBtn->setAutoDefault(false);
    TestMailResult = new QLabel(MailServerSheet);
    TestMailResult->setObjectName(QStringLiteral("TestMailResult"));
    TestMailResult->setTextFormat(Qt::PlainText);
    TestMailResult->setWordWrap(true);
    auto *testRow = new QHBoxLayout;
    testRow->addWidget(TestMailBtn);
    testRow->addWidget(TestMailResult, 1);
    mail->addLayout(testRow);
    TestMailLog = new QPlainTextEdit(MailServerSheet);
    TestMailLog->setObjectName(QStringLiteral("TestMailLog"));
    TestMailLog->setReadOnly(true);
    TestMailLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The log keeps its last 500 lines and drops older ones.
    TestMailLog->setMaximumBlockCount(500);
    mail->addWidget(TestMailLog, 1);
    LastMailLabel = new QLabel(MailServerSheet);
    LastMailLabel->setObjectName(QStringLiteral("LastMailLabel"));
    LastMailLabel->setTextFormat(Qt::PlainText);
    LastMailLabel->setWordWrap(true);
    LastMailLabel->setVisible(false);
    mail->addWidget(LastMailLabel);
    PageControl->addTab(MailServerSheet, QStringLiteral("Mail server"));

    // "Message Format"
    MessageFormatSheet = new QWidget;
    MessageFormatSheet->setObjectName(QStringLiteral("MessageFormatSheet"));
    auto *message = new QVBoxLayout(MessageFormatSheet);
    MessageFormatHeading = addHeading(message, QStringLiteral("Message format"), MessageFormatSheet);
    MailSubjectEdit = new QLineEdit(MessageFormatSheet);
    MailSubjectEdit->setObjectName(QStringLiteral("MailSubjectEdit"));
    auto *subjectForm = new QFormLayout;
    subjectForm->addRow(QStringLiteral("Subject"), MailSubjectEdit);
    message->addLayout(subjectForm);
    auto *memoLabel = new QLabel(QStringLiteral("Message:"), MessageFormatSheet);
    MessageMemo = new QPlainTextEdit(MessageFormatSheet);
    MessageMemo->setObjectName(QStringLiteral("MessageMemo"));
    memoLabel->setBuddy(MessageMemo);
    MessageMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    MessageMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MessageMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab moves focus out of the template instead of typing a tab character into it.
    MessageMemo->setTabChangesFocus(true);
    message->addWidget(memoLabel);
    message->addWidget(MessageMemo, 1);
    PageControl->addTab(MessageFormatSheet, QStringLiteral("Message Format"));

    // "History": the store of every test's result, its size and budget.
    HistorySheet = new QWidget;
    HistorySheet->setObjectName(QStringLiteral("HistorySheet"));
    auto *history = new QVBoxLayout(HistorySheet);
    HistoryHeading = addHeading(history, QStringLiteral("History of every test"), HistorySheet);
    HistorySizeLabel = new QLabel(HistorySheet);
    HistorySizeLabel->setObjectName(QStringLiteral("HistorySizeLabel"));
    HistoryProjectedLabel = new QLabel(HistorySheet);
    HistoryProjectedLabel->setObjectName(QStringLiteral("HistoryProjectedLabel"));
    HistoryRawDaysEdit =
        new NumberBox(ProgramOptions::MinHistoryRawDays, ProgramOptions::MaxHistoryRawDays,
                      ProgramOptions::DefaultHistoryRawDays, QStringLiteral("The days every result is kept"), HistorySheet);
    HistoryRawDaysEdit->setObjectName(QStringLiteral("HistoryRawDaysEdit"));
    HistoryRawDaysEdit->setSuffix(QStringLiteral(" days"));
    HistoryRawDaysEdit->setToolTip(QString());
    HistoryCapEdit = new NumberBox(ProgramOptions::MinHistoryCapMb, ProgramOptions::MaxHistoryCapMb,
                                   ProgramOptions::DefaultHistoryCapMb, QStringLiteral("The size cap"), HistorySheet);
    HistoryCapEdit->setObjectName(QStringLiteral("HistoryCapEdit"));
    HistoryCapEdit->setSuffix(QStringLiteral(" MB"));
    auto *historyForm = new QFormLayout;
    historyForm->addRow(QStringLiteral("Size now"), HistorySizeLabel);
    historyForm->addRow(QStringLiteral("Size after a year"), HistoryProjectedLabel);
    historyForm->addRow(QStringLiteral("Keep every result for"), HistoryRawDaysEdit);
    historyForm->addRow(QStringLiteral("Never grow beyond"), HistoryCapEdit);
    history->addLayout(historyForm);
    auto *historyNote = new QLabel(
        QStringLiteral("Older results are kept as one summary per object and hour for two years. When the size cap "
                       "is reached the oldest results go first, then the oldest hours."),
        HistorySheet);
    historyNote->setWordWrap(true);
    history->addSpacing(8);
    history->addWidget(historyNote);
    history->addStretch();
    PageControl->addTab(HistorySheet, QStringLiteral("History"));

    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    HelpBtn = new QPushButton(QStringLiteral("Help"), this);
    HelpBtn->setObjectName(QStringLiteral("HelpBtn"));
    HelpBtn->setAutoDefault(false);
    CancelBtn->setAutoDefault(false);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    buttons->addWidget(HelpBtn);

    auto *main = new QVBoxLayout(this);
    main->addWidget(PageControl, 1);
    main->addLayout(buttons);

    // Every edit goes into the live options at once.
    connect(AutoStartBox, &QCheckBox::toggled, this, [this](bool on) {
        // Each handler is guarded by m_filling, because setChecked and setText in showOptions emit
        // the same signals.
        if (!m_filling)
            m_options.AutoStart = on;
    });
    connect(MinimizeToTrayCB, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_filling)
            m_options.MinimizeToTray = on;
    });
    connect(AlertAfterCB, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_filling)
            m_options.AlertAfterBadAttempts = on;
    });
    // Binds a line edit to a QString field through a pointer-to-member, so each keystroke stores
    // the whole text in that field.
    const auto follow = [this](QLineEdit *edit, QString ProgramOptions::*field) {
        connect(edit, &QLineEdit::textChanged, this, [this, field](const QString &text) {
            if (!m_filling)
                m_options.*field = text;
        });
    };
    follow(SMTPEdit, &ProgramOptions::SmtpServer);
    // The port is kept as text here and validated only at OK, in checkEntries.
    follow(PortEdit, &ProgramOptions::SmtpPort);
    follow(MailEdit, &ProgramOptions::MailFrom);
    follow(MailToEdit, &ProgramOptions::MailTo);
    follow(MailSubjectEdit, &ProgramOptions::MailSubject);
    follow(UserEdit, &ProgramOptions::SmtpUser);
    // The password goes into the options as it is typed. The secret store gets it only at OK, and
    // only when it changed.
    follow(PasswordEdit, &ProgramOptions::SmtpPassword);
    connect(AcceptCertificateBox, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_filling)
            m_options.SmtpAcceptUntrusted = on;
    });
    connect(SecurityBox, &QComboBox::currentIndexChanged, this, &TProgramOptionForm::securityChanged);
    connect(AlertStyleBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        // A combo box reports -1 when it has no current item, and that value is not stored.
        if (!m_filling && index >= 0)
            m_options.AlertStyle = index;
    });
    connect(TestMailBtn, &QPushButton::clicked, this, &TProgramOptionForm::TestMailBtnClick);

    m_testMail = new SendMail(this);
    // SendMail events become log lines: "> " for what was sent (trimmed of its line end) and "< "
    // for what was received. Only an accepted message changes the result label. After each event
    // the log scrolls to its end.
    m_testMail->OnMailInfo = [this](SendMail *, SendMailInfo info, const QString &text) {
        switch (info) {
        case smTraceOut:
            TestMailLog->appendPlainText(QStringLiteral("> ") + text.trimmed());
            break;
        case smTraceIn:
            TestMailLog->appendPlainText(QStringLiteral("< ") + text);
            break;
        case smResolvingAddress:
            TestMailLog->appendPlainText(QStringLiteral("Resolving ") + text);
            break;
        case smServerConnected:
            TestMailLog->appendPlainText(QStringLiteral("Connected to ") + text);
            break;
        case smBadAddress:
            TestMailLog->appendPlainText(QStringLiteral("Recipient refused: ") + text);
            break;
        case smMessageAccepted:
            TestMailResult->setText(QStringLiteral("Message accepted"));
            break;
        default:
            break;
        }
        TestMailLog->moveCursor(QTextCursor::End);
        TestMailLog->ensureCursorVisible();
    };
    // A failure shows both as the result and in the log.
    m_testMail->OnMailError = [this](SendMail *, SendMailError, const QString &text) {
        TestMailResult->setText(text);
        TestMailLog->appendPlainText(text);
    };
    // The button that TestMailBtnClick disabled is enabled again when the mail attempt ends.
    m_testMail->OnDone = [this](SendMail *) { TestMailBtn->setEnabled(true); };

    // The password comes from the secret store when one answers: the
    // program's own store, which its owner asks, or one of the dialog's.
    m_passwords = passwords;
    if (!m_passwords) {
        m_passwords = new PasswordStore(this);
        // The loaded password is taken only when the options have none, so a password already set
        // is not replaced.
        m_passwords->load([this](bool found, const QString &password) {
            if (found && m_options.SmtpPassword.isEmpty())
                m_options.SmtpPassword = password;
        });
    }
    connect(m_passwords, &PasswordStore::availabilityKnown, this, &TProgramOptionForm::showPasswordNote);
    // Queued: the store tells of its answer before the options receive the
    // password; by the time this runs they have it.
    connect(m_passwords, &PasswordStore::availabilityKnown, this, &TProgramOptionForm::showStoredPassword,
            Qt::QueuedConnection);
    follow(MetricsPortEdit, &ProgramOptions::MetricsPort);
    connect(ServeMetricsCB, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_filling)
            m_options.ServeMetrics = on;
    });
    const auto followNumber = [this](NumberBox *box, int ProgramOptions::*field) {
        // NumberBox emits QSpinBox's valueChanged, which is connected here with the same m_filling
        // guard.
        connect(box, &QSpinBox::valueChanged, this, [this, field](int value) {
            if (!m_filling)
                m_options.*field = value;
        });
    };
    followNumber(ResumeGraceEdit, &ProgramOptions::ResumeGraceSeconds);
    followNumber(HistoryRawDaysEdit, &ProgramOptions::HistoryRawDays);
    followNumber(HistoryCapEdit, &ProgramOptions::HistoryCapMb);
    connect(MessageMemo, &QPlainTextEdit::textChanged, this, [this] {
        if (m_filling)
            return;
        const QString text = MessageMemo->toPlainText();
        // Empty text gives an empty list, not one empty line. Otherwise each line becomes one
        // entry, which is the inverse of the join in showOptions.
        m_options.MessageTemplate = text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    });

    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(HelpBtn, &QPushButton::clicked, this, &TProgramOptionForm::HelpBtnClick);
    // F1 does what "Help" does.
    auto *helpKey = new QShortcut(QKeySequence::HelpContents, this);
    connect(helpKey, &QShortcut::activated, this, &TProgramOptionForm::HelpBtnClick);

    // A fixed-size window.
    setFixedSize(sizeHint().expandedTo(QSize(500, 520)));
}

int TProgramOptionForm::Execute()
{
    return exec();
}

void TProgramOptionForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Only a show the program asks for refills the fields. A spontaneous one from the window
    // system, such as a restore, keeps the edits.
    if (!event->spontaneous())
        FormShow();
}

void TProgramOptionForm::FormShow()
{
    // Each opening starts on "Basic" with the options as they are now.
    PageControl->setCurrentIndex(0);
    showOptions();
}

void TProgramOptionForm::showOptions()
{
    m_filling = true;
    AutoStartBox->setChecked(m_options.AutoStart);
    MinimizeToTrayCB->setChecked(m_options.MinimizeToTray);
    AlertAfterCB->setChecked(m_options.AlertAfterBadAttempts);
    // The box is read from the entry on disk at each opening, so an entry changed outside the
    // program shows as it is.
    StartWithDesktopCB->setChecked(Autostart::isEnabled(autostartPath()));
    SMTPEdit->setText(m_options.SmtpServer);
    PortEdit->setText(m_options.SmtpPort);
    MailEdit->setText(m_options.MailFrom);
    MailToEdit->setText(m_options.MailTo);
    MailSubjectEdit->setText(m_options.MailSubject);
    ServeMetricsCB->setChecked(m_options.ServeMetrics);
    MetricsPortEdit->setText(m_options.MetricsPort);
    MessageMemo->setPlainText(m_options.MessageTemplate.join(QLatin1Char('\n')));
    // Because m_filling is set, securityChanged returns early and does not replace the stored
    // port.
    SecurityBox->setCurrentIndex(m_options.SmtpSecurity);
    UserEdit->setText(m_options.SmtpUser);
    PasswordEdit->setText(m_options.SmtpPassword);
    AcceptCertificateBox->setChecked(m_options.SmtpAcceptUntrusted);
    AlertStyleBox->setCurrentIndex(m_options.AlertStyle);
    ResumeGraceEdit->setValue(m_options.ResumeGraceSeconds);
    HistoryRawDaysEdit->setValue(m_options.HistoryRawDays);
    HistoryCapEdit->setValue(m_options.HistoryCapMb);
    // The password at opening is the baseline: done() saves only when the password differs from
    // it, and Cancel restores it.
    m_passwordAtShow = m_options.SmtpPassword;
    // The cursor goes to the start so that a long value shows from its beginning.
    for (QLineEdit *e : {SMTPEdit, PortEdit, MailEdit, MailToEdit, MailSubjectEdit, UserEdit})
        e->setCursorPosition(0);
    m_filling = false;
    // These helpers run after m_filling is cleared. They only set labels.
    showPasswordNote();
    showLastMail();
    showHistorySize();
}

void TProgramOptionForm::applyHistoryBudget(HistoryStore &store, const ProgramOptions &options)
{
    store.setRawRetentionDays(options.HistoryRawDays);
    // The cap in MB becomes bytes: 100 gives 104,857,600.
    store.setSizeCap(qint64(options.HistoryCapMb) * 1024 * 1024);
}

void TProgramOptionForm::setHistoryStore(HistoryStore *store)
{
    // The old store's connections to this dialog are removed, so only the current store updates
    // the labels.
    if (m_history)
        disconnect(m_history, nullptr, this, nullptr);
    m_history = store;
    if (store)
        connect(store, &HistoryStore::written, this, [this] {
            // A write made while the dialog is hidden updates nothing; showOptions refreshes the
            // labels at the next opening.
            if (isVisible())
                showHistorySize();
        });
    showHistorySize();
}

QString TProgramOptionForm::sizeText(qint64 bytes)
{
    // Uses the user's locale. Sizes under 1 MiB round up to whole KB: 1 byte gives "1 KB" and
    // 1,536 gives "2 KB". Larger sizes show MB with one decimal: 1,572,864 gives "1.5 MB".
    const QLocale locale;
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KB").arg(locale.toString((bytes + 1023) / 1024));
    return QStringLiteral("%1 MB").arg(locale.toString(double(bytes) / (1024.0 * 1024.0), 'f', 1));
}

void TProgramOptionForm::showHistorySize()
{
    if (!m_history) {
        HistorySizeLabel->setText(QStringLiteral("not in use"));
        HistoryProjectedLabel->setText(QStringLiteral("not in use"));
        return;
    }
    HistorySizeLabel->setText(sizeText(m_history->sizeBytes()));
    HistoryProjectedLabel->setText(sizeText(m_history->projectedYearBytes()));
}

bool TProgramOptionForm::checkEntries()
{
    // Switches to the field's tab, shows the reason, focuses the field and selects its text if it
    // is a line edit. It always returns false.
    auto refuse = [this](QWidget *page, QWidget *field, const QString &why) {
        PageControl->setCurrentWidget(page);
        if (m_prompt)
            m_prompt->message(QStringLiteral("Error"), why);
        field->setFocus();
        if (auto *edit = qobject_cast<QLineEdit *>(field))
            edit->selectAll();
        return false;
    };
    // A port outside 1 to 65535 would wrap to another port, or fail every
    // alert mail: refused here with the reason, also when an older version
    // stored it.
    // An empty port without a server is a mail server not set up at all.
    const bool mailUnused = m_options.SmtpPort.trimmed().isEmpty() && m_options.SmtpServer.trimmed().isEmpty();
    // The port is checked only when mail is set up. With a server given, "0", "70000" or "abc" are
    // refused. With both fields empty, nothing is checked.
    if (!mailUnused && !NumberBox::parseInRange(m_options.SmtpPort, 1, 65535))
        return refuse(MailServerSheet, PortEdit, NumberBox::rangeReason(QStringLiteral("The SMTP port"), 1, 65535,
                                                                         m_options.SmtpPort));
    // The metrics address is validated only when serving is on, so an invalid value is allowed
    // while metrics are off.
    if (m_options.ServeMetrics) {
        MetricsAddress address;
        QString why;
        // Port 0 asks for any free port: the one chosen is shown after OK.
        if (!MetricsAddress::parse(m_options.MetricsPort, &address, &why)) {
            // When parse gives no reason, a generic range reason for 0 to 65535 is shown.
            if (why.isEmpty())
                why = NumberBox::rangeReason(QStringLiteral("The metrics port"), 0, 65535, m_options.MetricsPort);
            return refuse(BasicSheet, MetricsPortEdit, why);
        }
    }
    for (NumberBox *box : {ResumeGraceEdit, HistoryRawDaysEdit, HistoryCapEdit}) {
        if (!box->isAllowed()) {
            // ResumeGraceEdit lives on Basic and the two history boxes on History. The refusal
            // opens whichever tab holds the box.
            QWidget *page = BasicSheet->isAncestorOf(box) ? BasicSheet : HistorySheet;
            refuse(page, box, box->refusal());
            // refuse selects text only in a QLineEdit, so the spin box's text is selected here.
            box->selectAll();
            return false;
        }
    }
    return true;
}

// accept, reject and closing the window all come through here. Returning without calling
// QDialog::done keeps the dialog open.
void TProgramOptionForm::done(int result)
{
    QString problem;
    if (result == QDialog::Accepted) {
        if (!checkEntries())
            return; // stays open on the field to mend
        // A failed save is reported, but the dialog still goes on through the remaining steps and
        // closes.
        if (!SaveProgramOptions(m_options, m_where, &problem) && m_prompt)
            m_prompt->message(QStringLiteral("Error"), problem);
        // The store keeps to the budget from its next write on.
        if (m_history)
            applyHistoryBudget(*m_history, m_options);
        if (m_applyMetrics) {
            // A non-empty problem keeps the dialog open. The options are already saved at that
            // point, but the password and autostart steps below have not run yet.
            const QString metricsProblem = m_applyMetrics(m_options);
            setMetricsStatus(metricsProblem);
            if (!metricsProblem.isEmpty()) {
                PageControl->setCurrentWidget(BasicSheet);
                MetricsPortEdit->setFocus();
                return; // stays open: the user picks another port or switches it off
            }
        }
        // The password goes to the secret store only; without one it stays
        // in the options for this run.
        if (m_options.SmtpPassword != m_passwordAtShow)
            m_passwords->save(m_options.SmtpPassword);
        // The autostart entry follows its box; a folder that cannot be
        // written is said, and the entry stays as it was.
        const QString entry = autostartPath();
        const bool want = StartWithDesktopCB->isChecked();
        // The entry is touched only when the box differs from what is on disk.
        if (want != Autostart::isEnabled(entry)) {
            QString error;
            // The entry names this executable and the project that m_autostartProject gives, or an
            // empty project when that hook is unset.
            const bool done = want ? Autostart::enable(QCoreApplication::applicationFilePath(),
                                                       m_autostartProject ? m_autostartProject() : QString(), &error,
                                                       entry)
                                   : Autostart::disable(&error, entry);
            if (!done && m_prompt)
                m_prompt->message(QStringLiteral("Error"), error);
        }
    } else {
        // Throws the edits away; without email.dat the edited template stays.
        if (!CancelProgramOptions(m_options, m_where, &problem) && m_prompt)
            m_prompt->message(QStringLiteral("Error"), problem);
        // The options reload does not touch the password, so the value from the opening is put
        // back here.
        m_options.SmtpPassword = m_passwordAtShow;
    }
    QDialog::done(result);
    // This is emitted after OK and after Cancel alike. After Cancel it carries the reloaded value.
    emit minimizeToTrayChanged(m_options.MinimizeToTray);
}

QString TProgramOptionForm::autostartPath() const
{
    // An empty m_autostartPath means the platform's default entry path.
    return m_autostartPath.isEmpty() ? Autostart::entryPath() : m_autostartPath;
}

void TProgramOptionForm::setMetricsStatus(const QString &text)
{
    MetricsStatusLabel->setText(text);
    // A problem shows in red. An empty text clears both the message and its colour.
    MetricsStatusLabel->setStyleSheet(text.isEmpty() ? QString() : QStringLiteral("color: #b00000;"));
}

void TProgramOptionForm::setHelpForm(THelpForm *help)
{
    m_help = help;
}

THelpForm *TProgramOptionForm::helpForm()
{
    // The viewer is created on first use: the program-wide one when there is one, otherwise a new
    // one under the dialog's parent, or under the dialog itself when it has no parent.
    if (!m_help)
        m_help = THelpForm::programViewer();
    if (!m_help)
        m_help = new THelpForm(parentWidget() ? parentWidget() : this);
    return m_help;
}

void TProgramOptionForm::HelpBtnClick()
{
    // The dialog is modal: the viewer is shown over it, so that it can be
    // read, scrolled and used while the dialog is open.
    helpForm()->showOver(this, QLatin1String(THelpForm::OptionsPage));
}

void TProgramOptionForm::securityChanged(int index)
{
    // The m_filling guard keeps showOptions from rewriting the port, and -1 means the box has no
    // selection.
    if (m_filling || index < 0)
        return;
    m_options.SmtpSecurity = index;
    // A port that one of the settings proposed follows the new setting; a
    // port of the user's own stays.
    const QString port = PortEdit->text().trimmed();
    static const QStringList proposed = {QStringLiteral("25"), QStringLiteral("587"), QStringLiteral("465")};
    // A port that is empty or one of the three proposed values is replaced by proposedPort for the
    // new index. "587" is replaced, but "2525" stays. The setText goes through textChanged, so
    // SmtpPort follows it.
    if (port.isEmpty() || proposed.contains(port))
        PortEdit->setText(ProgramOptions::proposedPort(index));
}

void TProgramOptionForm::showStoredPassword()
{
    // A password that arrives while the dialog is open shows in its empty
    // box, as if it had been there at the opening.
    if (!isVisible() || !PasswordEdit->text().isEmpty() || m_options.SmtpPassword.isEmpty())
        return;
    // Guarded so that setText does not write back into SmtpPort.
    m_filling = true;
    PasswordEdit->setText(m_options.SmtpPassword);
    m_filling = false;
    // The stored password becomes the baseline, so OK does not save it back to the store
    // unchanged.
    m_passwordAtShow = m_options.SmtpPassword;
}

void TProgramOptionForm::showLastMail()
{
    // With no m_lastMail hook, or an empty text, the label is hidden.
    const QString text = m_lastMail ? m_lastMail() : QString();
    LastMailLabel->setText(text);
    LastMailLabel->setVisible(!text.isEmpty());
}

void TProgramOptionForm::showPasswordNote()
{
    // The note shows only once the store has answered and said it keeps the password for this run
    // only.
    PasswordNote->setVisible(m_passwords && m_passwords->answered() && m_passwords->keptForRunOnly());
}

QStringList TProgramOptionForm::testMailText(const QStringList &templ, const QDateTime &when)
{
    MailTemplate::Placeholders v;
    // Fixed sample values fill the placeholders, so the test mail shows the template's layout
    // without a real object.
    v.hostName = QStringLiteral("test.example.com");
    v.status = QStringLiteral("test.example.com Test mail");
    v.dateTime = Formats::longDateTime(when);
    v.testMethod = QStringLiteral("Test mail");
    v.comment = QStringLiteral("Sent from the Program Option dialog");
    return MailTemplate::fillTemplate(templ, v);
}

void TProgramOptionForm::TestMailBtnClick()
{
    // Only one test mail at a time. Clicks while one is sending are ignored.
    if (m_testMail->Busy())
        return;
    TestMailLog->clear();
    TestMailResult->setText(QStringLiteral("Sending..."));
    TestMailBtn->setEnabled(false);
    const QDateTime now = QDateTime::currentDateTime();
    // These are the same server settings the alert mails use, taken from the options as edited,
    // even before OK.
    applyMailServerOptions(*m_testMail, m_options);
    // "E-mail To" may name several recipients, separated by ";" or ",".
    QStringList to = m_options.MailTo.split(QRegularExpression(QStringLiteral("[;,]")), Qt::SkipEmptyParts);
    for (QString &t : to)
        t = t.trimmed();
    to.removeAll(QString());
    m_testMail->setTO_Address(to.value(0));
    m_testMail->setListTo(to.mid(1));
    // The subject is filled as a one-line template, so its placeholders work like the message's.
    m_testMail->setSubject(testMailText({m_options.MailSubject}, now).value(0));
    m_testMail->setMailText(testMailText(m_options.MessageTemplate, now));
    m_testMail->setHeaders(MailTemplate::mailHeaders(now, m_options.MailFrom));
    m_testMail->setAction(TMailAction::Send_Mail);
}
