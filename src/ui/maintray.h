#pragma once

#include "app/session.h"

#include <QObject>

class QAction;
class QSystemTrayIcon;
class QWidget;

// The main window's tray icon, and the window's way into the tray and back.
//
// While minimising is meant to go to the tray (the "Minimize To Tray"
// option, on a desktop that shows tray icons), a minimised window and its
// taskbar button are hidden and the icon is shown; a click on the icon (or
// the menu's Show) brings the window back as it was, in front.
//
// The icon's picture and tooltip follow the whole state: every tested object
// OK (a green badge), some failing (red), or the observer stopped (grey); the
// tooltip counts the rows ("12 OK, 2 failing", with "Observer stopped" first
// while it is) and names the first five failing objects below, one a line
// ("and 3 more" after them). While something of the program itself fails (a store that
// cannot be written, alert deliveries that fail) the icon carries a warning
// mark and the tooltip a line for each. While the workstation is offline the
// badge is grey with a cross and the tooltip says "offline"; while alerts
// are muted a dark mark stands in the upper right corner and the tooltip
// says until when. Its menu offers Show, Start or Stop
// observer (the window's own Start observer command) and Exit.
class MainTray : public QObject
{
    Q_OBJECT
public:
    enum State { AllOk, SomeFailing, ObserverStopped };

    // startAction and exitAction are the window's; the menu uses them.
    MainTray(QAction *startAction, QAction *exitAction, QWidget *window);

    QSystemTrayIcon *icon() const { return m_icon; }
    QAction *showAction() const { return m_showAction; }
    QAction *startAction() const { return m_startAction; }

    State state() const { return m_state; }
    QString toolTip() const;
    void setCounts(const Session::Counts &counts);
    // The first failing objects' names, in the list's order, and how many
    // fail in all.
    void setFailing(const QStringList &names, int total);
    static constexpr int FailingNamesShown = 5;
    // What fails now, one line each; none: no warning mark.
    void setProblems(const QStringList &problems);
    bool hasWarning() const { return !m_problems.isEmpty(); }
    // The workstation's connectivity and the end of a mute (invalid: none).
    void setWorkstation(bool online, const QDateTime &mutedUntil);
    // Follows the session's counts and problems from now on.
    void follow(Session &session);

    // Whether the desktop shows tray icons (without, minimising never hides
    // the window), whether minimising goes to the tray (the option), and
    // whether the window is watched at all (from its first showing until it
    // closes).
    void setAvailable(bool available) { m_available = available; }
    void setMinimizeToTray(bool on) { m_minimizeToTray = on; }
    bool minimizeToTray() const { return m_minimizeToTray; }
    void setWatching(bool on) { m_watching = on; }
    bool isInTray() const { return m_inTray; }

    // The window out of the tray, in its state from before, in front.
    void restoreWindow();
    // The menu's Show: out of the tray, or out of the minimised state.
    void showWindow();

signals:
    // A click on the icon.
    void clicked();

protected:
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    void hideWindow();
    void updateIcon();

    QWidget *m_window;
    QSystemTrayIcon *m_icon;
    QAction *m_showAction;
    QAction *m_startAction;
    State m_state = ObserverStopped;
    Session::Counts m_counts;
    QStringList m_problems;
    QStringList m_failing;
    int m_failingTotal = 0;
    bool m_online = true;
    QDateTime m_mutedUntil;
    bool m_available = false;
    bool m_minimizeToTray = false;
    bool m_watching = false;
    bool m_inTray = false;
    Qt::WindowStates m_stateBefore = Qt::WindowNoState;
};
