// Shots of the program options dialog (each page) and the log analyser.
#include "shots.h"

#include "eventlog/eventlog.h"
#include "eventlog/loganalyserform.h"
#include "settings/programoptionform.h"
#include "settings/programoptions.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QTabWidget>
#include <QTableView>
#include <QDateTime>
#include <QFile>
#include <QUuid>

#include "history/historystore.h"

namespace {

// The options dialog is filled with fixed mail values and its settings files are kept under
// ctx.dataDir. It is shown and settled, then switched to the page index and saved. The
// registrations use 0 for basic, 1 for mail, 2 for message and 3 for history.
void optionsShot(const Shots::Context &ctx, int page, const QString &name, int security = ProgramOptions::SecurityNone,
                 HistoryStore *history = nullptr)
{
    ProgramOptions options;
    options.SmtpSecurity = security;
    // Only the shot with the unread security setting carries a user name.
    if (security == ProgramOptions::SecurityUnknown)
        options.SmtpUser = QStringLiteral("alerts");
    options.SmtpServer = QStringLiteral("mail.example.com");
    options.SmtpPort = QStringLiteral("25");
    options.MailFrom = QStringLiteral("sentrova@example.com");
    options.MailTo = QStringLiteral("admin@example.com");
    options.AutoStart = true;
    QSettings settings(QDir(ctx.dataDir).filePath(QStringLiteral("shots-options.ini")), QSettings::IniFormat);
    TProgramOptionForm form(options, &Shots::quietPrompt());
    form.setOptionsLocation({&settings, QDir(ctx.dataDir).filePath(QStringLiteral("shots-email.dat"))});
    form.setHistoryStore(history);
    form.show(); // opens on "Basic" with the values
    // Settling lets the shown form finish its pending work while it is on its first page, before
    // the page is switched.
    Shots::settle();
    form.PageControl->setCurrentIndex(page);
    Shots::save(ctx, &form, name);
}

// Each Register pairs a shot name with the function that draws it, and the function passes that
// same name to save as the shot's name.
const Shots::Register optionsBasic(QStringLiteral("analyser-options-basic"), [](const Shots::Context &ctx) {
    optionsShot(ctx, 0, QStringLiteral("analyser-options-basic"));
});
const Shots::Register optionsMail(QStringLiteral("analyser-options-mail"), [](const Shots::Context &ctx) {
    optionsShot(ctx, 1, QStringLiteral("analyser-options-mail"));
});
// A security setting that could not be read: no setting is shown.
const Shots::Register optionsMailUnknown(QStringLiteral("analyser-options-mail-security-unread"),
                                         [](const Shots::Context &ctx) {
                                             optionsShot(ctx, 1, QStringLiteral("analyser-options-mail-security-unread"),
                                                         ProgramOptions::SecurityUnknown);
                                         });
// The history page with a store of a week of one-minute tests.
const Shots::Register optionsHistory(QStringLiteral("analyser-options-history"), [](const Shots::Context &ctx) {
    const QString path = QDir(ctx.dataDir).filePath(QStringLiteral("shots-history.db"));
    // Removing the old database gives every run the same history content.
    QFile::remove(path);
    HistoryStore store(path);
    store.start();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // 20 objects times 10,080 minutes gives 201,600 results. Minute 0 is stamped now minus 7 days
    // and minute 10,079 is stamped now minus one minute. The third field is false at every 97th
    // minute (0, 97, 194, …), and the fourth runs from 20 to 199 through (minute*7+object)%180.
    for (int object = 0; object < 20; ++object) {
        const QUuid id = QUuid::createUuid();
        for (int minute = 0; minute < 7 * 24 * 60; minute += 1)
            store.record(History::Result{id, now - qint64(7 * 24 * 60 - minute) * 60000, minute % 97 != 0,
                                         20 + (minute * 7 + object) % 180, QString(), -1, -1,
                                         QStringLiteral("host%1").arg(object), QStringLiteral("host%1").arg(object),
                                         QStringLiteral("Ping")});
    }
    // flush is called before the dialog is given the store, and close only after the shot, so the
    // store stays open while optionsShot uses it.
    store.flush(30000);
    optionsShot(ctx, 3, QStringLiteral("analyser-options-history"), ProgramOptions::SecurityNone, &store);
    store.close();
});
const Shots::Register optionsMessage(QStringLiteral("analyser-options-message"), [](const Shots::Context &ctx) {
    optionsShot(ctx, 2, QStringLiteral("analyser-options-message"));
});

// A dozen lines as a day of monitoring writes them, with one line written
// into data.log by hand.
void fillLog(EventLog &log)
{
    // Twelve lines separated by ";;" into time, target, message and kind. The hand-written eighth
    // line has no separators, and the database targets contain a single ';' of their own.
    const char *lines[] = {
        "04.03.2005 08:00:02;;Sentrova Started;;Start;;Inner",
        "04.03.2005 08:00:03;;gw-01;;gw-01 Ping OK;;Ping",
        "04.03.2005 09:15:41;;mail.example.com;;mail.example.com TCP Connect Error;;TCP Connect",
        "04.03.2005 09:20:41;;mail.example.com;;mail.example.com Connect OK;;TCP Connect",
        "05.03.2005 11:02:17;;http://www.velmora.example/status/index.html;;Error 404: Not Found;;URL Request",
        "05.03.2005 11:07:17;;http://www.velmora.example/status/index.html;;OK;;URL Request",
        "05.03.2005 13:45:00;;/srv/backup;;Free space less then 80 Mb;;Disk Space",
        "checked by hand after the power cut",
        "05.03.2005 14:03:07;;/var/log/syslog;;Size more than 80 Mb;;File/Folder Size",
        "06.03.2005 02:30:12;;Provider=QPSQL;Data Source=db-primary;;Database Connect Error;;Database Connect",
        "06.03.2005 02:35:12;;Provider=QPSQL;Data Source=db-primary;;OK;;Database Connect",
        "06.03.2005 18:00:00;;Sentrova Stopped;;Stop;;Inner",
    };
    for (const char *line : lines)
        log.appendLine(QString::fromLatin1(line));
}

const Shots::Register analyser(QStringLiteral("analyser-log"), [](const Shots::Context &ctx) {
    EventLog log;
    fillLog(log);
    TLogAnalyserForm form(log, &Shots::quietPrompt(), nullptr);
    // The German locale matches the dd.MM.yyyy dates in the log lines.
    form.setDateLocale(QLocale(QStringLiteral("de_DE")));
    Shots::save(ctx, &form, QStringLiteral("analyser-log"));
});

const Shots::Register analyserFiltered(QStringLiteral("analyser-log-filtered"), [](const Shots::Context &ctx) {
    EventLog log;
    fillLog(log);
    TLogAnalyserForm form(log, &Shots::quietPrompt(), nullptr);
    form.setDateLocale(QLocale(QStringLiteral("de_DE")));
    form.show();
    Shots::settle();
    // The range covers all three days of the log before the filter is switched on and the second
    // row is selected.
    form.StartDateEdit->setText(QStringLiteral("04.03.2005"));
    form.EndDateEdit->setText(QStringLiteral("06.03.2005"));
    form.FilterCheckBox->click();
    form.LogListView->selectRow(1);
    Shots::save(ctx, &form, QStringLiteral("analyser-log-filtered"));
});

// The question "Clear" asks, as the program's prompt shows a confirmation.
const Shots::Register clearQuestion(QStringLiteral("analyser-clear-question"), [](const Shots::Context &ctx) {
    EventLog log;
    fillLog(log);
    TLogAnalyserForm form(log, &Shots::quietPrompt(), nullptr);
    // The box is built here with the form's ClearQuestion text and Yes, No and Cancel, parented to
    // the form. Yes is made the default below.
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), TLogAnalyserForm::ClearQuestion,
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, &form);
    // Plain text makes the question appear exactly as written, with no markup interpreted.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Yes);
    Shots::save(ctx, &box, QStringLiteral("analyser-clear-question"));
});

} // namespace
