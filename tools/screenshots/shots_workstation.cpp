// The workstation's own state in the window: the tray offline and muted
// (icons, tooltips and the tray menu with "Mute alerts" open), a paused row
// with the list's "Pause for..." menu, the status bar's mute label, and the
// deliveries window with actions a mute held.
#include "shots.h"

#include "alerts/alertdeliveriesform.h"
#include "alerts/deliveries.h"
#include "alerts/desktopservices.h"
#include "app/session.h"
#include "core/engine.h"
#include "settings/programoptions.h"
#include "ui/mainform.h"
#include "ui/maintray.h"
#include "ui/mutemenu.h"
#include "ui/observerlist.h"

#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QSettings>
#include <QSystemTrayIcon>

namespace
{

// A main window with a 760 x 300 normal placement, history turned off, the session started and
// three file objects at /, /tmp and /var, each every 5 minutes.
struct Window {
    Shots::QuietPrompt prompt{UserPrompt::No};
    NoDesktop desktop;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<Session> session;
    std::unique_ptr<TMainForm> form;

    explicit Window(const Shots::Context &ctx)
    {
        // Uses its own settings and template files, separate from the other shot files, in the
        // scratch folder.
        settings = std::make_unique<QSettings>(QDir(ctx.dataDir).filePath(QStringLiteral("shots-ws-options.conf")),
                                               QSettings::IniFormat);
        settings->beginGroup(QStringLiteral("Option"));
        settings->setValue(QStringLiteral("WinState"), QStringLiteral("0"));
        settings->setValue(QStringLiteral("Width"), QStringLiteral("760"));
        settings->setValue(QStringLiteral("Heigth"), QStringLiteral("300"));
        settings->endGroup();
        session = std::make_unique<Session>(prompt, desktop);
        OptionsLocation where;
        where.settings = settings.get();
        where.templateFile = QDir(ctx.dataDir).filePath(QStringLiteral("shots-ws-email.dat"));
        session->setOptionsLocation(where);
        // History is turned off before the form is built.
        session->setHistoryEnabled(false);
        form = std::make_unique<TMainForm>(*session);
        form->show();
        // The session starts only after the form is shown.
        session->start();
        MonitorEngine &engine = session->engine();
        for (const char *path : {"/", "/tmp", "/var"}) {
            ObserverRecord r = Records::newRecord(okFilePresent);
            r.setTarget(QString::fromLatin1(path));
            r.IntervalMin = 5;
            engine.AppendObject(r, QString::fromLatin1(path));
        }
        // Lets the new rows settle so the shots find them laid out.
        Shots::settle();
    }
    // The mute is lifted before the session stops, so no shot leaves it muted.
    ~Window()
    {
        session->unmute();
        session->stop();
    }
};

// A menu is shown before it is grabbed, since adjustSize and show give it its final size; it is
// hidden again afterwards.
QImage menuImage(QMenu *menu)
{
    menu->adjustSize();
    menu->show();
    Shots::settle();
    const QImage out = menu->grab().toImage();
    menu->hide();
    return out;
}

// Icons with their tooltips, one row each, then the menus side by side.
void drawStates(const QString &file, const QList<QPair<QPixmap, QString>> &states, const QList<QImage> &menus)
{
    // The menus sit side by side with 8 pixels after each, and are as tall as the tallest one.
    int menusWidth = 0, menusHeight = 0;
    for (const QImage &m : menus) {
        menusWidth += m.width() + 8;
        menusHeight = qMax(menusHeight, m.height());
    }
    int y = 12;
    QList<int> rows;
    for (const auto &s : states) {
        rows << y;
        // Each row is 18 pixels per tooltip line plus 8, at least 40: three lines give 62, one
        // line gives 40.
        y += qMax(40, 18 * int(s.second.count(QLatin1Char('\n')) + 1) + 8);
    }
    // At least 460 wide; the menus start below the last row.
    QImage out(qMax(460, menusWidth + 60), y + menusHeight + 20, QImage::Format_ARGB32);
    out.fill(QColor(0xee, 0xee, 0xee));
    QPainter p(&out);
    for (int i = 0; i < states.size(); ++i) {
        p.drawPixmap(12, rows[i], states[i].first);
        // The text box is 200 pixels high and aligned to the top, so multi-line tooltips run
        // downwards from the icon's top edge.
        p.drawText(QRect(60, rows[i], out.width() - 70, 200), Qt::AlignTop, states[i].second);
    }
    // The menus start at x 52, which lines them up with the tooltip text rather than the icons.
    int x = 52;
    for (const QImage &m : menus) {
        p.drawImage(x, y + 8, m);
        x += m.width() + 8;
    }
    p.end();
    out.save(file);
}

const Shots::Register tray(QStringLiteral("workstation-tray"), [](const Shots::Context &ctx) {
    Window w(ctx);
    w.form->StartButton->trigger(); // the observer runs
    Shots::settle();
    MainTray &tray = w.form->tray();
    QSystemTrayIcon *icon = w.form->TrayIcon;
    QList<QPair<QPixmap, QString>> states;
    // The machine's own network cannot be taken down here: the tray is told.
    tray.setWorkstation(false, QDateTime());
    // Three icon and tooltip pairs are captured, each right after the tray is told the state:
    // first with no mute, then two with the mute's end time.
    states << qMakePair(icon->icon().pixmap(32, 32), icon->toolTip());
    // Mutes for one hour from now; the same end time is passed to the tray.
    w.session->muteUntil(QDateTime::currentDateTime().addSecs(3600));
    tray.setWorkstation(true, w.session->mutedUntil());
    states << qMakePair(icon->icon().pixmap(32, 32), icon->toolTip());
    tray.setWorkstation(false, w.session->mutedUntil());
    states << qMakePair(icon->icon().pixmap(32, 32), icon->toolTip());
    QMenu *menu = icon->contextMenu();
    // The mute submenu is found by its object name; if it is missing, only the tray menu is drawn.
    QMenu *mute = menu->findChild<QMenu *>(QStringLiteral("MuteMenu"));
    QList<QImage> menus{menuImage(menu)};
    if (mute)
        menus << menuImage(mute);
    drawStates(QDir(ctx.outDir).filePath(QStringLiteral("workstation-tray.png")), states, menus);
    // The window itself while muted: the status bar's label.
    Shots::save(ctx, w.form.get(), QStringLiteral("workstation-muted-window"));
});

const Shots::Register paused(QStringLiteral("workstation-paused"), [](const Shots::Context &ctx) {
    Window w(ctx);
    // Row 1 is paused for four hours before the observer starts.
    w.session->pauseObject(1, QDateTime::currentDateTime().addSecs(4 * 3600));
    w.form->StartButton->trigger();
    Shots::settle();
    // Wide enough for the whole "paused until HH:MM".
    w.form->ItemsListView->setColumnWidth(1, 150);
    Shots::save(ctx, w.form.get(), QStringLiteral("workstation-paused-row"));
    // The list's context menu of a row that is not paused, and of the paused
    // one.
    QMenu pause;
    // Row 0 is not paused, so its menu offers pausing; row 1 is paused, so its menu offers to
    // resume.
    MuteMenu::addPauseEntries(&pause, *w.session, 0, w.form.get());
    QMenu resume;
    MuteMenu::addPauseEntries(&resume, *w.session, 1, w.form.get());
    QMenu *sub = pause.findChild<QMenu *>(QStringLiteral("PauseMenu"));
    QList<QImage> menus{menuImage(&pause)};
    if (sub)
        menus << menuImage(sub);
    menus << menuImage(&resume);
    // With no states the menus are drawn right at the top, at y 20.
    drawStates(QDir(ctx.outDir).filePath(QStringLiteral("workstation-pause-menu.png")), {}, menus);
});

const Shots::Register mutedDeliveries(QStringLiteral("workstation-deliveries-muted"), [](const Shots::Context &ctx) {
    AlertDeliveries store;
    // Each entry is stamped minutesAgo before now, so the list shows recent and older deliveries.
    auto add = [&store](int minutesAgo, const QString &object, bool alive, DeliveryChannel channel,
                        const QString &target, AlertDelivery::State state, const QString &reason = QString()) {
        AlertDelivery d;
        d.time = QDateTime::currentDateTime().addSecs(-60 * minutesAgo);
        d.object = object;
        d.alive = alive;
        d.channel = channel;
        d.target = target;
        d.state = state;
        d.reason = reason;
        store.record(d);
    };
    using S = AlertDelivery;
    const QString ops = QStringLiteral("ops@example.org");
    add(90, QStringLiteral("db.example.org"), false, DeliveryChannel::Mail, ops, S::Sent);
    add(40, QStringLiteral("db.example.org"), false, DeliveryChannel::Notification, QStringLiteral("Dead"), S::Muted);
    add(40, QStringLiteral("db.example.org"), false, DeliveryChannel::Mail, ops, S::Muted);
    add(33, QStringLiteral("backup disk /srv"), false, DeliveryChannel::Program,
        QStringLiteral("/opt/scripts/page-oncall"), S::Muted);
    add(21, QStringLiteral("db.example.org"), true, DeliveryChannel::Notification, QStringLiteral("Alive"), S::Muted);
    add(21, QStringLiteral("db.example.org"), true, DeliveryChannel::Mail, ops, S::Muted);
    add(8, QStringLiteral("/srv/backup"), false, DeliveryChannel::Mail, ops, S::Held,
        QStringLiteral("this workstation is offline"));
    add(1, QStringLiteral("db.example.org, backup disk /srv"), true, DeliveryChannel::Mail, ops, S::Sent);
    // The form gets no parent, so it is saved as a window of its own.
    TAlertDeliveriesForm form(store, nullptr);
    Shots::save(ctx, &form, QStringLiteral("workstation-deliveries-muted"));
});

} // namespace
