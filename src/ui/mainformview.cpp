// The main window's view of its list: the list's menus, the stored view
// settings (toolbar, columns, filters, recent projects), the title and the
// printout of the list as shown.

#include "mainform.h"

#include "app/session.h"
#include "core/engine.h"
#include "core/projectfile.h"
#include "listmenus.h"
#include "listprinter.h"
#include "observerlist.h"
#include "observerlistmodel.h"
#include "settings/programoptions.h"
#include "trendcache.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QToolBar>

namespace
{

// The longest project name a title shows whole; a longer one is shortened
// in its middle.
constexpr int kTitleNameMax = 60;

} // namespace

void TMainForm::createListMenus()
{
    ListMenus = new MainListMenus(m_session, ItemsListView, this);
    ListMenus->addViewEntries(ViewMenu);
    FileMenu->insertMenu(ExitAction, ListMenus->recentMenu());
    FileMenu->insertSeparator(ExitAction);
    connect(ItemsListView, &ObserverListView::contextMenuWanted, this, &TMainForm::showListMenu);
}

void TMainForm::showListMenu(int row, const QPoint &global)
{
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("ListMenu"));
    ListMenus->buildContextMenu(&menu, row,
                                {EditObjectAction, DeleteObjectAction, RefreshSelectedAction, AddObjectAction});
    if (listMenuHook)
        listMenuHook(&menu, row);
    if (listMenuExec)
        listMenuExec(menu);
    else
        menu.exec(global);
}

void TMainForm::restoreView()
{
    ItemsListView->listModel()->setScheduleGate(&m_session.scheduleGate());
    ItemsListView->trends()->setHistory(m_session.history());
    ListMenus->load();
    const QString toolbar = ListMenus->settings().Toolbar;
    if (!toolbar.isEmpty()) {
        QList<QAction *> layout;
        for (const QString &name : toolbar.split(QLatin1Char(','))) {
            if (name == QLatin1String("|")) {
                layout << nullptr;
                continue;
            }
            for (QAction *a : m_allActions) {
                if (a->objectName() == name)
                    layout << a;
            }
        }
        setToolbarLayout(layout);
    }
}

QString TMainForm::toolbarNames() const
{
    QStringList names;
    for (QAction *a : toolbarLayout())
        names << (a ? a->objectName() : QStringLiteral("|"));
    return names.join(QLatin1Char(','));
}

void TMainForm::saveToolbar()
{
    const QString names = toolbarNames();
    QStringList defaults;
    for (QAction *a : m_defaultToolbar)
        defaults << (a ? a->objectName() : QStringLiteral("|"));
    // The default toolbar is not stored at all.
    ListMenus->setToolbar(names == defaults.join(QLatin1Char(',')) ? QString() : names);
}

void TMainForm::reopenLastProject()
{
    const QStringList recent = ListMenus->settings().RecentProjects;
    if (m_session.options().ReopenLastProject && !recent.isEmpty() &&
        m_session.project().ProjectFileName.isEmpty() && m_session.engine().count() == 0)
        m_session.openFile(recent.first());
}

void TMainForm::updateTitle()
{
    const ProjectController &project = m_session.project();
    const QString name = project.ProjectFileName;
    if (name.isEmpty()) {
        setWindowModified(false);
        setWindowTitle(QStringLiteral("Velmora Sentrova"));
        HintPanel->setToolTip(QString());
        return;
    }
    // A very long name is shortened in its middle; the whole path is the
    // status bar's tooltip. "[*]" shows as "*" while the project has unsaved
    // changes.
    QString file = QFileInfo(name).fileName();
    if (file.size() > kTitleNameMax)
        file = file.left(kTitleNameMax / 2 - 1) + QChar(0x2026) + file.right(kTitleNameMax / 2 - 1);
    file.replace(QLatin1String("[*]"), QLatin1String("[ *]"));
    setWindowTitle(file + QStringLiteral("[*] - Velmora Sentrova"));
    setWindowModified(project.isModified());
    HintPanel->setToolTip(QDir::toNativeSeparators(name));
}

ListPrinter::Table TMainForm::printTable() const
{
    ListPrinter::Table table;
    const QString name = m_session.project().ProjectFileName;
    table.title = name.isEmpty() ? QStringLiteral("Velmora Sentrova") : QFileInfo(name).fileName();
    const QAbstractItemModel *model = ItemsListView->model();
    const QHeaderView *header = ItemsListView->horizontalHeader();
    // The columns shown, in the order shown; the trend has no text to print.
    for (int visual = 0; visual < header->count(); ++visual) {
        const int c = header->logicalIndex(visual);
        if (header->isSectionHidden(c) || c == ObserverListModel::TrendColumn)
            continue;
        table.columns << c;
        table.headings << (c == ObserverListModel::MethodColumn ? QStringLiteral("Test Metod")
                                                                : model->headerData(c, Qt::Horizontal).toString());
    }
    for (int row = 0; row < model->rowCount(); ++row) {
        QStringList cells;
        for (int c : table.columns)
            cells << model->index(row, c).data().toString();
        table.rows << cells;
    }
    return table;
}
