/*
 * Builds the list-related menus and actions that the main window shows, and keeps the view
 * settings behind them. The constructor creates the View actions, the column actions and the
 * recent-projects menu; load() reads the stored ViewSettings into them and applies them to the
 * list, and after that every toggle writes the settings back through save(). Until load() has run,
 * save() writes nothing, so the defaults set at construction never overwrite the stored values.
 * "Why did it fail?" asks the history store for the object's events and fills a details form,
 * created once, from the newest of them.
 */
#include "listmenus.h"

#include "app/session.h"
#include "core/engine.h"
#include "core/projectfile.h"
#include "core/prompt.h"
#include "history/failuredetailsform.h"
#include "history/historystore.h"
#include "observerlist.h"
#include "observerlistmodel.h"

#include <QAction>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QStatusBar>

namespace
{

// The model columns the user may hide. Their order is also the order of columnActions, so load()
// can map an action to its column by its index in that list.
constexpr int kChoosableColumns[] = {ObserverListModel::NameColumn, ObserverListModel::ResponseColumn,
                                     ObserverListModel::TrendColumn};

} // namespace

// Parented to the window, so the menus and actions go when the window goes.
MainListMenus::MainListMenus(Session &session, ObserverListView *list, QWidget *window)
    : QObject(window), m_session(session), m_list(list), m_window(window)
{
    ProblemsFirstAction = new QAction(QStringLiteral("&Problems first"), this);
    ProblemsFirstAction->setObjectName(QStringLiteral("ProblemsFirstAction"));
    ProblemsFirstAction->setStatusTip(QStringLiteral("Show the failing objects at the top of the list"));
    ProblemsFirstAction->setCheckable(true);
    OnlyProblemsAction = new QAction(QStringLiteral("&Only problems"), this);
    OnlyProblemsAction->setObjectName(QStringLiteral("OnlyProblemsAction"));
    OnlyProblemsAction->setStatusTip(QStringLiteral("Show only the failing objects"));
    OnlyProblemsAction->setCheckable(true);
    // Each toggle stores the value, applies it to the list and saves; the save does nothing before
    // load().
    connect(ProblemsFirstAction, &QAction::toggled, this, [this](bool on) {
        m_settings.ProblemsFirst = on;
        m_list->setProblemsFirst(on);
        save();
    });
    connect(OnlyProblemsAction, &QAction::toggled, this, [this](bool on) {
        m_settings.OnlyProblems = on;
        m_list->setOnlyProblems(on);
        save();
    });
    for (int column : kChoosableColumns) {
        // The heading text is both the action's caption and the name stored in HiddenColumns, and
        // load() compares the stored names with the action texts.
        const QString heading = m_list->listModel()->headerData(column, Qt::Horizontal).toString();
        auto *a = new QAction(heading, this);
        a->setObjectName(QStringLiteral("Column%1Action").arg(column));
        a->setCheckable(true);
        a->setChecked(true);
        // Rebuilds the whole hidden list from the view's state instead of adding or removing one
        // name, so the stored string always matches what is shown.
        connect(a, &QAction::toggled, this, [this, column](bool on) {
            m_list->setColumnHidden(column, !on);
            QStringList hidden;
            for (int c : kChoosableColumns) {
                if (!m_list->isColumnChosen(c))
                    hidden << m_list->listModel()->headerData(c, Qt::Horizontal).toString();
            }
            // Comma-joined headings; an empty string means every column is shown.
            m_settings.HiddenColumns = hidden.join(QLatin1Char(','));
            save();
        });
        columnActions << a;
    }
    WhyFailedAction = new QAction(QStringLiteral("&Why did it fail?"), this);
    WhyFailedAction->setObjectName(QStringLiteral("WhyFailedAction"));
    WhyFailedAction->setStatusTip(QStringLiteral("Show what the test saw when the object last failed"));
    // Uses the row selected at the moment the action fires, not the position given to
    // buildContextMenu.
    connect(WhyFailedAction, &QAction::triggered, this, [this] { whyDidItFail(m_list->selectedRow()); });

    // Parented to the window rather than to this object; it is filled from the default settings
    // here and refilled in load().
    m_recent = new QMenu(QStringLiteral("&Recent projects"), window);
    m_recent->setObjectName(QStringLiteral("RecentProjectsMenu"));
    rebuildRecent();
    // Every project opened or saved under a name joins the list.
    connect(&m_session.project(), &ProjectController::fileNameChanged, this, &MainListMenus::addRecent);
}

void MainListMenus::addViewEntries(QMenu *view)
{
    view->addSeparator();
    view->addAction(ProblemsFirstAction);
    view->addAction(OnlyProblemsAction);
    QMenu *columns = view->addMenu(QStringLiteral("&Columns"));
    columns->setObjectName(QStringLiteral("ColumnsMenu"));
    columns->addActions(columnActions);
}

void MainListMenus::buildContextMenu(QMenu *menu, int position, const QList<QAction *> &objectCommands)
{
    menu->addActions(objectCommands);
    menu->addSeparator();
    menu->addAction(WhyFailedAction);
    const ObserverObject *o = m_session.engine().object(position);
    // Disabled when the engine has no object at the position or the session has no history store,
    // which are the same cases in which whyDidItFail returns early.
    WhyFailedAction->setEnabled(o && m_session.history());
}

void MainListMenus::whyDidItFail(int position)
{
    const ObserverObject *o = m_session.engine().object(position);
    HistoryStore *history = m_session.history();
    if (!o || !history)
        return;
    // Made once and reused; m_details is a QPointer, so it turns null if the form is deleted and
    // the next call makes a new one.
    if (!m_details)
        m_details = new TFailureDetailsForm(m_window);
    const QString name = ObserverListModel::hostText(*o);
    const QString method = o->method;
    // The read covers times from 0 up to a minute past the engine's current time.
    const qint64 now = m_session.engine().now().toSecsSinceEpoch();
    // Read on the store's thread; the window shows what it finds.
    history->readEvents(o->record.Identity, 0, now + 60, m_details,
                        [this, name, method](const std::vector<History::StoredEvent> &events) {
                            // The form may have been deleted while the store was reading.
                            if (!m_details)
                                return;
                            if (events.empty()) {
                                m_details->setEvent(name, method, QDateTime(), QString(),
                                                    QStringLiteral("No failure of this object has been kept."),
                                                    QString());
                            } else {
                                // Picks the event with the greatest time; with >= a later entry
                                // wins a tie. For example, times 50, 90, 90 give the third event.
                                const History::StoredEvent *last = &events.front();
                                for (const History::StoredEvent &e : events) {
                                    if (e.time >= last->time)
                                        last = &e;
                                }
                                m_details->setEvent(name, method, QDateTime::fromSecsSinceEpoch(last->time),
                                                    last->status, last->cause, last->details);
                            }
                            m_details->show();
                            m_details->raise();
                            m_details->activateWindow();
                        });
}

void MainListMenus::load()
{
    m_settings = LoadViewSettings(m_session.optionsLocation());
    const QStringList hidden = m_settings.HiddenColumns.split(QLatin1Char(','), Qt::SkipEmptyParts);
    // The actions follow the stored values without writing them back.
    for (QAction *a : columnActions) {
        // Blocked so that setting the check state does not run the toggled handler, which would
        // save and rebuild HiddenColumns during the read.
        const QSignalBlocker block(a);
        a->setChecked(!hidden.contains(a->text()));
        // Applied directly, because the blocked signal no longer does it.
        m_list->setColumnHidden(kChoosableColumns[columnActions.indexOf(a)], !a->isChecked());
    }
    {
        const QSignalBlocker a(ProblemsFirstAction), b(OnlyProblemsAction);
        ProblemsFirstAction->setChecked(m_settings.ProblemsFirst);
        OnlyProblemsAction->setChecked(m_settings.OnlyProblems);
    }
    m_list->setProblemsFirst(m_settings.ProblemsFirst);
    m_list->setOnlyProblems(m_settings.OnlyProblems);
    // From here on save() writes.
    m_loaded = true;
    // The recent list now comes from the stored settings.
    rebuildRecent();
}

void MainListMenus::setToolbar(const QString &names)
{
    m_settings.Toolbar = names;
    save();
}

void MainListMenus::addRecent(const QString &path)
{
    if (path.isEmpty())
        return;
    // Stored as an absolute path, so a file reached through different relative paths appears only
    // once.
    const QString full = QFileInfo(path).absoluteFilePath();
    // Removing first and then prepending moves an entry that is already listed to the top. For
    // example, [a, b, c] with b opened becomes [b, a, c]; the tail is then cut to RecentMax
    // entries.
    m_settings.RecentProjects.removeAll(full);
    m_settings.RecentProjects.prepend(full);
    while (m_settings.RecentProjects.size() > ViewSettings::RecentMax)
        m_settings.RecentProjects.removeLast();
    rebuildRecent();
    save();
}

void MainListMenus::rebuildRecent()
{
    m_recent->clear();
    int n = 0;
    for (const QString &path : m_settings.RecentProjects) {
        ++n;
        // The file's name, shortened; the whole path as its hint.
        const QString name = QFileInfo(path).fileName();
        // Names longer than 60 characters keep their first 28 and last 28 characters with one
        // character between them, 57 in all.
        QString shown = name.size() > 60 ? name.left(28) + QChar(0x2026) + name.right(28) : name;
        // A single & in a file name would otherwise become a mnemonic marker.
        shown.replace(QLatin1Char('&'), QLatin1String("&&"));
        // The number prefix gives the entries mnemonics 1, 2, 3, and so on.
        QAction *a = m_recent->addAction(QStringLiteral("&%1 %2").arg(n).arg(shown));
        a->setStatusTip(path);
        a->setToolTip(path);
        connect(a, &QAction::triggered, this, [this, path] {
            // Open's own messages tell of a file gone; it then leaves the list.
            if (!m_session.openFile(path) && !QFileInfo::exists(path)) {
                m_settings.RecentProjects.removeAll(path);
                rebuildRecent();
                save();
            }
        });
    }
    // An empty list leaves the menu disabled.
    m_recent->setEnabled(n > 0);
}

void MainListMenus::save()
{
    // Nothing is written before the stored values were read, so that a
    // default at start never replaces them.
    if (!m_loaded)
        return;
    QString problem;
    // SaveViewSettings returns true on success; otherwise it fills problem.
    if (SaveViewSettings(m_settings, m_session.optionsLocation(), &problem))
        return;
    // The failure is shown in the status bar for 15 seconds, and only when the owner is a
    // QMainWindow; otherwise nothing is shown.
    if (auto *main = qobject_cast<QMainWindow *>(m_window))
        main->statusBar()->showMessage(problem, 15000);
}
