#include "maintray.h"

#include "sentrovaicons.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <QWindowStateChangeEvent>

namespace
{

// The program's icon with a round badge in its lower right corner.
QIcon stateIcon(MainTray::State state)
{
    QIcon out;
    const QColor badge = state == MainTray::AllOk         ? QColor(0x2e, 0x9d, 0x3a)
                         : state == MainTray::SomeFailing ? QColor(0xd3, 0x2f, 0x2f)
                                                          : QColor(0x8a, 0x8a, 0x8a);
    for (int size : {16, 22, 32, 64}) {
        QPixmap pm = SentrovaIcons::appIcon().pixmap(size, size);
        if (pm.isNull()) {
            pm = QPixmap(size, size);
            pm.fill(Qt::transparent);
        }
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        const double d = size * 0.55;
        const QRectF dot(size - d - 0.5, size - d - 0.5, d, d);
        p.setPen(QPen(Qt::white, qMax(1.0, size / 16.0)));
        p.setBrush(badge);
        p.drawEllipse(dot);
        p.end();
        out.addPixmap(pm);
    }
    return out;
}

} // namespace

MainTray::MainTray(QAction *startAction, QAction *exitAction, QWidget *window) : QObject(window), m_window(window)
{
    m_available = QSystemTrayIcon::isSystemTrayAvailable();
    m_icon = new QSystemTrayIcon(stateIcon(ObserverStopped), this);
    m_icon->setToolTip(QStringLiteral("Velmora Sentrova"));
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
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            emit clicked();
    });
    window->installEventFilter(this);
}

bool MainTray::eventFilter(QObject *watched, QEvent *e)
{
    if (watched == m_window && e->type() == QEvent::WindowStateChange && m_watching && !m_inTray &&
        (m_window->windowState() & Qt::WindowMinimized) && m_minimizeToTray && m_available) {
        m_stateBefore = static_cast<QWindowStateChangeEvent *>(e)->oldState() & ~Qt::WindowMinimized;
        // Hidden once the state change has been handled.
        QTimer::singleShot(0, this, &MainTray::hideWindow);
    }
    return QObject::eventFilter(watched, e);
}

void MainTray::hideWindow()
{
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
    if (m_window->isMinimized())
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

QString MainTray::toolTip() const
{
    const QString counts = QStringLiteral("%1 OK, %2 failing").arg(m_counts.ok).arg(m_counts.failing);
    return m_counts.started ? counts : QStringLiteral("Observer stopped\n") + counts;
}

void MainTray::setCounts(const Session::Counts &counts)
{
    m_counts = counts;
    const State state = !counts.started ? ObserverStopped : counts.failing > 0 ? SomeFailing : AllOk;
    if (state != m_state) {
        m_state = state;
        m_icon->setIcon(stateIcon(state));
    }
    m_icon->setToolTip(toolTip());
    m_startAction->setText(counts.started ? QStringLiteral("&Stop observer") : QStringLiteral("&Start observer"));
}
