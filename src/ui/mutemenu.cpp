/*
 * Builds the menus that mute alerts or pause one object, and ties them to a session. addChoices
 * gives both menus the same four entries. Each entry turns its choice into an end time, from after
 * or from the chooseUntil dialog, and hands it to a callback. createMuteMenu and the status label
 * follow the session's muteChanged signal to stay current, and install puts the menus, the label
 * and the context menu on a main window. Pause actions find their object again by id when chosen,
 * since rows can move while a menu is open.
 */
#include "mutemenu.h"

#include "alerts/alertmute.h"
#include "app/session.h"
#include "core/engine.h"

#include <QAbstractItemView>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QVBoxLayout>

#include <functional>

namespace MuteMenu {

namespace {

struct Choice {
    const char *caption;
    // A positive count is a fixed period from now; 0 asks for the end time in a dialog.
    int minutes; // 0: a chosen time
};
constexpr Choice Choices[] = {{"15 minutes", 15}, {"1 hour", 60}, {"4 hours", 240}, {"Until...", 0}};

// Adds the four choices; `apply` gets the end of the period.
void addChoices(QMenu *menu, QWidget *dialogParent, const QString &dialogTitle,
                const std::function<void(const QDateTime &)> &apply)
{
    for (const Choice &c : Choices) {
        const int minutes = c.minutes;
        // The lambda copies minutes, the dialog parent, the title and apply, so it stays valid
        // after this function returns; the menu as context object ends the connection along with
        // it.
        menu->addAction(QString::fromLatin1(c.caption), menu, [=] {
            QDateTime until;
            // A cancelled dialog, or a time no longer in the future, applies nothing.
            if (minutes > 0)
                until = after(QDateTime::currentDateTime(), minutes);
            else if (!chooseUntil(dialogParent, dialogTitle, &until))
                return;
            apply(until);
        });
    }
}

} // namespace

QDateTime after(const QDateTime &now, int minutes)
{
    // The count is widened to 64 bits before multiplying, so a large minutes value cannot overflow
    // int; 240 minutes gives 14,400 seconds.
    return now.addSecs(qint64(minutes) * 60);
}

bool chooseUntil(QWidget *parent, const QString &title, QDateTime *until)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(title);
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("Until:"), &dialog));
    auto *edit = new QDateTimeEdit(after(QDateTime::currentDateTime(), 60), &dialog);
    edit->setObjectName(QStringLiteral("UntilEdit"));
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy HH:mm"));
    edit->setMinimumDateTime(QDateTime::currentDateTime());
    layout->addWidget(edit);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *until = edit->dateTime();
    // An accepted time that is no longer later than now counts as no choice, as when the chosen
    // minute passed while the dialog stayed open.
    return *until > QDateTime::currentDateTime();
}

QMenu *createMuteMenu(Session &session, QWidget *parent)
{
    auto *menu = new QMenu(QStringLiteral("&Mute alerts"), parent);
    menu->setObjectName(QStringLiteral("MuteMenu"));
    addChoices(menu, parent, QStringLiteral("Mute alerts"),
               [&session](const QDateTime &until) { session.muteUntil(until); });
    menu->addSeparator();
    QAction *unmute = menu->addAction(QStringLiteral("&Unmute"), menu, [&session] { session.unmute(); });
    unmute->setObjectName(QStringLiteral("UnmuteAction"));
    // Unmute is enabled, and shows the end of the mute, only while that end is valid; the menu's
    // title marks the muted state too.
    auto follow = [menu, unmute](const QDateTime &until) {
        unmute->setEnabled(until.isValid());
        unmute->setText(until.isValid() ? QStringLiteral("&Unmute (%1)")
                                              .arg(AlertMute::mutedText(until, QDateTime::currentDateTime()))
                                        : QStringLiteral("&Unmute"));
        menu->setTitle(until.isValid() ? QStringLiteral("&Mute alerts (muted)") : QStringLiteral("&Mute alerts"));
    };
    QObject::connect(&session, &Session::muteChanged, menu, follow);
    follow(session.mutedUntil());
    return menu;
}

void addPauseEntries(QMenu *menu, Session &session, int row, QWidget *dialogParent)
{
    const ObserverObject *object = session.engine().object(row);
    if (!object)
        return;
    const quint64 id = object->id;
    // The row may move or go while the menu or the dialog is open: the
    // object is found again by its identity.
    auto rowOf = [&session, id]() -> int {
        MonitorEngine &engine = session.engine();
        for (int i = 0, n = engine.count(); i < n; ++i)
            if (const ObserverObject *o = engine.object(i); o && o->id == id)
                return i;
        // -1 when no row holds the object any more; the action then does nothing.
        return -1;
    };
    // Whether the object is paused is read once, when the menu is built, so the menu offers either
    // Resume or the Pause submenu, never both.
    if (session.engine().isPaused(row)) {
        menu->addAction(QStringLiteral("&Resume"), menu, [&session, rowOf] {
            if (const int r = rowOf(); r >= 0)
                session.resumeObject(r);
        });
        return;
    }
    QMenu *pause = menu->addMenu(QStringLiteral("&Pause for..."));
    pause->setObjectName(QStringLiteral("PauseMenu"));
    addChoices(pause, dialogParent, QStringLiteral("Pause"), [&session, rowOf](const QDateTime &until) {
        if (const int r = rowOf(); r >= 0)
            session.pauseObject(r, until);
    });
}

void install(QMainWindow *window, Session &session, QAbstractItemView *list, QMenu *trayMenu)
{
    QMenu *mute = createMuteMenu(session, window);
    // Every top-level menu captioned exactly "&View" gets the mute menu; without one, the menu
    // exists only as a child of the window.
    for (QAction *a : window->menuBar()->actions())
        if (a->menu() && a->text() == QLatin1String("&View")) {
            a->menu()->addSeparator();
            a->menu()->addMenu(mute);
        }
    if (trayMenu) {
        QMenu *trayMute = createMuteMenu(session, trayMenu);
        const QList<QAction *> actions = trayMenu->actions();
        QAction *before = nullptr;
        // Scans backwards for the last separator; with none, before stays null and the mute menu
        // goes at the end.
        for (auto it = actions.rbegin(); it != actions.rend(); ++it)
            if ((*it)->isSeparator()) {
                before = *it;
                break;
            }
        trayMenu->insertMenu(before, trayMute);
    }

    auto *label = new QLabel(window->statusBar());
    label->setObjectName(QStringLiteral("MutePanel"));
    label->setStyleSheet(QStringLiteral("QLabel { color: #7a4a00; font-weight: bold; }"));
    window->statusBar()->addPermanentWidget(label);
    auto follow = [label](const QDateTime &until) {
        label->setText(until.isValid() ? AlertMute::mutedText(until, QDateTime::currentDateTime()) : QString());
        label->setVisible(until.isValid());
    };
    QObject::connect(&session, &Session::muteChanged, label, follow);
    follow(session.mutedUntil());

    // A list that already uses custom context menus is left alone, so its handler is not joined by
    // a second one.
    if (list && list->contextMenuPolicy() != Qt::CustomContextMenu) {
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(list, &QWidget::customContextMenuRequested, list, [list, &session, window](const QPoint &at) {
            // A click outside any row shows no menu.
            const QModelIndex index = list->indexAt(at);
            if (!index.isValid())
                return;
            QMenu menu(list);
            // An empty menu, for a row with no object, is not shown.
            addPauseEntries(&menu, session, index.row(), window);
            if (!menu.isEmpty())
                menu.exec(list->viewport()->mapToGlobal(at));
        });
    }
}

} // namespace MuteMenu
