// The program options dialog driven as a user drives it: its pages, OK
// saving, Cancel and the close box throwing the edits away, Help showing the
// options page of the help viewer, and the tray option reported afterwards.
#include "settings/autostart.h"
#include "settings/programoptionform.h"
#include "settings/programoptions.h"
#include "mail/inetmail.h"
#include "settings/passwordstore.h"
#include "widgets/helpform.h"
#include "widgets/numberbox.h"

#include "history/historystore.h"

#include "alerts/smtppeer.h"

#include "../support/runmodal.h"
#include "../support/scriptedprompt.h"
#include "../support/testfiles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <functional>
#include <memory>

namespace
{

// Replaces an edit's text by typing, as a user does.
void retype(QLineEdit *edit, const QString &text)
{
    // Select-all plus Delete clears the old text through key events, and the new text also arrives
    // keystroke by keystroke, so the edit sees no programmatic setText.
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// Clicks a check box on its indicator, as a user does.
void tick(QCheckBox *box)
{
    // x = 6 is taken as a point on the indicator at the box's left edge, at half its height, so
    // the click toggles the box the way a user's click does.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

// Records whether the window was last told it is blocked by a modal window.
class BlockWatch : public QObject
{
public:
    // Starts false and follows the WindowBlocked and WindowUnblocked events Qt sends to the
    // watched window when a modal window blocks or releases it.
    bool blocked = false;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::WindowBlocked)
            blocked = true;
        else if (e->type() == QEvent::WindowUnblocked)
            blocked = false;
        // Returning false lets every event through to the watched window.
        return false;
    }
};

} // namespace

// Each test gets a fresh INI, template path, live options, scripted prompt and form from init().
// runModal drives the dialog while its modal loop is running, so every action runs as it would
// under a user.
class TestProgramOptionForm : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void opensOnBasicWithThePagesAndTheLiveValues();
    void okSavesWhatWasTyped();
    void editsReachTheLiveOptionsWhileOpen();
    void cancelRestoresStoredValues_data();
    void cancelRestoresStoredValues();
    void trayOptionIsReportedAfterEveryClose_data();
    void trayOptionIsReportedAfterEveryClose();
    void failedSaveNamesTheFile();
    void alertsAndSessionOptions();
    void helpShowsTheOptionsPageAlsoAfterTheViewerWasClosed();
    void securityLoginAndAlertStyleAreStored();
    void securityProposesItsPort_data();
    void securityProposesItsPort();
    void passwordKeptForThisRunWithoutASecretStore();
    void testMailShowsItsDialogueAndEnd_data();
    void testMailShowsItsDialogueAndEnd();
    void helpViewerStaysUsableWhileTheModalDialogIsOpen();
    void portsOutsideTheirRangeAreRefusedWithTheReason_data();
    void portsOutsideTheirRangeAreRefusedWithTheReason();
    void historyPageShowsTheStoreAndItsBudget();
    void budgetAndGraceAreStoredOnlyWhenNotTheDefault();
    void f1OpensTheOptionsHelp();

private:
    // One temporary folder serves the whole class. init deletes only options.ini and email.dat in
    // it, so other files a test writes there stay for later tests.
    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
    // The INI and the template path, handed both to the form and to Load/SaveProgramOptions so the
    // test reads back what the form wrote.
    OptionsLocation m_where;
    // The live options. The form is built over this object, so tests read it to see which edits
    // reached the running program and when.
    ProgramOptions m_options;
    // Records every message the form would have shown. Tests count shown, read its titles and
    // texts, and expect it empty after a successful OK.
    ScriptedPrompt m_prompt;
    // Rebuilt in every init over m_options and m_prompt, so no dialog state crosses from one test
    // to the next.
    std::unique_ptr<TProgramOptionForm> m_form;

    QString templatePath() const { return m_dir.filePath(QStringLiteral("email.dat")); }
    // Runs the dialog modally; `act` runs inside it and must close it.
    int runModal(const std::function<void()> &act);
};

// The order matters. The settings are reopened on the now-absent file, the options are loaded from
// it (giving the defaults), the prompt is cleared, and only then is the form built over them and
// told where to save.
void TestProgramOptionForm::init()
{
    QVERIFY(m_dir.isValid());
    QFile::remove(templatePath());
    QFile::remove(m_dir.filePath(QStringLiteral("options.ini")));
    m_settings = std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("options.ini")), QSettings::IniFormat);
    m_where = OptionsLocation{m_settings.get(), templatePath()};
    m_options = ProgramOptions();
    QVERIFY(LoadProgramOptions(m_options, m_where));
    m_prompt = ScriptedPrompt();
    m_form = std::make_unique<TProgramOptionForm>(m_options, &m_prompt);
    m_form->setOptionsLocation(m_where);
}

// The form goes first, so it never outlives the settings object it writes to.
void TestProgramOptionForm::cleanup()
{
    m_form.reset();
    m_settings.reset();
}

int TestProgramOptionForm::runModal(const std::function<void()> &act)
{
    // Hands the form and act to the shared helper, which runs act while Execute() holds the modal
    // loop. The return value is Execute's result: Accepted or Rejected.
    return ::runModal(m_form.get(), act, [this] { return m_form->Execute(); });
}

// Security, login, the untrusted-certificate box and the alert style all reach the INI through OK.
// The password does not reach the INI but stays in m_options for the rest of the run.
void TestProgramOptionForm::securityLoginAndAlertStyleAreStored()
{
    runModal([this] {
        // The defaults: today's plain mail and boxes.
        QCOMPARE(m_form->SecurityBox->currentText(), QStringLiteral("None"));
        QVERIFY(m_form->UserEdit->text().isEmpty());
        QVERIFY(m_form->PasswordEdit->text().isEmpty());
        QCOMPARE(m_form->PasswordEdit->echoMode(), QLineEdit::Password);
        QCOMPARE(m_form->AcceptCertificateBox->text(),
                 QStringLiteral("Accept the server's certificate even if it is not trusted"));
        QVERIFY(!m_form->AcceptCertificateBox->isChecked());
        QCOMPARE(m_form->AlertStyleBox->currentIndex(), int(ProgramOptions::AlertBoxes));
        // Page 1 is "Mail server". Index 2 of the security box is SecurityTls, as the compare
        // below shows, and picking it also proposes port 465, which is checked after the reload.
        m_form->PageControl->setCurrentIndex(1);
        m_form->SecurityBox->setCurrentIndex(2);
        retype(m_form->UserEdit, QStringLiteral("alice@example.net"));
        retype(m_form->PasswordEdit, QStringLiteral("s3cret"));
        tick(m_form->AcceptCertificateBox);
        m_form->PageControl->setCurrentIndex(0);
        // Alert style index 2 is stored as AlertBoth.
        m_form->AlertStyleBox->setCurrentIndex(2);
        // Checked before OK: the edits are already in the live options while the dialog is open.
        QCOMPARE(m_options.SmtpSecurity, int(ProgramOptions::SecurityTls));
        QCOMPARE(m_options.SmtpPassword, QStringLiteral("s3cret"));
        QTest::mouseClick(m_form->OKBtn, Qt::LeftButton);
    });
    m_settings->sync();
    ProgramOptions back;
    QVERIFY(LoadProgramOptions(back, m_where));
    QCOMPARE(back.SmtpSecurity, int(ProgramOptions::SecurityTls));
    QCOMPARE(back.SmtpPort, QStringLiteral("465"));
    QCOMPARE(back.SmtpUser, QStringLiteral("alice@example.net"));
    QVERIFY(back.SmtpAcceptUntrusted);
    QCOMPARE(back.AlertStyle, int(ProgramOptions::AlertBoth));
    // back is loaded from the INI, so its empty password shows that OK left it out of the file.
    QVERIFY(back.SmtpPassword.isEmpty()); // never in the options
    QFile ini(m_dir.filePath(QStringLiteral("options.ini")));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY(!ini.readAll().contains("s3cret"));
    QCOMPARE(m_options.SmtpPassword, QStringLiteral("s3cret")); // in force for this run
}

// Each row gives the starting port, the security index picked, and the port expected afterwards.
// The rows show 25 for none, 587 for STARTTLS and 465 for TLS moving with the security, while a
// port outside those three, such as 2525, is left alone.
void TestProgramOptionForm::securityProposesItsPort_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("security");
    QTest::addColumn<QString>("expected");
    QTest::newRow("25 to STARTTLS") << "25" << 1 << "587";
    QTest::newRow("25 to TLS") << "25" << 2 << "465";
    QTest::newRow("465 back to none") << "465" << 0 << "25";
    QTest::newRow("587 to TLS") << "587" << 2 << "465";
    QTest::newRow("a port of one's own stays") << "2525" << 2 << "2525";
}

void TestProgramOptionForm::securityProposesItsPort()
{
    QFETCH(QString, port);
    QFETCH(int, security);
    QFETCH(QString, expected);
    m_options.SmtpPort = port;
    // The starting security always differs from the one picked, so setCurrentIndex really changes
    // the box. For the "465 back to none" row the form starts at 2 and moves to 0; in every other
    // row it starts at 0.
    m_options.SmtpSecurity = security == 0 ? 2 : 0;
    runModal([&] {
        m_form->SecurityBox->setCurrentIndex(security);
        QCOMPARE(m_form->PortEdit->text(), expected);
        // The proposed port reaches the live options as well as the edit.
        QCOMPARE(m_options.SmtpPort, expected);
        // reject closes without saving; runModal needs act to close the dialog.
        m_form->reject();
    });
}

void TestProgramOptionForm::passwordKeptForThisRunWithoutASecretStore()
{
    // The tests run without a session bus: no secret store answers.
    runModal([this] {
        m_form->PageControl->setCurrentIndex(1);
        // Loading is asynchronous, so the note is only checked after the store has answered,
        // waiting up to 20 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(m_form->passwordStore()->answered(), 20000);
        QVERIFY(m_form->PasswordNote->isVisible());
        QCOMPARE(m_form->PasswordNote->text(), PasswordStore::runOnlyNote());
        m_form->reject();
    });
}

void TestProgramOptionForm::testMailShowsItsDialogueAndEnd_data()
{
    // serverUp picks a listening test SMTP peer or a port with nothing behind it. result is the
    // exact text TestMailResult must end with.
    QTest::addColumn<bool>("serverUp");
    QTest::addColumn<QString>("result");
    QTest::newRow("accepted") << true << "Message accepted";
    QTest::newRow("refused connection") << false << "Connection Refused";
}

void TestProgramOptionForm::testMailShowsItsDialogueAndEnd()
{
    QFETCH(bool, serverUp);
    QFETCH(QString, result);
    SmtpPeer peer;
    quint16 port = 0;
    if (serverUp) {
        START_SMTP_PEER(peer);
        port = peer.port();
    } else {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        port = closed.serverPort(); // nothing listens there once it goes
    }
    m_options.SmtpServer = QStringLiteral("127.0.0.1");
    m_options.SmtpPort = QString::number(port);
    // Two recipients separated by "; ". The checks below show each gets its own RCPT TO command
    // and its own To header line.
    m_options.MailTo = QStringLiteral("ops@example.com; night@example.com");
    runModal([&] {
        m_form->PageControl->setCurrentIndex(1);
        QTest::mouseClick(m_form->TestMailBtn, Qt::LeftButton);
        // The button is disabled as soon as the test mail starts and enabled again only after the
        // result text appears.
        QVERIFY(!m_form->TestMailBtn->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(m_form->TestMailResult->text(), result, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(m_form->TestMailBtn->isEnabled(), 5000);
        if (serverUp) {
            const QString log = m_form->TestMailLog->toPlainText();
            // Lines beginning "> " are what the form sent and "< " what the server answered, as
            // the expected HELO, RCPT and 250 lines show.
            QVERIFY2(log.contains(QLatin1String("> HELO ")), qPrintable(log));
            QVERIFY(log.contains(QLatin1String("> RCPT TO:<night@example.com>")));
            QVERIFY(log.contains(QLatin1String("< 250 Message accepted for delivery")));
        }
        m_form->reject();
    });
    if (!serverUp)
        return;
    // After the dialog has closed the peer must hold exactly one message. Its raw text includes
    // the SMTP commands and the mail headers, with CRLF line ends.
    QTRY_COMPARE_WITH_TIMEOUT(peer.messages().size(), 1, 5000);
    const QByteArray mail = peer.messages().first();
    QVERIFY(mail.contains("RCPT TO:<ops@example.com>\r\nRCPT TO:<night@example.com>\r\n"));
    QVERIFY(mail.contains("\r\nTo: ops@example.com;\r\nTo: night@example.com;\r\n"));
    // Neither value is set in m_options here, so the form fills in its own test host and test name
    // when it expands the default template.
    QVERIFY(mail.contains("\r\nHost name or IP address : test.example.com\r\n"));
    QVERIFY(mail.contains("\r\nTest         : Test mail\r\n"));
    QVERIFY(mail.contains("\r\nDate: "));
    QVERIFY(mail.contains("\r\nMessage-ID: <"));
}

// Checked before the first opening: the window title, the four tab titles and their headings. Then
// values changed in m_options after the form was built must show at the next Execute, and the
// dialog opens on page 0 even after being closed on page 2.
void TestProgramOptionForm::opensOnBasicWithThePagesAndTheLiveValues()
{
    QCOMPARE(m_form->windowTitle(), QStringLiteral("Program Option"));
    QCOMPARE(m_form->PageControl->count(), 4);
    const QStringList pages{QStringLiteral("Basic"), QStringLiteral("Mail server"), QStringLiteral("Message Format"),
                            QStringLiteral("History")};
    const QList<QLabel *> headings{m_form->BasicHeading, m_form->MailServerHeading, m_form->MessageFormatHeading,
                                   m_form->HistoryHeading};
    const QStringList headingTexts{QStringLiteral("General options"), QStringLiteral("SMTP Server options"),
                                   QStringLiteral("Message format"), QStringLiteral("History of every test")};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(m_form->PageControl->tabText(i), pages[i]);
        QCOMPARE(headings[i]->text(), headingTexts[i]);
    }
    QCOMPARE(m_form->AutoStartBox->text(), QStringLiteral("Start Sentrova when program startup"));
    QCOMPARE(m_form->MinimizeToTrayCB->text(), QStringLiteral("Minimize Sentrova to Tray Icon"));

    // The values changed since the last opening show, on the first page,
    // even when the dialog was left on another page.
    m_options.SmtpServer = QStringLiteral("mail.example.org");
    m_options.MinimizeToTray = true;
    runModal([&] {
        QCOMPARE(m_form->PageControl->currentIndex(), 0);
        QCOMPARE(m_form->SMTPEdit->text(), QStringLiteral("mail.example.org"));
        // Port 25 and this subject are the defaults loaded in init.
        QCOMPARE(m_form->PortEdit->text(), QStringLiteral("25"));
        QCOMPARE(m_form->MailSubjectEdit->text(), QStringLiteral("Velmora Sentrova"));
        QVERIFY(m_form->MinimizeToTrayCB->isChecked());
        QVERIFY(!m_form->AutoStartBox->isChecked());
        // Splitting the memo's text on newlines gives back the default template, line for line.
        QCOMPARE(m_form->MessageMemo->toPlainText().split(QLatin1Char('\n')),
                 ProgramOptions::defaultMessageTemplate());
        m_form->PageControl->setCurrentIndex(2);
        QTest::mouseClick(m_form->OKBtn, Qt::LeftButton);
    });
    runModal([&] {
        QCOMPARE(m_form->PageControl->currentIndex(), 0);
        m_form->reject();
    });
}

void TestProgramOptionForm::okSavesWhatWasTyped()
{
    const int result = runModal([&] {
        tick(m_form->AutoStartBox);
        m_form->PageControl->setCurrentIndex(1);
        retype(m_form->SMTPEdit, QStringLiteral("smtp.example.net"));
        retype(m_form->PortEdit, QStringLiteral("2525"));
        retype(m_form->MailEdit, QStringLiteral("me@example.net"));
        retype(m_form->MailToEdit, QStringLiteral("ops@example.net"));
        m_form->PageControl->setCurrentIndex(2);
        retype(m_form->MailSubjectEdit, QStringLiteral("Alert"));
        // Select-all followed by typing replaces the memo's whole text; Return starts its second
        // line.
        m_form->MessageMemo->setFocus();
        m_form->MessageMemo->selectAll();
        QTest::keyClicks(m_form->MessageMemo, QStringLiteral("Host %HostName%"));
        QTest::keyClick(m_form->MessageMemo, Qt::Key_Return);
        QTest::keyClicks(m_form->MessageMemo, QStringLiteral("is %STATUS%"));
        QTest::mouseClick(m_form->OKBtn, Qt::LeftButton);
    });
    QCOMPARE(result, int(QDialog::Accepted));
    // No prompt was shown, so neither the INI nor the template file failed to write.
    QVERIFY(m_prompt.shown.isEmpty());

    // Stored as typed; only the port is checked (see the test of the ports).
    m_settings->sync();
    // The form's keys live in the Option group.
    m_settings->beginGroup(QStringLiteral("Option"));
    QCOMPARE(m_settings->value(QStringLiteral("SMTP Server")).toString(), QStringLiteral("smtp.example.net"));
    QCOMPARE(m_settings->value(QStringLiteral("SMTP Port")).toString(), QStringLiteral("2525"));
    QCOMPARE(m_settings->value(QStringLiteral("Mail From")).toString(), QStringLiteral("me@example.net"));
    QCOMPARE(m_settings->value(QStringLiteral("Mail To")).toString(), QStringLiteral("ops@example.net"));
    QCOMPARE(m_settings->value(QStringLiteral("Mail Subject")).toString(), QStringLiteral("Alert"));
    // Booleans are stored as the strings "1" and "0". Auto Start was ticked; Minimize To Tray was
    // never touched.
    QCOMPARE(m_settings->value(QStringLiteral("Auto Start")).toString(), QStringLiteral("1"));
    QCOMPARE(m_settings->value(QStringLiteral("Minimize To Tray")).toString(), QStringLiteral("0"));
    m_settings->endGroup();
    // The template file gets each memo line followed by CRLF, the last one included.
    QCOMPARE(readFile(templatePath()), QByteArray("Host %HostName%\r\nis %STATUS%\r\n"));
    // mailPort() turns the stored text "2525" into the number.
    QCOMPARE(m_options.mailPort(), quint16(2525));
}

void TestProgramOptionForm::editsReachTheLiveOptionsWhileOpen()
{
    // An e-mail sent while the dialog is open reads the values as they stand.
    runModal([&] {
        m_form->PageControl->setCurrentIndex(2);
        retype(m_form->MailSubjectEdit, QStringLiteral("Half-typed"));
        QCOMPARE(m_options.MailSubject, QStringLiteral("Half-typed"));
        m_form->MessageMemo->setFocus();
        m_form->MessageMemo->selectAll();
        QTest::keyClick(m_form->MessageMemo, Qt::Key_Delete);
        // An emptied memo gives an empty list, not a list with one empty line; typing one
        // character gives a one-item list.
        QCOMPARE(m_options.MessageTemplate, QStringList());
        QTest::keyClicks(m_form->MessageMemo, QStringLiteral("x"));
        QCOMPARE(m_options.MessageTemplate, QStringList{QStringLiteral("x")});
        m_form->PageControl->setCurrentIndex(0);
        tick(m_form->MinimizeToTrayCB);
        // A single tick already flips the live value before any OK.
        QVERIFY(m_options.MinimizeToTray);
        m_form->reject();
    });
}

void TestProgramOptionForm::cancelRestoresStoredValues_data()
{
    // templateFile says whether email.dat exists before the dialog opens. closeBox picks the
    // window's close() instead of the Cancel button.
    QTest::addColumn<bool>("templateFile");
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("Cancel, email.dat exists") << true << false;
    QTest::newRow("Cancel, no email.dat") << false << false;
    QTest::newRow("close box, email.dat exists") << true << true;
    QTest::newRow("close box, no email.dat") << false << true;
}

void TestProgramOptionForm::cancelRestoresStoredValues()
{
    QFETCH(bool, templateFile);
    QFETCH(bool, closeBox);
    // A subject stored in the INI and loaded from it gives Cancel something visible to restore.
    m_settings->setValue(QStringLiteral("Option/Mail Subject"), QStringLiteral("Stored subject"));
    m_settings->sync();
    if (templateFile)
        writeFile(templatePath(), "Stored\r\ntemplate\r\n");
    QVERIFY(LoadProgramOptions(m_options, m_where));
    const QStringList before = m_options.MessageTemplate;

    const int result = runModal([&] {
        m_form->PageControl->setCurrentIndex(2);
        retype(m_form->MailSubjectEdit, QStringLiteral("Edited subject"));
        m_form->MessageMemo->setFocus();
        // The typed text is expected to land before the first line's old text, as the no-file
        // check below shows with "edited " plus the first line.
        QTest::keyClicks(m_form->MessageMemo, QStringLiteral("edited "));
        QVERIFY(m_options.MessageTemplate != before);
        if (closeBox)
            m_form->close();
        else
            QTest::mouseClick(m_form->CancelBtn, Qt::LeftButton);
    });
    // Both the close box and Cancel reject.
    QCOMPARE(result, int(QDialog::Rejected));
    QCOMPARE(m_options.MailSubject, QStringLiteral("Stored subject"));
    // With the file present, Cancel restores the template by reading email.dat again. Without it
    // there is nothing to read, so the edit is not rolled back.
    if (templateFile) {
        QCOMPARE(m_options.MessageTemplate, before);
    } else {
        // Without email.dat the edited template stays in force, unsaved.
        QCOMPARE(m_options.MessageTemplate.first(), QStringLiteral("edited ") + before.first());
        QVERIFY(!QFile::exists(templatePath()));
    }
    m_settings->sync();
    // Cancel wrote nothing back to the INI.
    QCOMPARE(m_settings->value(QStringLiteral("Option/Mail Subject")).toString(), QStringLiteral("Stored subject"));

    // The next opening shows the values now in force.
    runModal([&] {
        QCOMPARE(m_form->MailSubjectEdit->text(), QStringLiteral("Stored subject"));
        QCOMPARE(m_form->MessageMemo->toPlainText().split(QLatin1Char('\n')), m_options.MessageTemplate);
        m_form->reject();
    });
}

void TestProgramOptionForm::trayOptionIsReportedAfterEveryClose_data()
{
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("reported");
    // The box starts unticked. The dialog is ticked then closed, reporting true after OK and false
    // after Cancel, which puts the stored value back.
    QTest::newRow("ticked, OK") << true << true;
    QTest::newRow("ticked, Cancel") << false << false;
}

void TestProgramOptionForm::trayOptionIsReportedAfterEveryClose()
{
    QFETCH(bool, ok);
    QFETCH(bool, reported);
    // The spy is attached before the run, so it counts every minimizeToTrayChanged emission the
    // closing causes.
    QSignalSpy spy(m_form.get(), &TProgramOptionForm::minimizeToTrayChanged);
    runModal([&] {
        tick(m_form->MinimizeToTrayCB);
        QVERIFY(spy.isEmpty()); // not before the dialog closes
        QTest::mouseClick(ok ? m_form->OKBtn : m_form->CancelBtn, Qt::LeftButton);
    });
    // Exactly one emission per close, carrying the value in force after it, which m_options also
    // holds.
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), reported);
    QCOMPARE(m_options.MinimizeToTray, reported);
}

// OK still accepts when email.dat cannot be written. One Error prompt names the path that failed,
// and the edits stay in m_options.
void TestProgramOptionForm::failedSaveNamesTheFile()
{
    // The template's path is a folder: email.dat cannot be written.
    const QString folder = m_dir.filePath(QStringLiteral("email-folder"));
    QVERIFY(QDir().mkpath(folder));
    // A directory at the template's path makes the template write fail while the INI stays
    // writable.
    m_where.templateFile = folder;
    m_form->setOptionsLocation(m_where);
    const int result = runModal([&] {
        m_form->PageControl->setCurrentIndex(2);
        retype(m_form->MailSubjectEdit, QStringLiteral("Kept"));
        QTest::mouseClick(m_form->OKBtn, Qt::LeftButton);
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(m_prompt.shown.size(), 1);
    QCOMPARE(m_prompt.shown[0].title, QStringLiteral("Error"));
    QVERIFY2(m_prompt.shown[0].text.contains(folder), qPrintable(m_prompt.shown[0].text));
    // The edits stay in force for the rest of the run.
    QCOMPARE(m_options.MailSubject, QStringLiteral("Kept"));
}

// Help opens Help/quimbel/l1.htm under the program folder. Each press of Help shows it again on
// that page: after the viewer's own Close, and after the dialog has closed and reopened.
void TestProgramOptionForm::helpShowsTheOptionsPageAlsoAfterTheViewerWasClosed()
{
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("prog/Help/quimbel"))));
    // index.htm gives the viewer a contents page, so showing l1.htm is a real choice of page.
    writeFile(m_dir.filePath(QStringLiteral("prog/Help/quimbel/index.htm")), "<html><body>Contents</body></html>");
    writeFile(m_dir.filePath(QStringLiteral("prog/Help/quimbel/l1.htm")), "<html><body>Options page</body></html>");
    THelpForm help;
    help.setProgramDir(m_dir.filePath(QStringLiteral("prog")));
    help.setPrintHandler([](QTextDocument *) {});
    m_form->setHelpForm(&help);
    const QUrl optionsPage = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("prog/Help/quimbel/l1.htm")));

    runModal([&] {
        QTest::mouseClick(m_form->HelpBtn, Qt::LeftButton);
        QVERIFY(help.isVisible());
        QCOMPARE(help.currentUrl(), optionsPage);
        QVERIFY(help.WebBrowser1->toPlainText().contains(QStringLiteral("Options page")));
        // The viewer's Close only hides it; Help shows it again on l1.htm.
        help.CloseAction->trigger();
        QVERIFY(!help.isVisible());
        QTest::mouseClick(m_form->HelpBtn, Qt::LeftButton);
        QVERIFY(help.isVisible());
        QCOMPARE(help.currentUrl(), optionsPage);
        m_form->reject();
    });
    // Help after the dialog was closed and opened again.
    help.hide();
    runModal([&] {
        QTest::mouseClick(m_form->HelpBtn, Qt::LeftButton);
        QVERIFY(help.isVisible());
        QCOMPARE(help.currentUrl(), optionsPage);
        m_form->reject();
    });
    QVERIFY(help.isVisible()); // the viewer is not modal; it stays open
}

// A help viewer shown before the modal dialog is blocked by it. Pressing Help must unblock it, and
// once the dialog is gone the viewer's transient parent is the main window again.
void TestProgramOptionForm::helpViewerStaysUsableWhileTheModalDialogIsOpen()
{
    QWidget mainWindow;
    mainWindow.show();
    // Made a child of mainWindow so its transient parent can be compared at the end.
    THelpForm help(&mainWindow);
    help.setProgramDir(m_dir.path());
    BlockWatch watch;
    help.installEventFilter(&watch);
    TProgramOptionForm form(m_options, &m_prompt, &mainWindow);
    form.setOptionsLocation(m_where);
    form.setHelpForm(&help);
    // Shown before Execute, so the dialog's modality blocks it as soon as the dialog opens.
    help.show(); // open before the dialog, so the dialog blocks it at first

    ::runModal(
        &form,
        [&] {
            // The blocked and unblocked events come through the event loop, so both checks wait
            // for them with QTRY.
            QTRY_VERIFY(watch.blocked);
            QTest::mouseClick(form.HelpBtn, Qt::LeftButton);
            QTRY_VERIFY(!watch.blocked);
        },
        [&] { return form.Execute(); });
    // Afterwards the viewer belongs to the main window again.
    QVERIFY(!watch.blocked);
    QCOMPARE(help.windowHandle()->transientParent(), mainWindow.windowHandle());
}

// The two options grouped on "Basic": the alert-after option goes into the
// live options and is saved by OK; the desktop session box writes the
// autostart entry with the project open now on OK, removes it on OK when
// cleared, does nothing on Cancel, and says so when the entry cannot be
// written.
void TestProgramOptionForm::alertsAndSessionOptions()
{
    // The entry is written inside the temporary folder. The project callback is only read when OK
    // writes the entry, and it names the project shown in the expected entry text.
    const QString entry = m_dir.filePath(QStringLiteral("config/autostart/sentrova.desktop"));
    m_form->setAutostartPath(entry);
    m_form->setAutostartProject([this] { return m_dir.filePath(QStringLiteral("servers.snv")); });
    auto *group = qobject_cast<QGroupBox *>(m_form->StartWithDesktopCB->parentWidget());
    QVERIFY(group);
    QCOMPARE(group->title(), QStringLiteral("Alerts and session"));
    QCOMPARE(m_form->AlertAfterCB->parentWidget(), group);
    QVERIFY(m_form->BasicSheet->isAncestorOf(group));
    QCOMPARE(m_form->StartWithDesktopCB->text(), QStringLiteral("Start with my desktop session"));

    // Cancel: nothing written.
    runModal([&] {
        QVERIFY(!m_form->AlertAfterCB->isChecked());
        QVERIFY(!m_form->StartWithDesktopCB->isChecked());
        tick(m_form->AlertAfterCB);
        QVERIFY(m_options.AlertAfterBadAttempts);
        tick(m_form->StartWithDesktopCB);
        QTest::mouseClick(m_form->CancelBtn, Qt::LeftButton);
    });
    QVERIFY(!m_options.AlertAfterBadAttempts);
    QVERIFY(!QFileInfo::exists(entry));

    // OK: both on.
    runModal([&] {
        tick(m_form->AlertAfterCB);
        tick(m_form->StartWithDesktopCB);
        QTest::mouseClick(m_form->OKBtn, Qt::LeftButton);
    });
    QVERIFY(m_options.AlertAfterBadAttempts);
    QCOMPARE(m_settings->value(QStringLiteral("Option/Alert After Bad Attempts")).toString(), QStringLiteral("1"));
    // The expected text is built by Autostart::entryText from this test binary's path and the
    // project path the callback gives.
    QCOMPARE(readFile(entry), Autostart::entryText(QCoreApplication::applicationFilePath(),
                                                   m_dir.filePath(QStringLiteral("servers.snv"))));

    // The next opening shows both ticked; clearing the session box and OK
    // removes the entry.
    runModal([&] {
        QVERIFY(m_form->AlertAfterCB->isChecked());
        QVERIFY(m_form->StartWithDesktopCB->isChecked());
        tick(m_form->StartWithDesktopCB);
        QTest::mouseClick(m_form->OKBtn, Qt::LeftButton);
    });
    QVERIFY(!QFileInfo::exists(entry));
    QVERIFY(m_prompt.shown.isEmpty());

    // Where the autostart folder should be there is a file: a message that
    // names the entry, the file untouched, and the box cleared next time.
    writeFile(m_dir.filePath(QStringLiteral("blocked")), "not a folder");
    const QString blocked = m_dir.filePath(QStringLiteral("blocked/sentrova.desktop"));
    m_form->setAutostartPath(blocked);
    runModal([&] {
        tick(m_form->StartWithDesktopCB);
        QTest::mouseClick(m_form->OKBtn, Qt::LeftButton);
    });
    QCOMPARE(m_prompt.shown.size(), 1);
    QCOMPARE(m_prompt.shown.last().title, QStringLiteral("Error"));
    QVERIFY2(m_prompt.shown.last().text.startsWith(QStringLiteral("Cannot write the autostart entry \"") + blocked),
             qPrintable(m_prompt.shown.last().text));
    // The file in the way is left untouched.
    QCOMPARE(readFile(m_dir.filePath(QStringLiteral("blocked"))), QByteArray("not a folder"));
    runModal([&] {
        // The entry was never written, so the box shows cleared at the next opening.
        QVERIFY(!m_form->StartWithDesktopCB->isChecked());
        m_form->reject();
    });
}

void TestProgramOptionForm::portsOutsideTheirRangeAreRefusedWithTheReason_data()
{
    // field picks the SMTP port edit or the metrics address edit.
    QTest::addColumn<QString>("field"); // "smtp" or "metrics"
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("fromFile"); // an older version stored it; shown as it is
    // The exact message expected, or empty where only part of the text is checked.
    QTest::addColumn<QString>("reason");
    const QString smtp = QStringLiteral("The SMTP port must be a number from 1 to 65535: \"%1\" is not.");
    QTest::newRow("letters") << "smtp" << "abc" << false << smtp.arg(QStringLiteral("abc"));
    QTest::newRow("beyond 65535") << "smtp" << "99999" << false << smtp.arg(QStringLiteral("99999"));
    QTest::newRow("zero") << "smtp" << "0" << false << smtp.arg(QStringLiteral("0"));
    QTest::newRow("negative") << "smtp" << "-25" << false << smtp.arg(QStringLiteral("-25"));
    // Refused here because a server is set: the test puts smtp.example.net in SmtpServer first.
    QTest::newRow("empty with a server") << "smtp" << "" << false << smtp.arg(QString());
    QTest::newRow("from an older file") << "smtp" << "70000" << true << smtp.arg(QStringLiteral("70000"));
    // The metrics address is read by the address reader, whose own message is only checked for
    // naming the port.
    QTest::newRow("metrics beyond 65535")
        << "metrics" << "127.0.0.1:70000" << false << "";
    QTest::newRow("metrics port beyond 65535") << "metrics" << "99999" << false << "";
}

// OK with a bad value keeps the dialog open, shows one Error prompt, focuses the offending edit
// and switches to its page, even though page 2 was showing. The mended value then passes the same
// OK, and for SMTP it is what the INI holds.
void TestProgramOptionForm::portsOutsideTheirRangeAreRefusedWithTheReason()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(bool, fromFile);
    QFETCH(QString, reason);
    const bool smtp = field == QLatin1String("smtp");
    m_options.SmtpServer = QStringLiteral("smtp.example.net");
    if (fromFile)
        m_options.SmtpPort = typed;
    QLineEdit *edit = smtp ? m_form->PortEdit : m_form->MetricsPortEdit;
    QWidget *page = smtp ? m_form->MailServerSheet : m_form->BasicSheet;

    bool stayedOpen = false;
    QString shownAtOpen;
    QWidget *focused = nullptr, *pageShown = nullptr;
    const int result = runModal([&] {
        // Read before any typing, so for a fromFile row it is the stored text exactly as the
        // dialog shows it.
        shownAtOpen = m_form->PortEdit->text();
        if (!smtp) {
            tick(m_form->ServeMetricsCB);
            retype(edit, typed);
        } else if (!fromFile) {
            m_form->PageControl->setCurrentIndex(1);
            retype(edit, typed);
        }
        // Page 2 holds neither field, so the switch back to the field's page after OK can be seen.
        m_form->PageControl->setCurrentIndex(2);
        QTest::mouseClick(m_form->OKBtn, Qt::LeftButton);
        stayedOpen = m_form->isVisible();
        focused = m_form->focusWidget();
        pageShown = m_form->PageControl->currentWidget();
        // Mended, the same OK closes the dialog.
        retype(edit, smtp ? QStringLiteral("587") : QStringLiteral("127.0.0.1:9464"));
        QTest::mouseClick(m_form->OKBtn, Qt::LeftButton);
    });
    QVERIFY(stayedOpen);
    QCOMPARE(result, int(QDialog::Accepted));
    if (fromFile)
        QCOMPARE(shownAtOpen, typed); // shown as stored, not changed in silence
    QCOMPARE(focused, edit);
    QCOMPARE(pageShown, page);
    QCOMPARE(m_prompt.shown.size(), 1);
    QCOMPARE(m_prompt.shown[0].title, QStringLiteral("Error"));
    // A prompt containing 70000, 99999 or the word port is accepted.
    if (reason.isEmpty()) // the address reader's own reason, naming the port
        QVERIFY2(m_prompt.shown[0].text.contains(QLatin1String("70000")) ||
                     m_prompt.shown[0].text.contains(QLatin1String("99999")) ||
                     m_prompt.shown[0].text.contains(QLatin1String("port")),
                 qPrintable(m_prompt.shown[0].text));
    else
        QCOMPARE(m_prompt.shown[0].text, reason);
    m_settings->sync();
    if (smtp)
        QCOMPARE(m_settings->value(QStringLiteral("Option/SMTP Port")).toString(), QStringLiteral("587"));
}

// Without a store both labels read "not in use". With a store they show sizeText of its size and
// of its projected year. After the store is detached they read "not in use" again.
void TestProgramOptionForm::historyPageShowsTheStoreAndItsBudget()
{
    // Without a store the page says so.
    QString sizeWithout, projectedWithout;
    runModal([&] {
        sizeWithout = m_form->HistorySizeLabel->text();
        projectedWithout = m_form->HistoryProjectedLabel->text();
        m_form->reject();
    });
    QCOMPARE(sizeWithout, QStringLiteral("not in use"));
    QCOMPARE(projectedWithout, QStringLiteral("not in use"));

    // A real store with results: its figures, as of its last write.
    HistoryStore store(m_dir.filePath(QStringLiteral("history.db")));
    store.start();
    const QUuid id = QUuid::createUuid();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // 200 results spaced 60000 ms apart, the first 200 minutes and the last 1 minute before now.
    for (int i = 0; i < 200; ++i)
        store.record(History::Result{id, now - qint64(200 - i) * 60000, i % 50 != 0, 20 + i % 30, QString(), -1, -1,
                                     QStringLiteral("host"), QStringLiteral("host"), QStringLiteral("Ping")});
    // The size is read from the store's last write, so the test flushes and then waits until a
    // non-zero size is reported.
    QVERIFY(store.flush());
    QTRY_VERIFY_WITH_TIMEOUT(store.sizeBytes() > 0, 5000);
    m_form->setHistoryStore(&store);
    QString size, projected;
    runModal([&] {
        size = m_form->HistorySizeLabel->text();
        projected = m_form->HistoryProjectedLabel->text();
        m_form->reject();
    });
    QCOMPARE(size, TProgramOptionForm::sizeText(store.sizeBytes()));
    QCOMPARE(projected, TProgramOptionForm::sizeText(store.projectedYearBytes()));
    QVERIFY(size != QLatin1String("not in use"));

    // The store going away is not a dangling pointer: the page says "not in use".
    m_form->setHistoryStore(nullptr);
    store.close();
    runModal([&] {
        size = m_form->HistorySizeLabel->text();
        m_form->reject();
    });
    QCOMPARE(size, QStringLiteral("not in use"));

    // 0 bytes gives "0 KB" and a single byte already shows as "1 KB". 1572864 bytes is 1.5 MB,
    // written with the locale's decimal separator.
    QCOMPARE(TProgramOptionForm::sizeText(0), QStringLiteral("0 KB"));
    QCOMPARE(TProgramOptionForm::sizeText(1), QStringLiteral("1 KB"));
    QCOMPARE(TProgramOptionForm::sizeText(3 * 1024 * 1024 / 2), QLocale().toString(1.5, 'f', 1) + " MB");
}

// The three options default to 30, 14 and 200. Their keys are absent at the defaults, written once
// changed, and removed again when set back, leaving the Option group as it was.
void TestProgramOptionForm::budgetAndGraceAreStoredOnlyWhenNotTheDefault()
{
    // OK with the defaults writes none of the three keys.
    runModal([&] {
        QCOMPARE(m_form->ResumeGraceEdit->value(), 30);
        QCOMPARE(m_form->HistoryRawDaysEdit->value(), 14);
        QCOMPARE(m_form->HistoryCapEdit->value(), 200);
        QTest::mouseClick(m_form->OKBtn, Qt::LeftButton);
    });
    m_settings->sync();
    const QStringList keys{QStringLiteral("Option/Resume Grace Seconds"), QStringLiteral("Option/History Raw Days"),
                           QStringLiteral("Option/History Size Cap MB")};
    for (const QString &key : keys)
        QVERIFY2(!m_settings->contains(key), qPrintable(key));

    // Changed: written, and read back by the next load.
    runModal([&] {
        m_form->ResumeGraceEdit->setFocus();
        m_form->ResumeGraceEdit->selectAll();
        // Select-all then typing replaces the spin box value through keystrokes.
        QTest::keyClicks(m_form->ResumeGraceEdit, QStringLiteral("90"));
        m_form->PageControl->setCurrentWidget(m_form->HistorySheet);
        m_form->HistoryRawDaysEdit->setFocus();
        m_form->HistoryRawDaysEdit->selectAll();
        QTest::keyClicks(m_form->HistoryRawDaysEdit, QStringLiteral("90"));
        m_form->HistoryCapEdit->setFocus();
        m_form->HistoryCapEdit->selectAll();
        QTest::keyClicks(m_form->HistoryCapEdit, QStringLiteral("64"));
        QTest::mouseClick(m_form->OKBtn, Qt::LeftButton);
    });
    m_settings->sync();
    QCOMPARE(m_settings->value(keys[0]).toString(), QStringLiteral("90"));
    QCOMPARE(m_settings->value(keys[1]).toString(), QStringLiteral("90"));
    QCOMPARE(m_settings->value(keys[2]).toString(), QStringLiteral("64"));
    ProgramOptions read;
    QVERIFY(LoadProgramOptions(read, m_where));
    QCOMPARE(read.ResumeGraceSeconds, 90);
    QCOMPARE(read.HistoryRawDays, 90);
    QCOMPARE(read.HistoryCapMb, 64);

    // A value outside the range is refused with the reason, on its page.
    bool stayedOpen = false;
    runModal([&] {
        m_form->PageControl->setCurrentWidget(m_form->HistorySheet);
        m_form->HistoryRawDaysEdit->setFocus();
        m_form->HistoryRawDaysEdit->selectAll();
        // 0 is below the range 1 to 730 named in the expected message.
        QTest::keyClicks(m_form->HistoryRawDaysEdit, QStringLiteral("0"));
        // Page 0 is shown before OK, so landing back on the History page shows that the form moved
        // to the refused field's page.
        m_form->PageControl->setCurrentIndex(0);
        QTest::mouseClick(m_form->OKBtn, Qt::LeftButton);
        stayedOpen = m_form->isVisible();
        QCOMPARE(m_form->PageControl->currentWidget(), m_form->HistorySheet);
        m_form->reject();
    });
    QVERIFY(stayedOpen);
    // texts() must hold exactly one message, the one for the refused days.
    QCOMPARE(m_prompt.texts(),
             QStringList{QStringLiteral("The days every result is kept must be a number from 1 to 730: \"0\" is not.")});

    // Back at the defaults: the keys go again, so the group is as before.
    runModal([&] {
        // Set through setValue rather than typing; OK still removes each key whose value equals
        // its default.
        m_form->ResumeGraceEdit->setValue(30);
        m_form->HistoryRawDaysEdit->setValue(14);
        m_form->HistoryCapEdit->setValue(200);
        QTest::mouseClick(m_form->OKBtn, Qt::LeftButton);
    });
    m_settings->sync();
    for (const QString &key : keys)
        QVERIFY2(!m_settings->contains(key), qPrintable(key));
}

void TestProgramOptionForm::f1OpensTheOptionsHelp()
{
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("prog/Help/quimbel"))));
    writeFile(m_dir.filePath(QStringLiteral("prog/Help/quimbel/l1.htm")), "<html><body>Options page</body></html>");
    THelpForm help;
    help.setProgramDir(m_dir.filePath(QStringLiteral("prog")));
    m_form->setHelpForm(&help);
    QUrl shown;
    runModal([&] {
        m_form->activateWindow();
        // The F1 key event only reaches the dialog as the active window, so the test waits until
        // it is active.
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
        QTest::keyClick(m_form.get(), Qt::Key_F1);
        shown = help.currentUrl();
        QVERIFY(help.isVisible());
        m_form->reject();
    });
    // Only the ending is compared against THelpForm::OptionsPage, since the full URL starts with
    // the temporary folder.
    QVERIFY2(shown.toString().endsWith(QLatin1String(THelpForm::OptionsPage)), qPrintable(shown.toString()));
    help.hide();
}

QTEST_MAIN(TestProgramOptionForm)
#include "test_programoptionform.moc"
