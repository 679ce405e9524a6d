#pragma once

#include <QDateTime>

class QAbstractItemView;
class QMainWindow;
class QMenu;
class QWidget;
class Session;

// The mute of alerts and the pause of objects, as menus:
// - "Mute alerts": 15 minutes, 1 hour, 4 hours, "Until..." a chosen time,
//   and "Unmute" (while muted); on the main window's View menu and on the
//   tray's menu;
// - "Pause for..." with the same choices, or "Resume" for a paused object,
//   on the list's context menu;
// - the status bar's mute label ("Muted until 14:30"), shown while muted.
namespace MuteMenu {

// The "Mute alerts" menu of a session, kept up to date with its mute.
QMenu *createMuteMenu(Session &session, QWidget *parent);
// Adds "Pause for..." or "Resume" for the object of the row to a menu (the
// list's context menu). Nothing for a row that holds no object.
void addPauseEntries(QMenu *menu, Session &session, int row, QWidget *dialogParent);
// Everything on a main window: the mute menu on its View menu and the
// tray's menu (before its last separator), the label on its status bar, and
// the list's context menu with the pause entries.
void install(QMainWindow *window, Session &session, QAbstractItemView *list, QMenu *trayMenu);

// Asks for a time in the future (a small dialog with a date and time
// field); false when cancelled.
bool chooseUntil(QWidget *parent, const QString &title, QDateTime *until);
// The end of a pause or mute of `minutes` from `now`.
QDateTime after(const QDateTime &now, int minutes);

} // namespace MuteMenu
