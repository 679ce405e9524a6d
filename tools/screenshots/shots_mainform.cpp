// Shots of the main window with sample rows and of the toolbar dialog.
#include "shots.h"

#include "alerts/deliveries.h"
#include "alerts/desktopservices.h"
#include "app/session.h"
#include "core/engine.h"
#include "core/projectfile.h"
#include "settings/programoptions.h"
#include "core/prompt.h"
#include "ui/customizetoolbardialog.h"
#include "ui/mainform.h"
#include "ui/listmenus.h"
#include "ui/maintray.h"
#include "ui/observerlist.h"
#include "ui/observerlistmodel.h"
#include "ui/trendcache.h"
#include "schedules/schedulestore.h"

#include <QPrinter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QWindow>

namespace
{

ObserverRecord fileObject(qint32 kind, const QString &target, int min, int sec)
{
    ObserverRecord r = Records::newRecord(kind);
    r.setTarget(target);
    r.IntervalMin = min;
    r.IntervalSec = sec;
    return r;
}

// A main window in a normal 820 x 380 placement, kept in a settings file of
// the scratch folder, with rows in each of the three states.
struct SampleWindow {
    // "Save changes?" is answered No.
    Shots::QuietPrompt prompt{UserPrompt::No};
    NoDesktop desktop;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<Session> session;
    std::unique_ptr<TMainForm> form;

    explicit SampleWindow(const Shots::Context &ctx)
    {
        settings = std::make_unique<QSettings>(QDir(ctx.dataDir).filePath(QStringLiteral("shots-options.conf")),
                                               QSettings::IniFormat);
        settings->beginGroup(QStringLiteral("Option"));
        settings->setValue(QStringLiteral("WinState"), QStringLiteral("0"));
        settings->setValue(QStringLiteral("Width"), QStringLiteral("820"));
        settings->setValue(QStringLiteral("Heigth"), QStringLiteral("380"));
        settings->endGroup();
        session = std::make_unique<Session>(prompt, desktop);
        OptionsLocation where;
        where.settings = settings.get();
        where.templateFile = QDir(ctx.dataDir).filePath(QStringLiteral("shots-email.dat"));
        session->setOptionsLocation(where);
        form = std::make_unique<TMainForm>(*session);
        form->show();

        const QString dir = QDir::temp().filePath(QStringLiteral("sentrova-demo"));
        QDir().mkpath(dir);
        QFile report(dir + QStringLiteral("/report.txt"));
        if (report.open(QIODevice::WriteOnly))
            report.write(QByteArray(4096, 'x'));
        report.close();

        MonitorEngine &engine = session->engine();
        engine.AppendObject(fileObject(okFilePresent, dir + QStringLiteral("/report.txt"), 5, 0),
                            dir + QStringLiteral("/report.txt"));
        engine.AppendObject(fileObject(okFilePresent, dir + QStringLiteral("/backup.tar"), 1, 30),
                            dir + QStringLiteral("/backup.tar"));
        ObserverRecord size = fileObject(okFolderSize, dir, 10, 0);
        engine.AppendObject(size, dir);
        ObserverRecord disk = fileObject(okDiskSpace, QStringLiteral("/"), 0, 30);
        disk.params<DiskSpaceParams>()->MinFreeMb = 1e12; // more than any disk has: fails
        engine.AppendObject(disk, QStringLiteral("/"));
        // A refused TCP connection on loopback (no traffic leaves the machine).
        ObserverRecord smtp = Records::newRecord(okTcpConnect);
        smtp.setTarget(QStringLiteral("127.0.0.1"));
        smtp.params<TcpConnectParams>()->Port = 9;
        engine.AppendObject(smtp, smtp.target());
        // A disabled object: its row is greyed.
        ObserverRecord off = fileObject(okFilePresent, dir + QStringLiteral("/archive.zip"), 30, 0);
        off.Enabled = false;
        engine.AppendObject(off, dir + QStringLiteral("/archive.zip"));
        // A test under way shows the grey sign.
        engine.setStatus(engine.count() - 1, QStringLiteral("TEST"));
        form->StartButton->setChecked(true);
        form->selectRow(2);
    }
};

Shots::Register mainWindow(QStringLiteral("mainform"), [](const Shots::Context &ctx) {
    SampleWindow w(ctx);
    Shots::save(ctx, w.form.get(), QStringLiteral("mainform"));
});

// The main window with a project open and changed, under a drawn title bar
// with the title the desktop shows (offscreen windows have no frame).
Shots::Register mainWindowTitled(QStringLiteral("mainform-title"), [](const Shots::Context &ctx) {
    SampleWindow w(ctx);
    w.session->project().ProjectFileName = QDir(ctx.dataDir).filePath(QStringLiteral("servers.snv"));
    w.session->project().setModified(true); // the title follows
    Shots::settle();
    const QImage body = w.form->grab().toImage();
    const QString title = w.form->windowHandle() ? w.form->windowHandle()->title() : w.form->windowTitle();
    QImage out(body.width(), body.height() + 28, QImage::Format_ARGB32);
    out.fill(QColor(0x3c, 0x4a, 0x5c));
    QPainter p(&out);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(10, 0, out.width() - 20, 28), Qt::AlignVCenter | Qt::AlignLeft, title);
    p.drawImage(0, 28, body);
    p.end();
    out.save(QDir(ctx.outDir).filePath(QStringLiteral("mainform-title.png")));
});

// The tray icon's menu beside the icon of each state, with the tooltip.
Shots::Register trayMenu(QStringLiteral("mainform-tray"), [](const Shots::Context &ctx) {
    SampleWindow w(ctx);
    w.form->StartButton->setChecked(false);
    w.form->StartButton->trigger(); // the observer runs
    Shots::settle();
    QMenu *menu = w.form->TrayIcon->contextMenu();
    menu->adjustSize();
    menu->show();
    Shots::settle();
    const QImage menuImage = menu->grab().toImage();
    menu->hide();
    const QString tip = w.form->TrayIcon->toolTip();
    const QPixmap running = w.form->TrayIcon->icon().pixmap(32, 32);
    w.form->StartButton->trigger(); // stopped
    const QPixmap stopped = w.form->TrayIcon->icon().pixmap(32, 32);
    const QString stoppedTip = w.form->TrayIcon->toolTip();
    QImage out(qMax(menuImage.width() + 60, 360), menuImage.height() + 120, QImage::Format_ARGB32);
    out.fill(QColor(0xee, 0xee, 0xee));
    QPainter p(&out);
    p.drawPixmap(12, 12, running);
    p.drawText(QRect(52, 12, out.width() - 60, 32), Qt::AlignVCenter, tip);
    p.drawPixmap(12, 52, stopped);
    p.drawText(QRect(52, 52, out.width() - 60, 32), Qt::AlignVCenter, QString(stoppedTip).replace(QLatin1Char('\n'), QStringLiteral(": ")));
    p.drawImage(52, 100, menuImage);
    p.end();
    out.save(QDir(ctx.outDir).filePath(QStringLiteral("mainform-tray.png")));
});

// What fails now: an alert mail that the server refuses, in the status bar's
// red panel, and the tray icon with its warning mark and tooltip lines.
Shots::Register problems(QStringLiteral("mainform-problems"), [](const Shots::Context &ctx) {
    SampleWindow w(ctx);
    AlertDelivery mail;
    mail.object = QStringLiteral("127.0.0.1");
    mail.channel = DeliveryChannel::Mail;
    mail.target = QStringLiteral("ops@example.org");
    mail.state = AlertDelivery::Failed;
    mail.reason = QStringLiteral("Login refused: 535 authentication failed");
    w.session->deliveries().record(mail);
    Shots::save(ctx, w.form.get(), QStringLiteral("mainform-problems"));

    const QPixmap icon = w.form->TrayIcon->icon().pixmap(64, 64);
    const QStringList tip = w.form->TrayIcon->toolTip().split(QLatin1Char('\n'));
    QImage out(480, 90 + 20 * int(tip.size()), QImage::Format_ARGB32);
    out.fill(QColor(0xee, 0xee, 0xee));
    QPainter p(&out);
    p.drawPixmap(12, 12, icon);
    for (int i = 0; i < tip.size(); ++i)
        p.drawText(QRect(90, 12 + 20 * i, out.width() - 100, 20), Qt::AlignVCenter, tip.at(i));
    p.end();
    out.save(QDir(ctx.outDir).filePath(QStringLiteral("mainform-tray-warning.png")));
});

// A long project load: how far it is, with its Cancel button, in the status
// bar; the shot is taken while the objects are added, then the load is
// cancelled.
Shots::Register loading(QStringLiteral("mainform-loading"), [](const Shots::Context &ctx) {
    SampleWindow w(ctx);
    std::vector<ObserverRecord> records;
    const QString dir = QDir::temp().filePath(QStringLiteral("sentrova-demo"));
    for (int i = 0; i < 2000; ++i)
        records.push_back(fileObject(okFilePresent, dir + QStringLiteral("/part%1.dat").arg(i), 5, 0));
    std::vector<const ObserverRecord *> ptrs;
    for (const ObserverRecord &r : records)
        ptrs.push_back(&r);
    const QString file = QDir(ctx.dataDir).filePath(QStringLiteral("warehouse.snv"));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(ProjectFormat::encode(ptrs)) < 0)
        return;
    out.close();
    bool taken = false;
    QObject::connect(&w.session->project(), &ProjectController::loadProgress, w.form.get(),
                     [&](ProjectController::LoadStage stage, int done) {
                         if (taken || stage != ProjectController::LoadStage::Adding || done < 700)
                             return;
                         taken = true;
                         Shots::save(ctx, w.form.get(), QStringLiteral("mainform-loading"));
                         w.form->findChild<QPushButton *>(QStringLiteral("CancelLoadButton"))->click();
                     });
    w.form->openProjectFile(file);
});

// The list telling its rows apart: failing rows red and tinted, a paused
// row and one its schedule keeps from being tested today grey, the Name,
// Response and 24-hour columns, sorted by Status with the problems first.
void fillList(SampleWindow &w)
{
    MonitorEngine &engine = w.session->engine();
    w.form->resize(1180, 420);
    w.session->schedules().New(QStringLiteral("Weekdays")); // no day ticked
    ObserverRecord held = fileObject(okFolderSize, QDir::tempPath(), 60, 0);
    held.ScheduleName = QStringLiteral("Weekdays");
    held.Comment = QStringLiteral("Nightly export");
    engine.AppendObject(held, QDir::tempPath());
    Shots::settle();
    engine.setStatus(engine.count() - 1, QStringLiteral("TEST"));
    engine.object(0)->record.Comment = QStringLiteral("Daily report");
    engine.applyEdit(0, engine.object(0)->caption);
    engine.object(4)->record.Comment = QStringLiteral("Mail relay");
    engine.applyEdit(4, engine.object(4)->caption);
    Shots::settle();
    engine.pause(1, engine.now().addSecs(5400));
    // A day of results for the trends.
    TrendCache *trends = w.form->ItemsListView->trends();
    QRandomGenerator random(7);
    const QDateTime now = engine.now();
    for (int row = 0; row < engine.count(); ++row) {
        const QUuid id = engine.object(row)->record.Identity;
        for (int m = 24 * 60; m > 0; m -= 10) {
            const bool fail = row == 3 || (row == 4 && m < 200) || (row == 2 && m > 700 && m < 760);
            trends->add(id, now.addSecs(-60 * m).toSecsSinceEpoch(), !fail, fail ? -1 : 5 + random.bounded(20) + (m % 300 < 40 ? 60 : 0));
        }
    }
    w.form->ItemsListView->sortByColumn(ObserverListModel::StatusColumn, Qt::AscendingOrder);
    w.form->selectRow(-1);
}

Shots::Register listStates(QStringLiteral("mainform-list"), [](const Shots::Context &ctx) {
    SampleWindow w(ctx);
    fillList(w);
    Shots::save(ctx, w.form.get(), QStringLiteral("mainform-list"));
    w.form->ListMenus->OnlyProblemsAction->trigger();
    Shots::save(ctx, w.form.get(), QStringLiteral("mainform-onlyproblems"));
    w.form->ListMenus->OnlyProblemsAction->trigger();
    // The View menu with its list entries.
    w.form->ViewMenu->adjustSize();
    w.form->ViewMenu->popup(w.form->mapToGlobal(QPoint(100, 20)));
    Shots::settle();
    Shots::save(ctx, w.form->ViewMenu, QStringLiteral("mainform-viewmenu"));
    w.form->ViewMenu->hide();
    // The tray's tooltip naming the failing objects.
    const QStringList tip = w.form->TrayIcon->toolTip().split(QLatin1Char('\n'));
    QImage out(520, 30 + 20 * int(tip.size()), QImage::Format_ARGB32);
    out.fill(QColor(0xff, 0xff, 0xe1));
    QPainter p(&out);
    for (int i = 0; i < tip.size(); ++i)
        p.drawText(QRect(12, 12 + 20 * i, out.width() - 20, 20), Qt::AlignVCenter, tip.at(i));
    p.end();
    out.save(QDir(ctx.outDir).filePath(QStringLiteral("mainform-tray-names.png")));
});

// The printout of that list, as PNG pages of its PDF.
Shots::Register printout(QStringLiteral("mainform-print"), [](const Shots::Context &ctx) {
    SampleWindow w(ctx);
    fillList(w);
    w.session->project().ProjectFileName = QDir(ctx.dataDir).filePath(QStringLiteral("servers.snv"));
    const QString pdf = QDir(ctx.dataDir).filePath(QStringLiteral("mainform-print.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    printer.setResolution(300);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    printer.setFullPage(true);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Landscape);
    if (!w.form->printList(printer))
        return;
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    if (tool.isEmpty())
        return;
    QProcess::execute(tool, {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("60"), pdf,
                             QDir(ctx.outDir).filePath(QStringLiteral("mainform-print"))});
});

Shots::Register customize(QStringLiteral("customizetoolbar"), [](const Shots::Context &ctx) {
    SampleWindow w(ctx);
    CustomizeToolbarDialog dialog(w.form->allActions(), w.form->toolbarLayout(), w.form.get());
    dialog.setLayout(w.form->toolbarLayout());
    dialog.availableList()->setCurrentRow(2);
    dialog.toolbarList()->setCurrentRow(6);
    Shots::save(ctx, &dialog, QStringLiteral("customizetoolbar"));
});

} // namespace
