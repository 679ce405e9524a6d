/*
 * Draws the tray icon from the observer's state and keeps its picture, tooltip and menu text
 * current. It also hides the watched window into the tray on minimise and brings it back. The set
 * methods store their part of the state and redraw the icon only when something it shows changes,
 * while toolTip rebuilds the whole tooltip each time. follow connects those setters to the
 * session's signals and calls each once, so the icon starts from the current state. Hiding starts
 * in the event filter, which sees the minimise and defers hideWindow; restoreWindow and showWindow
 * bring the window back, and m_inTray tells which path applies.
 */
#include "maintray.h"

#include "core/engine.h"
#include "observerlistmodel.h"
#include "sentrovaicons.h"

#include "alerts/alertmute.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <QWindowStateChangeEvent>

namespace
{

// The program's icon with a round badge in its lower right corner, and a
// warning mark (an amber triangle) in its upper left one.
QIcon stateIcon(MainTray::State state, bool warning, bool offline = false, bool muted = false)
{
    QIcon out;
    // Offline takes precedence over any state; ObserverStopped gets the same badge colour as
    // offline.
    const QColor badge = offline                          ? QColor(0x8a, 0x8a, 0x8a)
                         : state == MainTray::AllOk       ? QColor(0x2e, 0x9d, 0x3a)
                         : state == MainTray::SomeFailing ? QColor(0xd3, 0x2f, 0x2f)
                                                          : QColor(0x8a, 0x8a, 0x8a);
    // One pixmap is drawn for each common tray size, all in one QIcon, so the desktop can pick the
    // nearest. If the app icon yields no pixmap, the marks are drawn on a transparent canvas.
    for (int size : {16, 22, 32, 64}) {
        QPixmap pm = SentrovaIcons::appIcon().pixmap(size, size);
        if (pm.isNull()) {
            pm = QPixmap(size, size);
            pm.fill(Qt::transparent);
        }
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        // The badge is 0.55 of the side, in the lower right corner with half a pixel of margin: at
        // size 16 it is a circle of 8.8 spanning 6.7 to 15.5.
        const double d = size * 0.55;
        const QRectF dot(size - d - 0.5, size - d - 0.5, d, d);
        p.setPen(QPen(Qt::white, qMax(1.0, size / 16.0)));
        p.setBrush(badge);
        p.drawEllipse(dot);
        if (offline) {
            // A white cross on the grey badge: no network.
            const double m = d * 0.3;
            p.setPen(QPen(Qt::white, qMax(1.5, size / 10.0), Qt::SolidLine, Qt::RoundCap));
            p.drawLine(dot.topLeft() + QPointF(m, m), dot.bottomRight() - QPointF(m, m));
            p.drawLine(dot.topRight() + QPointF(-m, m), dot.bottomLeft() + QPointF(m, -m));
        }
        if (muted) {
            // A dark disc with a slash in the upper right corner: alerts off.
            const double m = size * 0.45;
            const QRectF mark(size - m - 0.5, 0.5, m, m);
            p.setPen(QPen(Qt::white, qMax(1.0, size / 24.0)));
            p.setBrush(QColor(0x30, 0x30, 0x50));
            p.drawEllipse(mark);
            p.setPen(QPen(Qt::white, qMax(1.0, size / 14.0), Qt::SolidLine, Qt::RoundCap));
            p.drawLine(mark.topLeft() + QPointF(m * 0.25, m * 0.25), mark.bottomRight() - QPointF(m * 0.25, m * 0.25));
        }
        if (warning) {
            // An upright triangle of base w and height w·0.87, the ratio of an equilateral one. At
            // size 32, w is 19.2 and the corners are (9.6, 0.5), (19.2, 16.7) and (0.5, 16.7).
            const double w = size * 0.6;
            const QPointF corners[] = {{w / 2, 0.5}, {w, w * 0.87}, {0.5, w * 0.87}};
            p.setPen(QPen(Qt::black, qMax(1.0, size / 32.0)));
            p.setBrush(QColor(0xff, 0xb3, 0x00));
            p.drawPolygon(corners, 3);
            QFont font = p.font();
            font.setBold(true);
            // At size 16, w is 9.6 and 0.6·w truncates to 5, so the floor of 6 pixels applies.
            font.setPixelSize(qMax(6, int(w * 0.6)));
            p.setFont(font);
            p.drawText(QRectF(0, w * 0.2, w, w * 0.67), Qt::AlignCenter, QStringLiteral("!"));
        }
        p.end();
        out.addPixmap(pm);
    }
    return out;
}

} // namespace

MainTray::MainTray(QAction *startAction, QAction *exitAction, QWidget *window) : QObject(window), m_window(window)
{
    m_available = QSystemTrayIcon::isSystemTrayAvailable();
    // The icon starts as a stopped observer with no marks and stays hidden until hideWindow shows
    // it.
    m_icon = new QSystemTrayIcon(stateIcon(ObserverStopped, false), this);
    m_icon->setToolTip(QStringLiteral("Velmora Sentrova"));
    // The menu is a child of the window, so the window's lifetime decides the menu's.
    auto *menu = new QMenu(window);
    menu->setObjectName(QStringLiteral("TrayMenu"));
    m_showAction = menu->addAction(QStringLiteral("&Show"), this, &MainTray::showWindow);
    // The same command as the toolbar's: it switches the check mark and
    // starts or stops the observer.
    m_startAction = menu->addAction(QStringLiteral("&Start observer"), startAction, &QAction::trigger);
    menu->addSeparator();
    menu->addAction(exitAction);
    m_icon->setContextMenu(menu);
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a click or a double click emits clicked; any other activation reason is left to the
        // context menu or ignored.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            emit clicked();
    });
    window->installEventFilter(this);
}

bool MainTray::eventFilter(QObject *watched, QEvent *e)
{
    // Each condition must hold: the watched window, a change into the minimised state, watching
    // on, not already in the tray, the option on, and a tray available.
    if (watched == m_window && e->type() == QEvent::WindowStateChange && m_watching && !m_inTray &&
        (m_window->windowState() & Qt::WindowMinimized) && m_minimizeToTray && m_available) {
        // Keeps the state from before minimising, without the minimised bit, so a window that was
        // maximised comes back maximised.
        m_stateBefore = static_cast<QWindowStateChangeEvent *>(e)->oldState() & ~Qt::WindowMinimized;
        // Hidden once the state change has been handled.
        QTimer::singleShot(0, this, &MainTray::hideWindow);
    }
    return QObject::eventFilter(watched, e);
}

void MainTray::hideWindow()
{
    // Checked again because the window may have been restored, or watching stopped, between the
    // event and this deferred call.
    if (!(m_window->windowState() & Qt::WindowMinimized) || !m_watching)
        return;
    m_inTray = true;
    m_icon->show();
    m_window->hide();
}

void MainTray::restoreWindow()
{
    if (!m_inTray)
        return;
    m_inTray = false;
    m_icon->hide();
    // The old state is set before show, so the window reappears in it rather than minimised.
    m_window->setWindowState(m_stateBefore);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void MainTray::showWindow()
{
    if (m_inTray) {
        restoreWindow();
        return;
    }
    // Outside the tray only the minimised bit is cleared; maximised or full-screen stay as they
    // were.
    if (m_window->isMinimized())
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

QString MainTray::toolTip() const
{
    QString tip = QStringLiteral("%1 OK, %2 failing").arg(m_counts.ok).arg(m_counts.failing);
    if (!m_counts.started)
        tip.prepend(QStringLiteral("Observer stopped\n"));
    // A name longer than 60 characters becomes its first 59 plus an ellipsis, so each line is at
    // most 60 characters.
    for (const QString &name : m_failing)
        tip += QStringLiteral("\n  ") + (name.size() > 60 ? name.left(59) + QChar(0x2026) : name);
    // With 8 failing and 5 names kept, this adds "and 3 more".
    if (m_failingTotal > m_failing.size())
        tip += QStringLiteral("\n  and %1 more").arg(m_failingTotal - m_failing.size());
    if (!m_online)
        tip += QStringLiteral("\noffline");
    if (m_mutedUntil.isValid())
        tip += QLatin1Char('\n') + AlertMute::mutedText(m_mutedUntil, QDateTime::currentDateTime());
    for (const QString &line : m_problems)
        tip += QLatin1Char('\n') + line;
    return tip;
}

void MainTray::setCounts(const Session::Counts &counts)
{
    m_counts = counts;
    // A stopped observer shows as stopped even with failures; otherwise a single failure is enough
    // for SomeFailing.
    const State state = !counts.started ? ObserverStopped : counts.failing > 0 ? SomeFailing : AllOk;
    // The icon is redrawn only when the state changes, since stateIcon paints four pixmaps; the
    // tooltip and the menu text are set on every call.
    if (state != m_state) {
        m_state = state;
        updateIcon();
    }
    m_icon->setToolTip(toolTip());
    m_startAction->setText(counts.started ? QStringLiteral("&Stop observer") : QStringLiteral("&Start observer"));
}

void MainTray::setFailing(const QStringList &names, int total)
{
    if (names == m_failing && total == m_failingTotal)
        return;
    m_failing = names;
    m_failingTotal = total;
    m_icon->setToolTip(toolTip());
}

void MainTray::setProblems(const QStringList &problems)
{
    if (problems == m_problems)
        return;
    const bool warningBefore = hasWarning();
    m_problems = problems;
    // Only a change between no problems and some problems changes the warning mark, so only that
    // redraws the icon.
    if (hasWarning() != warningBefore)
        updateIcon();
    m_icon->setToolTip(toolTip());
}

void MainTray::updateIcon()
{
    m_icon->setIcon(stateIcon(m_state, hasWarning(), !m_online, m_mutedUntil.isValid()));
}

void MainTray::setWorkstation(bool online, const QDateTime &mutedUntil)
{
    if (online == m_online && mutedUntil == m_mutedUntil)
        return;
    m_online = online;
    m_mutedUntil = mutedUntil;
    updateIcon();
    m_icon->setToolTip(toolTip());
}

void MainTray::follow(Session &session)
{
    // The counts come a few times a second at most; the failing names with
    // them (the first few, in the list's order).
    auto failing = [this, &session] {
        QStringList names;
        int total = 0;
        const MonitorEngine &engine = session.engine();
        // Scans every row, counting each problem object and keeping the host texts of the first
        // FailingNamesShown of them, in row order.
        for (int i = 0; i < engine.count(); ++i) {
            if (!ObserverListModel::isProblem(*engine.object(i)))
                continue;
            if (++total <= FailingNamesShown)
                names << ObserverListModel::hostText(*engine.object(i));
        }
        setFailing(names, total);
    };
    // session is captured by reference in these lambdas, so it must outlive this object;
    // destroying this object ends the connections.
    connect(&session, &Session::countsChanged, this, [this, &session, failing] {
        setCounts(session.counts());
        failing();
    });
    connect(&session, &Session::problemsChanged, this, [this, &session] { setProblems(session.problems()); });
    auto workstation = [this, &session] { setWorkstation(session.isOnline(), session.mutedUntil()); };
    connect(&session, &Session::onlineChanged, this, workstation);
    connect(&session, &Session::muteChanged, this, workstation);
    // Called once now so the icon and tooltip show the session's current state before any signal
    // arrives.
    setCounts(session.counts());
    failing();
    setProblems(session.problems());
    workstation();
}
