#pragma once

#include "history/failuredetailsform.h"
#include "settings/programoptions.h"

#include <QObject>
#include <QPointer>

class ObserverListView;
class QAction;
class QMenu;
class QPoint;
class QWidget;
class Session;


// The main window's menus about its list and its recent files, kept apart
// from the window itself:
// - View: "Problems first", "Only problems" and Columns (Name, Response,
//   24 hours), each kept in the options;
// - File > "Recent projects": the last eight projects opened or saved,
//   newest first;
// - the list's context menu (buildContextMenu), with "Why did it fail?",
//   which shows what the probe saw when the object last turned to failing,
//   as the history kept it.
class MainListMenus : public QObject
{
    Q_OBJECT
public:
    MainListMenus(Session &session, ObserverListView *list, QWidget *window);

    // Adds the View menu's list entries.
    void addViewEntries(QMenu *view);
    // The "Recent projects" menu, to be put in the File menu.
    QMenu *recentMenu() const { return m_recent; }
    // The entries of the list's context menu for the object at the position
    // (-1: none): the window's object commands given, then "Why did it
    // fail?". Other entries are added to the same menu after these.
    void buildContextMenu(QMenu *menu, int position, const QList<QAction *> &objectCommands);
    // Shows the stored account of the object's last failure.
    void whyDidItFail(int position);
    TFailureDetailsForm *detailsForm() const { return m_details; }

    // The stored view settings: read once the options are known (after the
    // session started), written on each change.
    void load();
    const ViewSettings &settings() const { return m_settings; }
    void setToolbar(const QString &names);
    // A project opened or saved under that name joins the recent ones.
    void addRecent(const QString &path);

    QAction *ProblemsFirstAction = nullptr;
    QAction *OnlyProblemsAction = nullptr;
    QAction *WhyFailedAction = nullptr;
    QList<QAction *> columnActions; // Name, Response, 24 hours

private:
    void save();
    void applyToList();
    void rebuildRecent();

    Session &m_session;
    ObserverListView *m_list;
    QWidget *m_window;
    QMenu *m_recent;
    ViewSettings m_settings;
    bool m_loaded = false;
    QPointer<TFailureDetailsForm> m_details;
};
