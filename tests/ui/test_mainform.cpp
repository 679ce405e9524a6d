// The main window, driven through its menus, toolbar, shortcuts and tray
// icon, with a scripted prompt and a recording desktop in place of the boxes
// that wait for a click and the calls that leave the program.
#include "sentrovaicons.h"
#include "ui/customizetoolbardialog.h"
#include "ui/listmenus.h"
#include "ui/observerlistmodel.h"
#include "ui/trendcache.h"

#include <limits>
#include "history/failuredetailsform.h"
#include "ui/maintray.h"
#include "ui/mainform.h"
#include "ui/observerlist.h"
#include "ui/newfileform.h"
#include "ui/qtprompt.h"
#include "ui/objectparamsform.h"
#include "widgets/helpform.h"

#include "alerts/alertdeliveriesform.h"
#include "alerts/alertprofile.h"
#include "alerts/alertprofileform.h"
#include "alerts/deliveries.h"
#include "eventlog/availabilityform.h"
#include "eventlog/loganalyserform.h"
#include "schedules/scheduleform.h"
#include "schedules/schedulestore.h"
#include "settings/programoptionform.h"

#include "app/session.h"
#include "core/paths.h"
#include "core/projectfile.h"
#include "eventlog/eventlog.h"
#include "history/historystore.h"
#include "settings/programoptions.h"

#include "../support/hungstore.h"
#include "../support/projectfiles.h"
#include "../support/recordingdesktop.h"
#include "../support/scriptedprompt.h"
#include "../support/testfiles.h"
#include "../support/whenmodal.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStatusTipEvent>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QWindow>

#include <memory>

namespace
{

QString dataLog()
{
    return Paths::dataFile(QStringLiteral("data.log"));
}

QStringList menuLayout(QMenu *menu)
{
    QStringList out;
    for (QAction *a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

// The main window on a session with its seams and its own options file.
struct Fixture {
    QTemporaryDir dir;
    ScriptedPrompt prompt;
    RecordingDesktop desktop;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<Session> session;
    std::unique_ptr<TMainForm> form;

    Fixture()
    {
        settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("options.conf")), QSettings::IniFormat);
        session = std::make_unique<Session>(prompt, desktop);
        OptionsLocation where;
        where.settings = settings.get();
        where.templateFile = dir.filePath(QStringLiteral("email.dat"));
        session->setOptionsLocation(where);
        form = std::make_unique<TMainForm>(*session);
        form->setTrayAvailable(true);
    }
    void option(const char *name, const QString &value)
    {
        settings->setValue(QStringLiteral("Option/") + QLatin1String(name), value);
        settings->sync();
    }
    QString option(const char *name)
    {
        settings->sync();
        return settings->value(QStringLiteral("Option/") + QLatin1String(name)).toString();
    }
    void show()
    {
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()) || form->isVisible());
    }
    QAction *menuAction(const QString &menuTitle, const QString &caption)
    {
        for (QAction *m : form->menuBar()->actions())
            if (m->text() == menuTitle && m->menu())
                for (QAction *a : m->menu()->actions())
                    if (a->text() == caption)
                        return a;
        return nullptr;
    }
    QString path(const QString &name) { return dir.filePath(name); }
    QStringList statuses()
    {
        QStringList out;
        for (int i = 0; i < session->engine().count(); ++i)
            out << session->engine().object(i)->status;
        return out;
    }
    QStringList captions()
    {
        QStringList out;
        for (int i = 0; i < session->engine().count(); ++i)
            out << session->engine().object(i)->caption;
        return out;
    }
};

} // namespace

class TestMainForm : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QFile::remove(dataLog());
        QFile::remove(dataLog() + QStringLiteral(".bak"));
        QFile::remove(Paths::dataFile(QStringLiteral("profile.dat")));
        QFile::remove(Paths::dataFile(QStringLiteral("Schedule.dat")));
        for (const char *name : {"history.db", "history.db-wal", "history.db-shm", "deliveries.log", "mailqueue.json"})
            QFile::remove(Paths::dataFile(QString::fromLatin1(name)));
    }

    void actions_data();
    void actions();
    void menusAndToolbar();
    void hintPanel();
    void listView();
    void listRepaintedAfterABurstOfChanges();
    void trendCountsStopAtTheirLimit();
    void trendKeepsEachHalfHour();
    void statusImages();
    void sortingAndProblemFilters();
    void rowsNeitherOkNorFailing();
    void portBesideHostAndNameColumn();
    void responseAndTrendColumns();
    void whyDidItFailFromTheContextMenu();
    void trayNamesFailingObjects();
    void longProjectNameTitle();
    void recentProjectsAndReopen();

    void saveAsSaveOpenAppend();
    void saveQuestions_data();
    void saveQuestions();
    void openRefusesOtherFiles();

    void startStopLogsTwoLines();
    void shortcutsReachTheWindowFromTheList();
    void deleteAndEditNeedASelection();

    void firstShowingWithoutPlacement();
    void firstShowingWithPlacementAndAutoStart();
    void closingUnmodified();
    void closingModified_data();
    void closingModified();
    void closingMaximizedKeepsNormalGeometry();
    void quitWithoutQuestionsClosesModalBoxes();
    void closingDuringALoadWaitsForIt();
    void cancelledLoadKeepsTheProject();
    void storeWhoseReadNeverEndsStillShowsTheWindow();
    void saveAsWritesAndTheTitleFollows();
    void noBoxAfterASignal_data();
    void noBoxAfterASignal();
    void overwriteQuestionsBoxes();

    void minimizeToTray_data();
    void minimizeToTray();
    void trayTellsTheState();
    void problemsInStatusBarAndTray();
    void cutCellsTooltipDoubleClickAndDisabledRows();

    void printPositions();
    void printContinuesOnNewPages();
    void printWithoutPrinter();
    void printKeepsEveryCellWhole();
    void printShownColumnsAndRows();

    void customizeToolbar();
    void helpHomePageContact();

    void addAndEditWithTheEditorsAsPickers();
    void editorsAndAnalyserFromTheirActions();
    void availabilityFromTheHistory();
    void alertDeliveriesWindowAndLastMail();
    void programOptionsFromTheMainWindow();
};

void TestMainForm::actions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QKeySequence>("shortcut");
    const QKeySequence none;
    QTest::newRow("New") << "NewProjectAction"
                         << "&New project"
                         << "Create new project file" << QKeySequence("Ctrl+N");
    QTest::newRow("Open") << "OpenProjectAction"
                          << "&Open existing"
                          << "Opens an existing project file" << QKeySequence("Ctrl+O");
    QTest::newRow("Save") << "SaveToolButton"
                          << "&Save project"
                          << "Save current project file" << QKeySequence("Ctrl+S");
    QTest::newRow("SaveAs") << "SaveProjectAsAction"
                            << "S&ave as..."
                            << "Save project with new name" << none;
    QTest::newRow("Append") << "AppendAction"
                            << "A&ppend"
                            << "Append from existing project file" << none;
    QTest::newRow("PrinterSetup") << "PrinterSetupAction"
                                  << "P&rinter setup"
                                  << "Printer setup" << none;
    QTest::newRow("Print") << "PrintAction"
                           << "Pr&int"
                           << "Print current project" << QKeySequence("Ctrl+P");
    QTest::newRow("Exit") << "ExitAction"
                          << "&Exit"
                          << "Exit from Velmora Sentrova" << QKeySequence("Alt+F4");
    QTest::newRow("Add") << "AddObjectAction"
                         << "&Add observer object"
                         << "Add Observer object to Sentrova list" << QKeySequence("Ctrl+A");
    QTest::newRow("Edit") << "EditObjectAction"
                          << "&Edit selected object"
                          << "Edit properties of selected observer object" << QKeySequence("Ctrl+E");
    QTest::newRow("Delete") << "DeleteObjectAction"
                            << "&Delete selected"
                            << "Delete selected observer object" << QKeySequence("Ctrl+D");
    QTest::newRow("Start") << "StartButton"
                           << "&Start observer"
                           << "Start observer" << QKeySequence("Ctrl+R");
    QTest::newRow("RefreshSel") << "RefreshSelectedAction"
                                << "&Refresh Selected"
                                << "Refresh Selected" << QKeySequence("Ctrl+U");
    QTest::newRow("RefreshAll") << "RefreshAllAction"
                                << "Re&fresh all"
                                << "Refresh all objects" << none;
    QTest::newRow("Schedule") << "VewSheduleAction"
                              << "&Vew Shedule"
                              << "Vew Shedule" << none;
    QTest::newRow("Alert") << "AlertProfileAction"
                           << "&Alert Profile"
                           << "View Alert Profile" << none;
    QTest::newRow("Log") << "LogAnalyserAction"
                         << "&Log Analyser"
                         << "View Log Analyser" << none;
    QTest::newRow("Availability") << "AvailabilityAction"
                                  << "Availa&bility"
                                  << "View the availability of every object" << none;
    QTest::newRow("Options") << "ProgramOptionAction"
                             << "&Program options"
                             << "Program options" << none;
    QTest::newRow("Customize") << "CustomizeActionBars1"
                               << "&Customize toolbar"
                               << "Customize toolbar buttons" << none;
    QTest::newRow("Help") << "HelpAction"
                          << "&Help"
                          << "" << QKeySequence("F1");
    QTest::newRow("Home") << "HomePageAction"
                          << "H&ome Page"
                          << "Velmora Software Labs Home Page" << none;
    QTest::newRow("Contact") << "ContactAsAction"
                             << "&Contact As"
                             << "Contact As" << none;
    QTest::newRow("About") << "AboutAction"
                           << "About"
                           << "About Velmora Sentrova" << none;
}

void TestMainForm::actions()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QString, hint);
    QFETCH(QKeySequence, shortcut);
    Fixture f;
    // Each action is found by the object name the program has always given
    // it, as a script or an accessibility tool would find it.
    QAction *action = f.form->findChild<QAction *>(name);
    QVERIFY(action);
    QCOMPARE(action->text(), caption);
    QCOMPARE(action->statusTip(), hint);
    QCOMPARE(action->shortcut(), shortcut);
    QVERIFY(!action->icon().isNull());
    QCOMPARE(action->isCheckable(), name == QLatin1String("StartButton"));
    // Only Save follows the project's state; it starts disabled.
    QCOMPARE(action->isEnabled(), name != QLatin1String("SaveToolButton"));
    QCOMPARE(f.form->allActions().count(action), 1);
}

void TestMainForm::menusAndToolbar()
{
    Fixture f;
    QStringList titles;
    QList<QStringList> menus;
    for (QAction *m : f.form->menuBar()->actions()) {
        titles << m->text();
        menus << menuLayout(m->menu());
    }
    QCOMPARE(titles, QStringList({"&File", "&Project", "&View", "&Tools", "&Help"}));
    QCOMPARE(menus.at(0), QStringList({"&New project", "&Open existing", "&Save project", "S&ave as...", "-", "A&ppend",
                                       "-", "P&rinter setup", "Pr&int", "-", "&Recent projects", "-", "&Exit"}));
    QCOMPARE(menus.at(1), QStringList({"&Add observer object", "&Edit selected object", "&Delete selected", "-",
                                       "&Start observer", "-", "&Refresh Selected", "Re&fresh all"}));
    QCOMPARE(menus.at(2),
             QStringList({"&Vew Shedule", "&Alert Profile", "&Log Analyser", "Availa&bility", "Alert &deliveries", "-",
                          "&Problems first", "&Only problems", "&Columns", "-", "&Mute alerts"}));
    QCOMPARE(menus.at(3), QStringList({"&Program options", "&Customize toolbar"}));
    QCOMPARE(menus.at(4), QStringList({"&Help", "-", "H&ome Page", "&Contact As", "-", "About"}));

    TMainForm &w = *f.form;
    const QList<QAction *> expected = {w.NewProjectAction,
                                       w.OpenProjectAction,
                                       w.SaveToolButton,
                                       nullptr,
                                       w.PrintAction,
                                       nullptr,
                                       w.AddObjectAction,
                                       w.EditObjectAction,
                                       w.DeleteObjectAction,
                                       nullptr,
                                       w.StartButton,
                                       w.RefreshSelectedAction,
                                       nullptr,
                                       w.ViewScheduleAction,
                                       w.AlertProfileAction,
                                       w.LogAnalyserAction};
    QCOMPARE(w.toolbarLayout(), expected);
    QCOMPARE(w.ToolBar->toolButtonStyle(), Qt::ToolButtonIconOnly);

    // The menus work with their access keys: Alt+P, then S starts the observer.
    f.show();
    QTest::keyClick(f.form.get(), Qt::Key_P, Qt::AltModifier);
    QTRY_VERIFY(QApplication::activePopupWidget());
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_S);
    QTRY_VERIFY(w.StartButton->isChecked());
    QVERIFY(f.session->engine().isStarted());
}

void TestMainForm::hintPanel()
{
    Fixture f;
    f.show();
    QCOMPARE(f.form->HintPanel->text(), QStringLiteral("Status"));
    QCOMPARE(f.form->HintPanel->width(), 300);
    QCOMPARE(f.form->EmptyPanel->width(), 50);
    QVERIFY(f.form->EmptyPanel->text().isEmpty());

    // The mouse over a toolbar button shows its action's hint.
    QWidget *printButton = f.form->ToolBar->widgetForAction(f.form->PrintAction);
    QVERIFY(printButton);
    QTest::mouseMove(printButton);
    QTRY_COMPARE(f.form->HintPanel->text(), QStringLiteral("Print current project"));
    // A menu item's hint reaches the panel as well; nothing under the mouse clears it.
    f.form->OpenProjectAction->showStatusText(f.form->menuBar());
    QCOMPARE(f.form->HintPanel->text(), QStringLiteral("Opens an existing project file"));
    QStatusTipEvent empty{QString()};
    QApplication::sendEvent(f.form.get(), &empty);
    QCOMPARE(f.form->HintPanel->text(), QString());
    QVERIFY(f.form->EmptyPanel->text().isEmpty());
}

void TestMainForm::listRepaintedAfterABurstOfChanges()
{
    // Rows that change in quick succession (each test lets events run) are
    // painted together; once the changes stop the list must paint again and
    // not stay frozen.
    Fixture f;
    f.show();
    QTableView *view = f.form->ItemsListView;
    for (int i = 0; i < 40; ++i)
        f.session->engine().AppendObject(presentObject(f.path(QStringLiteral("b%1").arg(i))),
                                      QStringLiteral("b%1").arg(i));
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint)
                ++paints;
            return false;
        }
    } counter;
    view->viewport()->installEventFilter(&counter);
    QTRY_VERIFY(view->updatesEnabled() && view->viewport()->updatesEnabled());
    QTRY_VERIFY(counter.paints > 0);
    view->viewport()->removeEventFilter(&counter);
}

void TestMainForm::listView()
{
    Fixture f;
    f.show();
    QTableView *view = f.form->ItemsListView;
    QStringList headers;
    for (int c = 0; c < view->model()->columnCount(); ++c)
        headers << view->model()->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(headers, QStringList({"Host", "Status", "Last Test", "Interval", "Test metod", "Name", "Response",
                                   "24 hours"}));
    QCOMPARE(view->columnWidth(1), 80);
    QCOMPARE(view->columnWidth(3), 80);
    QVERIFY(view->font().bold());
    QVERIFY(view->showGrid());
    QCOMPARE(view->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(view->editTriggers(), QAbstractItemView::NoEditTriggers);

    const QString a = f.path("b-first"), b = f.path("a-second");
    f.session->engine().AppendObject(presentObject(a), a);
    f.session->engine().AppendObject(presentObject(b), b);
    QCOMPARE(view->model()->index(0, 0).data().toString(), a);

    // "Sized to fit": a long caption widens the Host column.
    const QString longName = f.path(QString(120, QLatin1Char('n')));
    f.session->engine().AppendObject(presentObject(longName), longName);
    QTRY_VERIFY(view->columnWidth(0) >= view->fontMetrics().horizontalAdvance(longName));

    // A click selects the whole row; the mouse over a row shows a hand.
    const QRect cell = view->visualRect(view->model()->index(1, 2));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(f.form->selectedRow(), 1);
    int shownColumns = 0;
    for (int c = 0; c < view->model()->columnCount(); ++c)
        shownColumns += view->isColumnHidden(c) ? 0 : 1;
    QVERIFY(shownColumns < view->model()->columnCount()); // Name hidden without comments
    QCOMPARE(view->selectionModel()->selectedRows().size(), 1);
    auto moveTo = [view](const QPoint &pos) {
        QMouseEvent move(QEvent::MouseMove, pos, view->viewport()->mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);
    };
    moveTo(cell.center());
    QCOMPARE(view->viewport()->cursor().shape(), Qt::PointingHandCursor);
    // Below the last row there is no row: the pointer is the usual one.
    moveTo(QPoint(5, view->viewport()->height() - 3));
    QCOMPARE(view->viewport()->cursor().shape(), Qt::ArrowCursor);
}

void TestMainForm::statusImages()
{
    // Each row is drawn with the image of its state: green for "OK", red for
    // a failure, grey for a test under way and for a row never tested; a
    // failing row is tinted as well.
    Fixture f;
    f.form->resize(700, 300);
    f.show();
    MonitorEngine &e = f.session->engine();
    for (int i = 0; i < 4; ++i)
        e.AppendObject(presentObject(f.path(QStringLiteral("x%1").arg(i))), QStringLiteral("row %1").arg(i));
    e.setStatus(0, QStringLiteral("OK"));
    e.setStatus(1, QStringLiteral("TEST"));
    e.setStatus(2, QStringLiteral("File not found"));
    e.setStatus(3, QString());
    QTableView *view = f.form->ItemsListView;
    view->clearSelection();
    const QImage shot = view->viewport()->grab().toImage();
    auto dominant = [&](int row) {
        const QRect r = view->visualRect(view->model()->index(row, 0)).adjusted(0, 0, -(view->columnWidth(0) - 24), 0);
        int red = 0, green = 0, grey = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (c.red() > 170 && c.green() < 90 && c.blue() < 90)
                    ++red;
                else if (c.green() > 130 && c.red() < 120 && c.blue() < 120)
                    ++green;
                else if (qAbs(c.red() - c.green()) < 12 && qAbs(c.green() - c.blue()) < 12 && c.red() > 100 &&
                         c.red() < 200)
                    ++grey;
            }
        if (red > 30)
            return QStringLiteral("red");
        if (green > 30)
            return QStringLiteral("green");
        if (grey > 15)
            return QStringLiteral("grey");
        return QStringLiteral("none");
    };
    QCOMPARE(dominant(0), QStringLiteral("green"));
    QCOMPARE(dominant(1), QStringLiteral("grey"));
    QCOMPARE(dominant(2), QStringLiteral("red"));
    QCOMPARE(dominant(3), QStringLiteral("grey"));
    // Only the failing row is tinted (a cell away from the image).
    auto tint = [&](int row) {
        const QRect r = view->visualRect(view->model()->index(row, 3));
        return shot.pixelColor(r.right() - 4, r.center().y());
    };
    QVERIFY2(tint(2).red() > tint(2).green() + 15, qPrintable(tint(2).name()));
    for (int row : {0, 1, 3})
        QVERIFY2(qAbs(tint(row).red() - tint(row).green()) < 8, qPrintable(tint(row).name()));
}

namespace
{

// The Host cells of the list as shown, top to bottom.
QStringList shownHosts(QTableView *view)
{
    QStringList out;
    for (int row = 0; row < view->model()->rowCount(); ++row)
        out << view->model()->index(row, ObserverListModel::HostColumn).data().toString();
    return out;
}

void clickHeading(QTableView *view, int column)
{
    QHeaderView *header = view->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(column) + 5, 5));
}

} // namespace

void TestMainForm::sortingAndProblemFilters()
{
    Fixture f;
    f.show();
    MonitorEngine &e = f.session->engine();
    ObserverListView *view = f.form->ItemsListView;
    const QStringList names{"c", "a", "d", "b"};
    for (const QString &n : names)
        e.AppendObject(presentObject(f.path(n)), n);
    QTRY_COMPARE(e.testsInFlight(), 0);
    for (int i : {0, 1, 2})
        e.setStatus(i, QStringLiteral("OK"));
    e.setStatus(3, QStringLiteral("Error"));
    // Response times that sort differently as text and as numbers.
    const qint64 ms[] = {300, 40, 5, 1000};
    for (int i = 0; i < 4; ++i) {
        e.object(i)->responseMs = ms[i];
        e.setStatus(i, e.object(i)->status);
    }

    // A click sorts, a second click reverses; the engine keeps its order.
    clickHeading(view, ObserverListModel::HostColumn);
    QCOMPARE(shownHosts(view), QStringList({"a", "b", "c", "d"}));
    clickHeading(view, ObserverListModel::HostColumn);
    QCOMPARE(shownHosts(view), QStringList({"d", "c", "b", "a"}));
    QCOMPARE(f.captions(), names);
    clickHeading(view, ObserverListModel::ResponseColumn);
    QCOMPARE(shownHosts(view), QStringList({"d", "a", "c", "b"}));

    // Rows given and taken are engine positions, whatever the order shown.
    view->QTableView::selectRow(0);
    QCOMPARE(f.form->selectedRow(), 2);
    f.form->selectRow(0); // "c"
    QCOMPARE(view->selectionModel()->selectedRows().constFirst().row(), 2);
    QCOMPARE(view->selectionModel()->selectedRows().constFirst().data().toString(), QStringLiteral("c"));

    // A row that changes moves to its place at once.
    e.object(1)->responseMs = 2000;
    e.setStatus(1, QStringLiteral("OK"));
    QCOMPARE(shownHosts(view), QStringList({"d", "c", "b", "a"}));

    // Problems first holds in either order; Only problems shows just them.
    MainListMenus *menus = f.form->ListMenus;
    QVERIFY(f.menuAction(QStringLiteral("&View"), QStringLiteral("&Problems first")));
    menus->ProblemsFirstAction->trigger();
    QCOMPARE(shownHosts(view), QStringList({"b", "d", "c", "a"}));
    clickHeading(view, ObserverListModel::ResponseColumn);
    QCOMPARE(shownHosts(view), QStringList({"b", "a", "c", "d"}));
    menus->OnlyProblemsAction->trigger();
    QCOMPARE(shownHosts(view), QStringList({"b"}));
    e.setStatus(2, QStringLiteral("Timeout"));
    QCOMPARE(shownHosts(view), QStringList({"b", "d"}));
    e.setStatus(3, QStringLiteral("OK"));
    QCOMPARE(shownHosts(view), QStringList({"d"}));
    // Both are kept in the options.
    QCOMPARE(f.option(ViewSettings::ProblemsFirstKey), QStringLiteral("1"));
    QCOMPARE(f.option(ViewSettings::OnlyProblemsKey), QStringLiteral("1"));
    menus->OnlyProblemsAction->trigger();
    menus->ProblemsFirstAction->trigger();
    QVERIFY(!f.settings->contains(QStringLiteral("Option/") + ViewSettings::OnlyProblemsKey));
    QVERIFY(!f.settings->contains(QStringLiteral("Option/") + ViewSettings::ProblemsFirstKey));
}

void TestMainForm::rowsNeitherOkNorFailing()
{
    // An object its schedule keeps from being tested today, and a paused
    // one, are grey and say why; their Status text stays.
    Fixture f;
    f.show();
    QVERIFY(f.session->schedules().New(QStringLiteral("Weekdays"))); // no day allowed
    MonitorEngine &e = f.session->engine();
    ObserverRecord held = presentObject(f.path("held"));
    held.ScheduleName = QStringLiteral("Weekdays");
    e.AppendObject(held, QStringLiteral("held"));
    e.AppendObject(presentObject(f.path("paused")), QStringLiteral("paused"));
    e.AppendObject(presentObject(f.path("failing")), QStringLiteral("failing"));
    QTRY_VERIFY(!e.isTestInFlight(0) && !e.isTestInFlight(1) && !e.isTestInFlight(2));
    e.setStatus(0, QStringLiteral("TEST"));
    e.pause(1, e.now().addSecs(3600));
    ObserverListModel *m = f.form->ItemsListView->listModel();
    auto cell = [&](int row, int role) { return m->index(row, ObserverListModel::StatusColumn).data(role); };
    QCOMPARE(cell(0, Qt::DisplayRole).toString(), QStringLiteral("TEST"));
    QCOMPARE(cell(0, ObserverListModel::StatusImageRole).toInt(), int(ObserverListModel::NeutralImage));
    QCOMPARE(cell(0, Qt::ToolTipRole).toString(), QStringLiteral("not tested today: schedule 'Weekdays'"));
    QCOMPARE(cell(1, ObserverListModel::StatusImageRole).toInt(), int(ObserverListModel::NeutralImage));
    QCOMPARE(cell(2, ObserverListModel::StatusImageRole).toInt(), int(ObserverListModel::FailImage));
    for (int row : {0, 1})
        QVERIFY(!cell(row, ObserverListModel::ProblemRole).toBool());
    QVERIFY(cell(2, ObserverListModel::ProblemRole).toBool());
    // A test under way is not held by the schedule: it shows the test.
    e.RunTest(0);
    if (e.isTestInFlight(0))
        QCOMPARE(cell(0, ObserverListModel::StatusImageRole).toInt(), int(ObserverListModel::TestImage));
    // Every day allowed: the object is no longer held.
    QTRY_VERIFY(!e.isTestInFlight(0));
    e.setStatus(0, QStringLiteral("TEST"));
    f.session->schedules().CheckSelected(0, {1, 1}, {7, 31});
    QVERIFY(!cell(0, Qt::ToolTipRole).toString().contains(QStringLiteral("not tested today")));
    QCOMPARE(cell(0, ObserverListModel::StatusImageRole).toInt(), int(ObserverListModel::TestImage));
    // The drawn images: grey for neither, unlike the red of a failure.
    const QImage neutral = SentrovaIcons::statusImage(ObserverListModel::NeutralImage).toImage();
    const QColor centre = neutral.pixelColor(3, 8);
    QVERIFY2(qAbs(centre.red() - centre.blue()) < 10, qPrintable(centre.name()));
    QVERIFY(SentrovaIcons::statusImage(ObserverListModel::FailImage).toImage().pixelColor(3, 8).red() > 180);
}

void TestMainForm::portBesideHostAndNameColumn()
{
    Fixture f;
    f.show();
    MonitorEngine &e = f.session->engine();
    ObserverListView *view = f.form->ItemsListView;
    e.AppendObject(tcpObject(QStringLiteral("127.0.0.1"), 22), QStringLiteral("127.0.0.1"));
    e.AppendObject(tcpObject(QStringLiteral("127.0.0.1"), 5432), QStringLiteral("127.0.0.1"));
    e.AppendObject(presentObject(f.path("x")), f.path("x"));
    QCOMPARE(shownHosts(view), QStringList({"127.0.0.1:22", "127.0.0.1:5432", f.path("x")}));
    QCOMPARE(e.object(0)->caption, QStringLiteral("127.0.0.1")); // the log's and alerts' text
    QTRY_VERIFY(!e.isTestInFlight(0) && !e.isTestInFlight(1));

    // The Name column shows the Comment, and only while an object has one.
    const int name = ObserverListModel::NameColumn;
    QVERIFY(view->isColumnHidden(name));
    e.object(1)->record.Comment = QStringLiteral("billing database");
    e.applyEdit(1, e.object(1)->caption);
    QVERIFY(!view->isColumnHidden(name));
    QCOMPARE(view->model()->index(1, name).data().toString(), QStringLiteral("billing database"));
    // View > Columns hides it on request, and the choice is kept.
    QAction *nameAction = f.form->ListMenus->columnActions.at(0);
    QCOMPARE(nameAction->text(), QStringLiteral("Name"));
    nameAction->trigger();
    QVERIFY(view->isColumnHidden(name));
    QCOMPARE(f.option(ViewSettings::HiddenColumnsKey), QStringLiteral("Name"));
    nameAction->trigger();
    QVERIFY(!view->isColumnHidden(name));
    QVERIFY(!f.settings->contains(QStringLiteral("Option/") + ViewSettings::HiddenColumnsKey));
    // The last comment gone, the column goes.
    e.RemoveObject(1);
    QTRY_VERIFY(view->isColumnHidden(name));
}

void TestMainForm::responseAndTrendColumns()
{
    Fixture f;
    f.show();
    HistoryStore *history = f.session->history();
    QVERIFY(history);
    MonitorEngine &e = f.session->engine();
    ObserverListView *view = f.form->ItemsListView;
    // Results of the last hours kept from an earlier run.
    ObserverRecord r = presentObject(f.path("kept"));
    r.Identity = QUuid::createUuid();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (int i = 1; i <= 6; ++i) {
        History::Result result;
        result.object = r.Identity;
        result.timeMs = (now - i * 1800) * 1000;
        result.pass = i != 3;
        result.responseMs = 10 * i;
        history->record(result);
    }
    QVERIFY(history->flush());
    writeFile(f.path("kept"), "x");
    e.AppendObject(r, QStringLiteral("kept"));
    QTRY_COMPARE(e.object(0)->status, QStringLiteral("OK"));

    // The Response cell is the last response time.
    QVERIFY(e.object(0)->responseMs >= 0);
    QCOMPARE(view->model()->index(0, ObserverListModel::ResponseColumn).data().toString(),
             QStringLiteral("%1 ms").arg(e.object(0)->responseMs));
    // The trend holds the stored results (read once, off the GUI thread) and
    // the new one.
    TrendCache *trends = view->trends();
    auto counted = [&] {
        int tests = 0, failures = 0;
        for (const TrendCache::Slot &slot : trends->trend(r.Identity)) {
            tests += slot.tests;
            failures += slot.failures;
        }
        return std::make_pair(tests, failures);
    };
    QTRY_COMPARE(counted(), std::make_pair(7, 1));
    f.session->refresh(0);
    QTRY_COMPARE(counted(), std::make_pair(8, 1));
    // The column is drawn: the failure's red bar in its cell.
    view->setColumnWidth(ObserverListModel::TrendColumn, 150);
    view->scrollTo(view->model()->index(0, ObserverListModel::TrendColumn));
    const QRect cell = view->visualRect(view->model()->index(0, ObserverListModel::TrendColumn));
    const QImage shot = view->viewport()->grab(cell).toImage();
    int red = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            red += c.red() > 170 && c.green() < 90 && c.blue() < 90;
        }
    QVERIFY(red > 0);
    // View > Columns hides and shows it.
    QAction *trendAction = f.form->ListMenus->columnActions.at(2);
    trendAction->trigger();
    QVERIFY(view->isColumnHidden(ObserverListModel::TrendColumn));
    QCOMPARE(f.option(ViewSettings::HiddenColumnsKey), QStringLiteral("24 hours"));
}

void TestMainForm::whyDidItFailFromTheContextMenu()
{
    Fixture f;
    f.show();
    f.form->createWindows();
    HistoryStore *history = f.session->history();
    QVERIFY(history);
    MonitorEngine &e = f.session->engine();
    // The object passes now; its failures were earlier.
    ObserverRecord r = presentObject(f.path("gone"));
    r.Identity = QUuid::createUuid();
    writeFile(f.path("gone"), "x");
    e.AppendObject(presentObject(f.path("other")), QStringLiteral("other"));
    e.AppendObject(r, QStringLiteral("gone"));
    QTRY_COMPARE(e.object(1)->status, QStringLiteral("OK"));
    for (int i : {2, 1}) {
        History::Event event;
        event.object = r.Identity;
        event.timeMs = (QDateTime::currentSecsSinceEpoch() - i * 60) * 1000;
        event.status = QStringLiteral("File not found");
        event.details = QStringLiteral("checked: %1\nattempt: %2").arg(f.path("gone")).arg(i);
        history->recordEvent(event);
    }
    QVERIFY(history->flush());

    // A right click on the row selects it and offers the entry.
    QStringList entries;
    f.form->listMenuExec = [&](QMenu &menu) {
        for (QAction *a : menu.actions())
            entries << a->text();
        f.form->ListMenus->WhyFailedAction->trigger();
    };
    ObserverListView *view = f.form->ItemsListView;
    const QPoint at = view->visualRect(view->model()->index(1, 1)).center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &click);
    QCOMPARE(f.form->selectedRow(), 1);
    QVERIFY2(entries.contains(QStringLiteral("&Why did it fail?")), qPrintable(entries.join(',')));
    QVERIFY(entries.contains(f.form->EditObjectAction->text()));
    // The object can be paused from the same menu.
    QVERIFY2(entries.contains(QStringLiteral("&Pause for...")), qPrintable(entries.join(',')));
    // The last failure's account, as it was kept.
    QTRY_VERIFY(f.form->ListMenus->detailsForm() && f.form->ListMenus->detailsForm()->isVisible());
    const QString text = f.form->ListMenus->detailsForm()->DetailsEdit->toPlainText();
    QVERIFY2(text.contains(QStringLiteral("attempt: 1")) && !text.contains(QStringLiteral("attempt: 2")),
             qPrintable(text));
    f.form->ListMenus->detailsForm()->close();
}

void TestMainForm::trayNamesFailingObjects()
{
    Fixture f;
    f.show();
    MonitorEngine &e = f.session->engine();
    e.AppendObject(tcpObject(QStringLiteral("127.0.0.1"), 9), QStringLiteral("127.0.0.1"));
    for (int i = 0; i < 6; ++i)
        e.AppendObject(presentObject(f.path(QStringLiteral("m%1").arg(i))), QStringLiteral("missing %1").arg(i));
    writeFile(f.path("here"), "x");
    e.AppendObject(presentObject(f.path("here")), QStringLiteral("here"));
    const QString expected = QStringLiteral("Observer stopped\n1 OK, 7 failing\n  127.0.0.1:9\n  missing 0\n"
                                            "  missing 1\n  missing 2\n  missing 3\n  and 2 more");
    QTRY_COMPARE(f.form->TrayIcon->toolTip(), expected);
}

void TestMainForm::longProjectNameTitle()
{
    Fixture f;
    f.show();
    f.session->engine().AppendObject(presentObject(f.path("x")), f.path("x"));
    const QString file = f.path(QString(200, QLatin1Char('p')) + QStringLiteral(".snv"));
    f.prompt.fileNames.enqueue(file);
    f.form->SaveProjectAsAction->trigger();
    QCOMPARE(f.session->project().ProjectFileName, file);
    const QString title = f.form->windowHandle()->title();
    QVERIFY2(title.size() < 100, qPrintable(title));
    QVERIFY(title.startsWith(QStringLiteral("ppp")) && title.endsWith(QStringLiteral("p.snv - Velmora Sentrova")));
    QVERIFY(title.contains(QChar(0x2026)));
    QCOMPARE(f.form->HintPanel->toolTip(), QDir::toNativeSeparators(file));
}

void TestMainForm::recentProjectsAndReopen()
{
    Fixture f;
    f.show();
    f.form->createWindows();
    MonitorEngine &e = f.session->engine();
    QMenu *recent = f.form->ListMenus->recentMenu();
    QVERIFY(!recent->isEnabled());
    QStringList saved;
    for (int i = 0; i < 10; ++i) {
        e.AppendObject(presentObject(f.path(QStringLiteral("o%1").arg(i))), QStringLiteral("o%1").arg(i));
        saved.prepend(f.path(QStringLiteral("p%1.snv").arg(i)));
        f.prompt.fileNames.enqueue(saved.first());
        f.form->SaveProjectAsAction->trigger();
    }
    // The last eight, newest first, kept in the options.
    QCOMPARE(recent->actions().size(), 8);
    QVERIFY(recent->actions().at(0)->text().endsWith(QStringLiteral("p9.snv")));
    QCOMPARE(f.option(ViewSettings::RecentProjectsKey).split(QLatin1Char('\n')), saved.mid(0, 8));

    // An entry opens its project.
    recent->actions().at(3)->trigger();
    QTRY_COMPARE(f.session->project().ProjectFileName, saved.at(3));
    QCOMPARE(e.count(), 7);
    QVERIFY(recent->actions().at(0)->text().endsWith(QStringLiteral("p6.snv")));

    // At start: nothing is reopened unless the option is on.
    f.form->NewProjectAction->trigger();
    QCOMPARE(e.count(), 0);
    f.form->reopenLastProject();
    QCOMPARE(e.count(), 0);
    f.session->options().ReopenLastProject = true;
    f.form->reopenLastProject();
    QTRY_COMPARE(f.session->project().ProjectFileName, saved.at(3));
    QCOMPARE(e.count(), 7);
    QVERIFY(f.form->ProgramOptionForm->ReopenLastProjectCB);
}

void TestMainForm::saveAsSaveOpenAppend()
{
    Fixture f;
    f.show();
    const QString present = f.path("here.txt");
    writeFile(present, "x");
    const QString missing = f.path("gone.txt");
    MonitorEngine &e = f.session->engine();
    e.AppendObject(presentObject(present), present);
    e.AppendObject(presentObject(missing), missing);
    // Both tested before the save: an object keeps its identity from its
    // first stored result, so the file holds the identities after the
    // records whatever the timing.
    QTRY_VERIFY(!e.object(0)->lastTest.isEmpty() && !e.object(1)->lastTest.isEmpty());
    f.session->project().setModified(true);
    QVERIFY(f.form->SaveToolButton->isEnabled());

    // Save of an unnamed project asks for a name first (Ctrl+S).
    const QString file = f.path("watch.snv");
    f.prompt.fileNames.enqueue(file);
    QTest::keyClick(f.form.get(), Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(f.prompt.shown.size(), 1);
    QCOMPARE(f.prompt.shown.at(0).kind, QStringLiteral("save"));
    QVERIFY(QFile::exists(file));
    QVERIFY(QFileInfo(file).size() > 9 + 2 * (1052 + 257));
    QCOMPARE(projectTargets(file), QStringList({present, missing}));
    QVERIFY(!f.form->SaveToolButton->isEnabled());

    // Save as onto the existing file: "File already exists. Owerwrite?"; Cancel keeps the name.
    const QString other = f.path("other.snv");
    writeFile(other, "old");
    f.prompt.fileNames.enqueue(other);
    f.prompt.answers.enqueue(UserPrompt::Cancel);
    f.menuAction("&File", "S&ave as...")->trigger();
    QCOMPARE(f.prompt.shown.last().text, QStringLiteral("File already exists. Owerwrite?"));
    QCOMPARE(f.session->project().ProjectFileName, file);
    QCOMPARE(readFile(other), QByteArray("old"));

    // Open through the menu reads the file back; each object is tested at once.
    f.session->project().setModified(false);
    f.prompt.fileNames.enqueue(file);
    f.menuAction("&File", "&Open existing")->trigger();
    QCOMPARE(f.captions(), QStringList({present, missing}));
    QTRY_COMPARE(f.statuses().at(0), QStringLiteral("OK")); // from the file-system workers
    QVERIFY(f.statuses().at(1) != QLatin1String("OK") && !f.statuses().at(1).isEmpty());
    QCOMPARE(f.session->project().ProjectFileName, file);

    // Append adds the file's objects after the others; that is a change.
    f.prompt.fileNames.enqueue(file);
    f.menuAction("&File", "A&ppend")->trigger();
    QCOMPARE(f.captions(), QStringList({present, missing, present, missing}));
    QVERIFY(f.form->SaveToolButton->isEnabled());
    for (int i = 0; i < 4; ++i)
        QCOMPARE(e.object(i)->position, i);

    // New (Ctrl+N) of an unmodified project asks nothing and empties the list.
    f.session->project().setModified(false);
    const int asked = f.prompt.shown.size();
    QTest::keyClick(f.form.get(), Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(e.count(), 0);
    QCOMPARE(f.prompt.shown.size(), asked);
    QVERIFY(f.session->project().ProjectFileName.isEmpty());
}

void TestMainForm::saveQuestions_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("question");
    QTest::addColumn<int>("rowsAfter");
    QTest::addColumn<bool>("saved");
    const QString changed = QStringLiteral("Project has changed. Save changes?");
    const QString progect = QStringLiteral("Progect has modified. Save changes?");
    QTest::newRow("New, Cancel keeps the project") << "new" << int(UserPrompt::Cancel) << changed << 1 << false;
    QTest::newRow("New, No drops the changes") << "new" << int(UserPrompt::No) << changed << 0 << false;
    QTest::newRow("New, Yes saves first") << "new" << int(UserPrompt::Yes) << changed << 0 << true;
    QTest::newRow("Open, Cancel keeps the project") << "open" << int(UserPrompt::Cancel) << progect << 1 << false;
    QTest::newRow("Open, No reads the file") << "open" << int(UserPrompt::No) << progect << 2 << false;
}

void TestMainForm::saveQuestions()
{
    QFETCH(QString, command);
    QFETCH(int, answer);
    QFETCH(QString, question);
    QFETCH(int, rowsAfter);
    QFETCH(bool, saved);
    Fixture f;
    f.show();
    const QString named = f.path("named.snv");
    const QString other = f.path("two.snv");
    writeFile(other, projectBytes({presentObject(f.path("a")), presentObject(f.path("b"))}));
    f.session->engine().AppendObject(presentObject(f.path("mine")), f.path("mine"));
    f.session->project().ProjectFileName = named;
    f.session->project().setModified(true);

    f.prompt.answers.enqueue(UserPrompt::Answer(answer));
    f.prompt.fileNames.enqueue(other); // the open dialog, when it is reached
    if (command == QLatin1String("new"))
        f.form->NewProjectAction->trigger();
    else
        f.form->OpenProjectAction->trigger();
    QCOMPARE(f.prompt.shown.at(0).kind, QStringLiteral("confirm"));
    QCOMPARE(f.prompt.shown.at(0).title, QStringLiteral("Confirm"));
    QCOMPARE(f.prompt.shown.at(0).text, question);
    QCOMPARE(f.session->engine().count(), rowsAfter);
    QCOMPARE(QFile::exists(named), saved);
    // One question only, whatever the answer.
    QCOMPARE(f.prompt.shown.count(), command == QLatin1String("open") && answer == UserPrompt::No ? 2 : 1);
}

void TestMainForm::openRefusesOtherFiles()
{
    Fixture f;
    f.show();
    const QString bad = f.path("bad.snv");
    QByteArray bytes = projectBytes({presentObject(f.path("a"))});
    bytes[4] = '1'; // "snv11"
    writeFile(bad, bytes);
    f.session->engine().AppendObject(presentObject(f.path("kept")), f.path("kept"));
    f.prompt.fileNames.enqueue(bad);
    f.form->AppendAction->trigger();
    QCOMPARE(f.prompt.shown.last().kind, QStringLiteral("message"));
    QCOMPARE(f.prompt.shown.last().title, QStringLiteral("Error"));
    QCOMPARE(f.prompt.shown.last().text, QStringLiteral("It is not Velmora Sentrova file format"));
    QCOMPARE(f.session->engine().count(), 1);
}

void TestMainForm::closingDuringALoadWaitsForIt()
{
    // The window is closed while the first of five objects read is tested:
    // it closes once the load has ended, so the save question would see the
    // whole project.
    Fixture f;
    f.show();
    f.form->createWindows();
    QList<ObserverRecord> records;
    for (const char *n : {"a1", "a2", "a3", "a4", "a5"})
        records << presentObject(f.path(n));
    writeFile(f.path("A.snv"), projectBytes(records));
    f.prompt.fileNames.enqueue(f.path("A.snv"));
    bool fired = false;
    bool closedDuring = true;
    int rowsWhenClosed = -1;
    connect(f.session->engine().model(), &QAbstractItemModel::rowsInserted, f.form.get(), [&] {
        if (fired)
            return;
        fired = true;
        f.form->close();
        closedDuring = f.form->isClosed();
    });
    // The rows the session held when the close let it go.
    connect(f.session->engine().model(), &QAbstractItemModel::modelAboutToBeReset, f.form.get(),
            [&] { rowsWhenClosed = f.session->engine().count(); });
    QSignalSpy closed(f.form.get(), &TMainForm::closed);
    f.form->OpenProjectAction->trigger();
    QVERIFY(fired);
    QVERIFY(!closedDuring);
    QVERIFY(f.form->isClosed());
    QCOMPARE(closed.count(), 1);
    QCOMPARE(rowsWhenClosed, 5);
    QCOMPARE(f.session->project().ProjectFileName, f.path("A.snv"));
    QVERIFY(f.session->isStopped());
    QVERIFY(f.prompt.texts().filter(QStringLiteral("Save changes")).isEmpty());
}

void TestMainForm::cancelledLoadKeepsTheProject()
{
    // A project of two objects is open; a long load of another one shows
    // its progress in the status bar, and Cancel leaves the first as it was.
    Fixture f;
    f.show();
    f.form->createWindows();
    writeFile(f.path("here.txt"), "x");
    writeFile(f.path("A.snv"), projectBytes({presentObject(f.path("here.txt")), presentObject(f.path("gone"))}));
    QVERIFY(f.form->openProjectFile(f.path("A.snv")));
    const QStringList before = f.captions();
    std::vector<ObserverRecord> big;
    // Enough objects that adding them outlasts the few milliseconds between
    // the moments a run of tests lets events run.
    for (int i = 0; i < 4000; ++i)
        big.push_back(presentObject(f.path(QStringLiteral("missing%1").arg(i))));
    writeFile(f.path("big.snv"), projectBytes(big));

    QPushButton *cancel = f.form->findChild<QPushButton *>(QStringLiteral("CancelLoadButton"));
    QLabel *panel = f.form->findChild<QLabel *>(QStringLiteral("LoadPanel"));
    QProgressBar *progress = f.form->findChild<QProgressBar *>(QStringLiteral("LoadProgress"));
    QVERIFY(cancel && panel && progress);
    QVERIFY(!cancel->isVisible());
    QString shown;
    bool clicked = false;
    connect(&f.session->project(), &ProjectController::loadProgress, f.form.get(),
            [&](ProjectController::LoadStage stage, int done) {
                if (clicked || stage != ProjectController::LoadStage::Adding || done < 100)
                    return;
                clicked = true;
                shown = panel->text();
                QVERIFY(cancel->isVisible() && progress->isVisible());
                // As the person at the window would, while the load lets events run.
                QTimer::singleShot(0, cancel, [cancel] { QTest::mouseClick(cancel, Qt::LeftButton); });
            });
    f.prompt.fileNames.enqueue(f.path("big.snv"));
    f.form->OpenProjectAction->trigger();
    QVERIFY(clicked);
    QVERIFY2(shown.startsWith(QStringLiteral("Adding big.snv: ")) && shown.endsWith(QStringLiteral(" of 4,000 objects")),
             qPrintable(shown));
    QCOMPARE(f.captions(), before);
    QCOMPARE(f.session->project().ProjectFileName, f.path("A.snv"));
    QVERIFY(!f.session->project().isModified());
    QVERIFY(!cancel->isVisible());
    QVERIFY(!panel->isVisible());
}

void TestMainForm::storeWhoseReadNeverEndsStillShowsTheWindow()
{
    // data.log on a hung network mount (a link to /proc/kmsg, whose read
    // blocks): the window comes up and tells, with an empty log.
    SENTROVA_REQUIRE_KMSG();
    QVERIFY(QFile::link(QStringLiteral("/proc/kmsg"), dataLog()));
    Fixture f;
    f.session->setStoreReadBoundMs(300);
    f.show();
    QVERIFY(f.form->firstShowDone());
    QVERIFY(f.form->isVisible());
    QVERIFY(f.session->isRunning());
    QCOMPARE(f.session->eventLog().count(), 0);
    // The log's notice, and that pauses and a mute last for this run only.
    QCOMPARE(f.session->notices().size(), 2);
    QTRY_VERIFY(!f.form->findChildren<QMessageBox *>().isEmpty());
    QMessageBox *box = f.form->findChildren<QMessageBox *>().constFirst();
    QCOMPARE(box->windowTitle(), QStringLiteral("Event log"));
    QVERIFY(!box->isModal());
    QVERIFY2(box->text().contains(QStringLiteral("could not be read within")), qPrintable(box->text()));
    // Closing keeps the old file aside and writes the new log.
    QVERIFY(f.form->close());
    QCOMPARE(QFileInfo(dataLog() + QStringLiteral(".bak")).symLinkTarget(), QStringLiteral("/proc/kmsg"));
    QVERIFY(QFileInfo(dataLog()).isFile() && !QFileInfo(dataLog()).isSymLink());
    QFile::remove(dataLog() + QStringLiteral(".bak"));
}

void TestMainForm::saveAsWritesAndTheTitleFollows()
{
    Fixture f;
    f.show();
    QWindow *window = f.form->windowHandle();
    QVERIFY(window);
    // With no project the title is the program's name alone, also when
    // objects were added.
    QCOMPARE(window->title(), QStringLiteral("Velmora Sentrova"));
    f.session->engine().AppendObject(presentObject(f.path("x")), f.path("x"));
    f.session->project().setModified(true);
    QCOMPARE(window->title(), QStringLiteral("Velmora Sentrova"));

    // Save as writes the project and clears Modified.
    const QString first = f.path("first.snv");
    f.prompt.fileNames.enqueue(first);
    f.form->SaveProjectAsAction->trigger();
    QCOMPARE(projectTargets(first), QStringList{f.path("x")});
    QVERIFY(!f.session->project().isModified());
    QVERIFY(!f.form->SaveToolButton->isEnabled());
    QCOMPARE(window->title(), QStringLiteral("first.snv - Velmora Sentrova"));

    // A change marks the title; Save as onto an existing file, answered OK,
    // replaces it.
    f.session->engine().AppendObject(presentObject(f.path("y")), f.path("y"));
    f.session->project().setModified(true);
    QCOMPARE(window->title(), QStringLiteral("first.snv* - Velmora Sentrova"));
    const QString second = f.path("second.snv");
    writeFile(second, "old");
    f.prompt.fileNames.enqueue(second);
    f.prompt.answers.enqueue(UserPrompt::Ok);
    f.form->SaveProjectAsAction->trigger();
    QCOMPARE(f.prompt.shown.last().text, QStringLiteral("File already exists. Owerwrite?"));
    QCOMPARE(projectTargets(second), (QStringList{f.path("x"), f.path("y")}));
    QCOMPARE(projectTargets(first), QStringList{f.path("x")});
    QCOMPARE(window->title(), QStringLiteral("second.snv - Velmora Sentrova"));

    // A file that cannot be written keeps the old name, and the changes.
    f.session->project().setModified(true);
    QDir().mkpath(f.path("folder.snv"));
    f.prompt.fileNames.enqueue(f.path("folder.snv"));
    f.prompt.answers.enqueue(UserPrompt::Ok);
    f.form->SaveProjectAsAction->trigger();
    QVERIFY(f.prompt.shown.last().text.startsWith(QLatin1String("Cannot save file")));
    QCOMPARE(f.session->project().ProjectFileName, second);
    QVERIFY(f.session->project().isModified());
    QCOMPARE(window->title(), QStringLiteral("second.snv* - Velmora Sentrova"));

    // New: back to the program's name alone.
    f.prompt.answers.enqueue(UserPrompt::No);
    f.form->NewProjectAction->trigger();
    QCOMPARE(window->title(), QStringLiteral("Velmora Sentrova"));
}

void TestMainForm::noBoxAfterASignal_data()
{
    QTest::addColumn<QString>("window");
    QTest::newRow("options dialog, email.dat unreadable") << "options";
    QTest::newRow("object dialog") << "object";
    QTest::newRow("main window, a store that cannot be written") << "store";
}

void TestMainForm::noBoxAfterASignal()
{
    QFETCH(QString, window);
    Fixture f;
    // email.dat as a folder: no one, root included, can read it as a file.
    if (window == QLatin1String("options"))
        QVERIFY(QDir().mkpath(f.path("email.dat")));
    f.show();
    f.form->createWindows();
    f.session->engine().AppendObject(presentObject(f.path("a")), f.path("a"));
    f.form->StartButton->trigger();
    if (window == QLatin1String("store")) {
        // Schedule.dat as a folder: the store cannot be written at the end.
        QFile::remove(Paths::dataFile(QStringLiteral("Schedule.dat")));
        QVERIFY(QDir().mkpath(Paths::dataFile(QStringLiteral("Schedule.dat"))));
    }
    const int shownBefore = f.prompt.shown.size();
    QSignalSpy closed(f.form.get(), &TMainForm::closed);
    auto visibleBoxes = [] {
        QStringList out;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox *>(w) && w->isVisible())
                out << w->windowTitle();
        return out;
    };
    QDialog *dialog = nullptr;
    if (window == QLatin1String("options"))
        dialog = f.form->ProgramOptionForm;
    else if (window == QLatin1String("object"))
        dialog = f.form->ObjectParamsForm;
    if (dialog) {
        QStringList boxesAfter;
        whenModal(dialog, [&] {
            f.form->quitWithoutQuestions();
            boxesAfter = visibleBoxes();
        });
        if (window == QLatin1String("options"))
            f.form->ProgramOptionAction->trigger();
        else {
            f.form->selectRow(0);
            f.form->EditObjectAction->trigger();
        }
        QVERIFY2(boxesAfter.isEmpty(), qPrintable(boxesAfter.join(QLatin1Char(','))));
    } else {
        f.form->quitWithoutQuestions();
    }
    QCOMPARE(closed.count(), 1);
    QTest::qWait(20); // a box shown later would be up by now
    QVERIFY2(visibleBoxes().isEmpty(), qPrintable(visibleBoxes().join(QLatin1Char(','))));
    QCOMPARE(f.prompt.shown.size(), shownBefore);
    // The stores were written.
    QVERIFY(readFile(dataLog()).contains(";;Sentrova Started;;Start;;Inner\r\n"));
    QVERIFY(QFile::exists(Paths::dataFile(QStringLiteral("profile.dat"))));
    if (window == QLatin1String("store"))
        QDir(Paths::dataFile(QStringLiteral("Schedule.dat"))).removeRecursively();
    else
        QVERIFY(QFileInfo(Paths::dataFile(QStringLiteral("Schedule.dat"))).isFile());
}

void TestMainForm::overwriteQuestionsBoxes()
{
    // The boxes the desktop shows for the two overwrite questions: the
    // report's with the information icon, the project's with the warning
    // icon; both with OK and Cancel.
    QtPrompt prompt;
    struct Seen {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        QString title;
    };
    auto ask = [&](const QString &title, const QString &text) {
        Seen seen;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                seen = {box->icon(), box->standardButtons(), box->windowTitle()};
                box->reject();
            }
        });
        poll.start();
        QTimer::singleShot(10000, [] {
            if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                d->reject();
        });
        const bool ok = prompt.okCancel(title, text);
        poll.stop();
        return std::make_pair(ok, seen);
    };
    auto [reportOk, report] = ask(QStringLiteral("Attention"), QStringLiteral("File already exists. Overwrate?"));
    QVERIFY(!reportOk);
    QCOMPARE(report.icon, QMessageBox::Information);
    QCOMPARE(report.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(report.title, QStringLiteral("Attention"));
    auto [projectOk, project] = ask(QStringLiteral("Error"), QStringLiteral("File already exists. Owerwrite?"));
    QVERIFY(!projectOk);
    QCOMPARE(project.icon, QMessageBox::Warning);
    QCOMPARE(project.buttons, QMessageBox::Ok | QMessageBox::Cancel);
}

void TestMainForm::startStopLogsTwoLines()
{
    Fixture f;
    f.show();
    const int before = f.session->eventLog().count();
    QToolButton *button = qobject_cast<QToolButton *>(f.form->ToolBar->widgetForAction(f.form->StartButton));
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(f.form->StartButton->isChecked());
    QVERIFY(button->isChecked()); // shown pressed
    QVERIFY(f.session->engine().isStarted());
    f.menuAction("&Project", "&Start observer")->trigger();
    QVERIFY(!f.session->engine().isStarted());
    QVERIFY(!button->isChecked());
    QCOMPARE(f.session->eventLog().count(), before + 2);
    const QRegularExpression started(
        QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d;;Sentrova Started;;Start;;Inner$"));
    const QRegularExpression stopped(
        QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d;;Sentrova Stopped;;Stop;;Inner$"));
    QVERIFY2(started.match(f.session->eventLog().line(before)).hasMatch(), qPrintable(f.session->eventLog().line(before)));
    QVERIFY2(stopped.match(f.session->eventLog().line(before + 1)).hasMatch(),
             qPrintable(f.session->eventLog().line(before + 1)));
}

void TestMainForm::shortcutsReachTheWindowFromTheList()
{
    Fixture f;
    f.show();
    f.form->createWindows();
    MonitorEngine &e = f.session->engine();
    for (const char *n : {"one", "two", "three"})
        e.AppendObject(presentObject(f.path(n)), QString::fromLatin1(n));
    QTRY_COMPARE(e.testsInFlight(), 0); // file-system tests end on their workers
    f.form->ItemsListView->setFocus();
    f.form->selectRow(1);
    // Ctrl+D deletes the selected row, without a question; the deletion is
    // a change of the project.
    QTest::keyClick(f.form->ItemsListView, Qt::Key_D, Qt::ControlModifier);
    QCOMPARE(f.captions(), QStringList({"one", "three"}));
    QVERIFY(f.form->SaveToolButton->isEnabled());
    QCOMPARE(e.object(1)->position, 1);
    // Ctrl+U tests the selected row again; Ctrl+R starts the observer.
    f.form->selectRow(0);
    e.setStatus(0, QStringLiteral("stale"));
    QTest::keyClick(f.form->ItemsListView, Qt::Key_U, Qt::ControlModifier);
    QVERIFY(e.object(0)->status != QLatin1String("stale"));
    QCOMPARE(e.object(1)->status == QLatin1String("stale"), false);
    QTest::keyClick(f.form->ItemsListView, Qt::Key_R, Qt::ControlModifier);
    QVERIFY(e.isStarted());
    QVERIFY(f.prompt.shown.isEmpty());
}

void TestMainForm::deleteAndEditNeedASelection()
{
    Fixture f;
    f.show();
    f.form->createWindows();
    f.session->engine().AppendObject(presentObject(f.path("a")), QStringLiteral("a"));
    f.form->selectRow(-1);
    f.form->DeleteObjectAction->trigger();
    QCOMPARE(f.session->engine().count(), 1);
    QVERIFY(f.prompt.shown.isEmpty());
    f.form->EditObjectAction->trigger();
    QCOMPARE(f.prompt.shown.size(), 1);
    QCOMPARE(f.prompt.shown.at(0).title, QStringLiteral("Error"));
    QCOMPARE(f.prompt.shown.at(0).text, QStringLiteral("Have not selected line"));
}

void TestMainForm::firstShowingWithoutPlacement()
{
    Fixture f;
    f.show();
    QVERIFY(f.form->firstShowDone());
    QTRY_VERIFY(f.form->isMaximized());
    QCOMPARE(f.form->normalGeometry().size(), QSize(600, 400));
    QVERIFY(!f.form->StartButton->isChecked());
    QVERIFY(!f.form->SaveToolButton->isEnabled());
    QCOMPARE(f.session->eventLog().count(), 0);
    QVERIFY(f.prompt.shown.isEmpty());
    // Nothing is written by the first showing.
    QVERIFY(f.option("WinState").isEmpty());
    QVERIFY(!QFile::exists(dataLog()));
}

void TestMainForm::firstShowingWithPlacementAndAutoStart()
{
    Fixture f;
    writeFile(dataLog(), "01.02.2024 10:00:00;;old;;line;;Ping\nno separators here\r\n");
    f.option("Width", "640");
    f.option("Heigth", "300");
    f.option("Left", "30");
    f.option("Top", "40");
    f.option("WinState", "0");
    f.option("Auto Start", "1");
    f.show();
    QCOMPARE(f.form->size(), QSize(640, 300));
    QCOMPARE(f.form->pos(), QPoint(30, 40));
    QVERIFY(!f.form->isMaximized());
    // The log of earlier runs comes first, then this run's "Started" line.
    QCOMPARE(f.session->eventLog().count(), 3);
    QCOMPARE(f.session->eventLog().line(1), QStringLiteral("no separators here"));
    QVERIFY(f.session->eventLog().line(2).endsWith(QStringLiteral(";;Sentrova Started;;Start;;Inner")));
    QVERIFY(f.form->StartButton->isChecked());
    QVERIFY(f.session->engine().isStarted());

    // Showing the window again repeats nothing.
    f.form->hide();
    f.form->show();
    QCOMPARE(f.session->eventLog().count(), 3);
}

void TestMainForm::closingUnmodified()
{
    Fixture f;
    f.option("WinState", "0");
    f.show();
    f.form->createWindows();
    f.form->StartButton->trigger();
    f.session->engine().AppendObject(presentObject(f.path("a")), QStringLiteral("a"));
    QTRY_COMPARE(f.session->engine().testsInFlight(), 0);
    QSignalSpy closed(f.form.get(), &TMainForm::closed);
    f.form->resize(500, 260);
    f.form->move(20, 25);
    f.menuAction("&File", "&Exit")->trigger();
    QCOMPARE(closed.count(), 1);
    QVERIFY(f.prompt.shown.isEmpty());
    QVERIFY(!f.form->isVisible());
    QCOMPARE(f.session->engine().count(), 0);
    // data.log: the observer's start and the object's first outcome, CR LF
    // after each line; no "Stopped" line for a started observer.
    const QList<QByteArray> lines = readFile(dataLog()).split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.at(0).endsWith(";;Sentrova Started;;Start;;Inner\r"));
    QVERIFY(lines.at(1).endsWith(";;File/Folder Present\r"));
    QVERIFY(lines.at(2).isEmpty());
    QCOMPARE(readFile(Paths::dataFile(QStringLiteral("profile.dat"))), QByteArray(4, '\0'));
    QCOMPARE(readFile(Paths::dataFile(QStringLiteral("Schedule.dat"))), QByteArray(4, '\0'));
    QCOMPARE(f.option("WinState"), QStringLiteral("0"));
    QCOMPARE(f.option("Width"), QStringLiteral("500"));
    QCOMPARE(f.option("Heigth"), QStringLiteral("260"));
}

void TestMainForm::closingModified_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("projectWritten");
    QTest::newRow("Cancel keeps the window") << int(UserPrompt::Cancel) << false << false;
    QTest::newRow("No closes without saving") << int(UserPrompt::No) << true << false;
    QTest::newRow("Yes saves and closes") << int(UserPrompt::Yes) << true << true;
}

void TestMainForm::closingModified()
{
    QFETCH(int, answer);
    QFETCH(bool, closes);
    QFETCH(bool, projectWritten);
    Fixture f;
    f.show();
    const QString file = f.path("p.snv");
    f.session->engine().AppendObject(presentObject(f.path("a")), QStringLiteral("a"));
    QTRY_COMPARE(f.session->engine().testsInFlight(), 0);
    f.session->project().ProjectFileName = file;
    f.session->project().setModified(true);
    QSignalSpy closed(f.form.get(), &TMainForm::closed);
    f.prompt.answers.enqueue(UserPrompt::Answer(answer));
    QVERIFY(f.form->close() == closes);
    QCOMPARE(f.prompt.shown.size(), 1);
    QCOMPARE(f.prompt.shown.at(0).text, QStringLiteral("Project has changed. Save changes?"));
    QCOMPARE(closed.count(), closes ? 1 : 0);
    QCOMPARE(f.form->isVisible(), !closes);
    QCOMPARE(QFile::exists(file), projectWritten);
    QCOMPARE(QFile::exists(dataLog()), closes);
    if (!closes) {
        // Nothing lost: the rows, the changes and the log are all still there.
        QCOMPARE(f.session->engine().count(), 1);
        QVERIFY(f.form->SaveToolButton->isEnabled());
        QVERIFY(f.session->eventLog().count() > 0);
    }
}

void TestMainForm::closingMaximizedKeepsNormalGeometry()
{
    Fixture f;
    f.option("Width", "610");
    f.option("Heigth", "333");
    f.option("Left", "15");
    f.option("Top", "16");
    f.option("WinState", "2");
    f.show();
    QTRY_VERIFY(f.form->isMaximized());
    f.form->close();
    QCOMPARE(f.option("WinState"), QStringLiteral("2"));
    QCOMPARE(f.option("Width"), QStringLiteral("610"));
    QCOMPARE(f.option("Heigth"), QStringLiteral("333"));
    QCOMPARE(f.option("Left"), QStringLiteral("15"));
    QCOMPARE(f.option("Top"), QStringLiteral("16"));
}

void TestMainForm::quitWithoutQuestionsClosesModalBoxes()
{
    Fixture f;
    f.show();
    f.form->createWindows();
    const QString file = f.path("unsaved.snv");
    f.session->engine().AppendObject(presentObject(f.path("a")), QStringLiteral("a"));
    QTRY_COMPARE(f.session->engine().testsInFlight(), 0);
    f.session->project().ProjectFileName = file;
    f.session->project().setModified(true);
    f.form->StartButton->trigger();
    QSignalSpy closed(f.form.get(), &TMainForm::closed);
    // A signal arrives while a modal box (an alert's message, say) waits.
    QTimer::singleShot(50, f.form.get(), [&] { f.form->quitWithoutQuestions(); });
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Dead"), QStringLiteral("a File not found"), QMessageBox::Ok,
                    f.form.get());
    QTimer::singleShot(5000, &box, &QMessageBox::accept); // never hang the test
    box.exec();
    QCOMPARE(closed.count(), 1);
    QVERIFY(f.prompt.shown.isEmpty());
    QVERIFY(!QFile::exists(file)); // the unsaved project stays unsaved
    QVERIFY(readFile(dataLog()).contains(";;Sentrova Started;;Start;;Inner\r\n"));
    QVERIFY(QFile::exists(Paths::dataFile(QStringLiteral("profile.dat"))));
    QVERIFY(QFile::exists(Paths::dataFile(QStringLiteral("Schedule.dat"))));
    // The window is done: a later close asks nothing either.
    QVERIFY(f.form->close());
    QVERIFY(f.prompt.shown.isEmpty());
}

void TestMainForm::minimizeToTray_data()
{
    QTest::addColumn<bool>("option");
    QTest::addColumn<bool>("trayAvailable");
    QTest::addColumn<bool>("hidden");
    QTest::newRow("option set") << true << true << true;
    QTest::newRow("option off") << false << true << false;
    QTest::newRow("no tray on the desktop") << true << false << false;
}

void TestMainForm::minimizeToTray()
{
    QFETCH(bool, option);
    QFETCH(bool, trayAvailable);
    QFETCH(bool, hidden);
    Fixture f;
    f.option("Minimize To Tray", option ? "1" : "0");
    f.option("WinState", "2");
    f.form->setTrayAvailable(trayAvailable);
    f.show();
    QVERIFY(!f.form->TrayIcon->isVisible()); // hidden at start
    QTRY_VERIFY(f.form->isMaximized());
    f.form->showMinimized();
    QTest::qWait(50);
    QCOMPARE(f.form->isInTray(), hidden);
    QCOMPARE(f.form->isVisible(), !hidden);
    QCOMPARE(f.form->TrayIcon->isVisible(), hidden);
    if (!hidden)
        return;
    // A click on the icon brings the window back as it was, without a
    // second first showing.
    const int lines = f.session->eventLog().count();
    emit f.form->TrayIcon->activated(QSystemTrayIcon::Trigger);
    QVERIFY(f.form->isVisible());
    QVERIFY(!f.form->TrayIcon->isVisible());
    QTRY_VERIFY(f.form->isMaximized());
    QCOMPARE(f.session->eventLog().count(), lines);

    // The tray menu's Show does the same.
    f.form->showMinimized();
    QTRY_VERIFY(f.form->isInTray());
    f.form->tray().showAction()->trigger();
    QVERIFY(f.form->isVisible());
    QVERIFY(!f.form->isInTray());
    QVERIFY(!f.form->TrayIcon->isVisible());
}

void TestMainForm::trayTellsTheState()
{
    Fixture f;
    f.show();
    f.form->createWindows();
    const QString here = f.path("here.txt");
    writeFile(here, "x");
    MonitorEngine &e = f.session->engine();
    e.AppendObject(presentObject(here), QStringLiteral("here"));
    e.AppendObject(presentObject(here), QStringLiteral("here too"));
    e.AppendObject(presentObject(f.path("gone")), QStringLiteral("gone"));
    QTRY_COMPARE(f.statuses().at(2).isEmpty(), false);
    // The badge colour in the icon's lower right corner.
    auto badge = [&] {
        const QImage img = f.form->TrayIcon->icon().pixmap(32, 32).toImage();
        return img.pixelColor(25, 25);
    };
    auto isGrey = [](const QColor &c) { return qAbs(c.red() - c.green()) < 16 && qAbs(c.green() - c.blue()) < 16; };

    // The counts, and the failing objects by name.
    QTRY_COMPARE(f.form->TrayIcon->toolTip(), QStringLiteral("Observer stopped\n2 OK, 1 failing\n  gone"));
    QCOMPARE(f.form->tray().state(), MainTray::ObserverStopped);
    QVERIFY(isGrey(badge()));

    QMenu *menu = f.form->TrayIcon->contextMenu();
    QVERIFY(menu);
    QCOMPARE(menuLayout(menu), (QStringList{"&Show", "&Start observer", "&Mute alerts", "-", "&Exit"}));
    // Start from the tray menu: the same command as the toolbar's.
    f.form->tray().startAction()->trigger();
    QVERIFY(e.isStarted());
    QVERIFY(f.form->StartButton->isChecked());
    QCOMPARE(f.form->tray().startAction()->text(), QStringLiteral("&Stop observer"));
    QCOMPARE(f.form->tray().state(), MainTray::SomeFailing);
    QCOMPARE(f.form->TrayIcon->toolTip(), QStringLiteral("2 OK, 1 failing\n  gone"));
    QVERIFY(badge().red() > 150 && badge().green() < 100);

    // The failing object goes: every tested object is OK.
    e.RemoveObject(2);
    QTRY_COMPARE(f.form->tray().state(), MainTray::AllOk);
    QCOMPARE(f.form->TrayIcon->toolTip(), QStringLiteral("2 OK, 0 failing"));
    QVERIFY(badge().green() > 120 && badge().red() < 100);

    // A file that appears makes its object fail (alert if it exists).
    ObserverRecord alarm = presentObject(f.path("alarm"));
    alarm.params<FilePresentParams>()->AlertIfExists = true;
    writeFile(f.path("alarm"), "x");
    e.AppendObject(alarm, QStringLiteral("alarm"));
    QTRY_COMPARE(f.form->TrayIcon->toolTip(), QStringLiteral("2 OK, 1 failing\n  alarm"));
    QCOMPARE(f.form->tray().state(), MainTray::SomeFailing);

    // Stop from the tray menu.
    f.form->tray().startAction()->trigger();
    QVERIFY(!e.isStarted());
    QCOMPARE(f.form->tray().state(), MainTray::ObserverStopped);
    QCOMPARE(f.form->tray().startAction()->text(), QStringLiteral("&Start observer"));

}

void TestMainForm::cutCellsTooltipDoubleClickAndDisabledRows()
{
    Fixture f;
    f.form->resize(600, 300);
    f.show();
    f.form->createWindows();
    MonitorEngine &e = f.session->engine();
    const QString longTarget = f.path(QString(120, QLatin1Char('d')));
    e.AppendObject(presentObject(longTarget), longTarget);
    e.AppendObject(presentObject(f.path("b")), QStringLiteral("b"));
    ObserverRecord off = presentObject(f.path("b"));
    off.Enabled = false;
    e.AppendObject(off, QStringLiteral("b"));
    QTableView *view = f.form->ItemsListView;
    // Every row has its outcome (the tests end on worker threads; "TEST"
    // is not one).
    QTRY_VERIFY(!f.statuses().contains(QString()) && !f.statuses().contains(QStringLiteral("TEST")));
    // The list fits its Host column to the widest cell once more at the end
    // of its pause after the last change; the narrow widths come after it.
    QTest::qWait(400);
    view->setColumnWidth(ObserverRowModel::HostColumn, 150);
    view->setColumnWidth(ObserverRowModel::StatusColumn, 25);
    QApplication::processEvents();
    QWidget *viewport = view->viewport();
    auto centre = [&](int row, int column) { return view->visualRect(view->model()->index(row, column)).center(); };
    auto tip = [&](int row, int column) {
        QToolTip::hideText();
        (void)QTest::qWaitFor([] { return !QToolTip::isVisible(); });
        QHelpEvent ev(QEvent::ToolTip, centre(row, column), viewport->mapToGlobal(centre(row, column)));
        QApplication::sendEvent(viewport, &ev);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    // The long Host cell and the long Status cell are cut: whole texts.
    QCOMPARE(tip(0, ObserverRowModel::HostColumn), longTarget);
    // The Status cell's tooltip adds the test's cause below the whole text.
    const QString cause = e.model()->index(0, ObserverRowModel::StatusColumn).data(Qt::ToolTipRole).toString();
    QVERIFY(!cause.isEmpty());
    QCOMPARE(tip(0, ObserverRowModel::StatusColumn), e.object(0)->status + QLatin1Char('\n') + cause);
    // A cell that shows all of its text has none.
    QCOMPARE(tip(1, ObserverRowModel::HostColumn), QString());

    // The disabled object's row is drawn greyed: its darkest text is lighter.
    auto darkest = [&](int row) {
        const QImage img = viewport->grab(view->visualRect(view->model()->index(row, ObserverRowModel::IntervalColumn)))
                               .toImage();
        int least = 255;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 2; x < img.width() - 2; ++x)
                least = qMin(least, qGray(img.pixel(x, y)));
        return least;
    };
    view->clearSelection();
    view->scrollTo(view->model()->index(2, ObserverRowModel::IntervalColumn));
    QTest::qWait(100); // past the list's repaint pause
    QVERIFY2(darkest(2) > darkest(1) + 40, qPrintable(QStringLiteral("%1 %2").arg(darkest(1)).arg(darkest(2))));

    // A double click on a row opens Edit on that row's object.
    QString title, target;
    whenModal(f.form->ObjectParamsForm, [&] {
        title = f.form->ObjectParamsForm->windowTitle();
        target = f.form->ObjectParamsForm->PresentTargetEdit->text();
    });
    QTest::mouseClick(viewport, Qt::LeftButton, {}, centre(1, ObserverRowModel::IntervalColumn));
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, centre(1, ObserverRowModel::IntervalColumn));
    QCOMPARE(title, TObjectParamsForm::editCaption(okFilePresent));
    QCOMPARE(target, f.path("b"));
    QCOMPARE(f.form->selectedRow(), 1);
    QVERIFY(f.prompt.shown.isEmpty());
}

namespace
{

struct Word {
    QString text;
    double x;
    double y;
    int page;
    double xMax = 0;
    double height = 0;
};

// Words of a PDF with their positions in points, by pdftotext -bbox.
QList<Word> pdfWords(const QString &pdf, bool *ok)
{
    QList<Word> out;
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    *ok = p.waitForFinished(30000) && p.exitCode() == 0;
    const QString html = QString::fromUtf8(p.readAllStandardOutput());
    const QRegularExpression page(QStringLiteral("<page "));
    const QRegularExpression word(
        QStringLiteral("<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">([^<]*)</word>"));
    int pageNo = 0;
    qsizetype pos = 0;
    const QStringList pages = html.split(page);
    for (const QString &chunk : pages) {
        ++pageNo;
        auto it = word.globalMatch(chunk);
        while (it.hasNext()) {
            const auto m = it.next();
            out << Word{m.captured(5), m.captured(1).toDouble(), m.captured(2).toDouble(), pageNo - 1,
                        m.captured(3).toDouble(), m.captured(4).toDouble() - m.captured(2).toDouble()};
        }
    }
    Q_UNUSED(pos);
    return out;
}

bool havePdfToText()
{
    return !QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty();
}

// Prints into a PDF at 300 dpi with the page's corner as the origin.
void printToPdf(TMainForm &form, const QString &pdf)
{
    form.printDialog = [pdf](QPrinter &printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        printer.setResolution(300);
        printer.setFullPage(true);
        printer.setPageSize(QPageSize(QPageSize::A4));
        return true;
    };
    form.PrintAction->trigger();
}

} // namespace

void TestMainForm::problemsInStatusBarAndTray()
{
    // Alerts that cannot be delivered: a line in the status bar and in the
    // tray icon's tooltip, and a warning mark on the icon, until a delivery
    // of that kind succeeds again.
    {
        AlertProfileList profiles(Paths::dataFile(QStringLiteral("profile.dat")));
        QCOMPARE(profiles.addProfile(QStringLiteral("Ops")), 0);
        QVERIFY(profiles.setAction(0, false, aaExecuteProgram, true));
        QVERIFY(profiles.setParameter(0, false, aaExecuteProgram, QStringLiteral("/nonexistent/page-oncall")));
        QVERIFY(profiles.setAction(0, true, aaExecuteProgram, true));
        QVERIFY(profiles.setParameter(0, true, aaExecuteProgram, QStringLiteral("https://status.example.org/")));
        QVERIFY(profiles.save());
    }
    Fixture f;
    f.show();
    f.form->createWindows();
    QLabel *panel = f.form->ProblemPanel;
    QVERIFY(panel);
    QVERIFY(!panel->isVisible());
    QVERIFY(!f.form->tray().hasWarning());
    // The amber mark in the icon's upper left corner.
    auto marked = [&] {
        const QColor c = f.form->TrayIcon->icon().pixmap(32, 32).toImage().pixelColor(5, 14);
        return c.red() > 200 && c.green() > 120 && c.green() < 220 && c.blue() < 80;
    };
    QVERIFY(!marked());

    ObserverRecord flag = presentObject(f.path("flag"));
    flag.AlertProfileName = QStringLiteral("Ops");
    f.session->engine().AppendObject(flag, QStringLiteral("flag"));
    const QString line = QStringLiteral("Alert program failing: no such program: /nonexistent/page-oncall");
    QTRY_VERIFY(panel->isVisible());
    QCOMPARE(panel->text(), line);
    QVERIFY(f.form->tray().hasWarning());
    QVERIFY(marked());
    QVERIFY2(f.form->TrayIcon->toolTip().endsWith(QLatin1Char('\n') + line), qPrintable(f.form->TrayIcon->toolTip()));

    writeFile(f.path("flag"), "x");
    f.session->refresh(0);
    QTRY_VERIFY(!panel->isVisible());
    QVERIFY(!f.form->tray().hasWarning());
    QVERIFY(!marked());
    QTRY_COMPARE(f.form->TrayIcon->toolTip(), QStringLiteral("Observer stopped\n1 OK, 0 failing"));
}

void TestMainForm::printPositions()
{
    if (!havePdfToText()) {
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            QFAIL("pdftotext (poppler-utils) is needed");
        QSKIP("pdftotext (poppler-utils) is not installed");
    }
    Fixture f;
    f.show();
    for (const char *n : {"alpha", "beta", "gamma"})
        f.session->engine().AppendObject(presentObject(f.path(n)), QString::fromLatin1(n));
    // Every row with its outcome, so that each prints alike.
    QTRY_VERIFY([&] {
        for (int i = 0; i < 3; ++i)
            if (f.session->engine().object(i)->lastTest.isEmpty())
                return false;
        return true;
    }());
    const QString pdf = f.path("list.pdf");
    printToPdf(*f.form, pdf);
    QVERIFY(f.prompt.shown.isEmpty());
    bool ok = false;
    const QList<Word> words = pdfWords(pdf, &ok);
    QVERIFY(ok);
    auto find = [&](const QString &text) {
        for (const Word &w : words)
            if (w.text == text)
                return w;
        return Word{QString(), -1, -1, -1};
    };
    // 300-dpi dots to PDF points: x 72 / 300.
    const double dot = 72.0 / 300.0;
    const struct {
        const char *text;
        int x;
    } headings[] = {{"Host", 100}, {"Status", 600}, {"Last", 1100}, {"Interval", 1600}};
    for (const auto &h : headings) {
        const Word w = find(QString::fromLatin1(h.text));
        QVERIFY2(w.x >= 0, h.text);
        QVERIFY2(qAbs(w.x - h.x * dot) < 1.5, qPrintable(QStringLiteral("%1 at %2").arg(h.text).arg(w.x)));
        QVERIFY2(qAbs(w.y - 100 * dot) < 4, qPrintable(QString::number(w.y)));
    }
    // "Test Metod" at x = 1800 ("Test" also ends "Last Test").
    bool testMetod = false;
    for (const Word &w : words)
        testMetod |= w.text == QLatin1String("Test") && qAbs(w.x - 1800 * dot) < 1.5 && qAbs(w.y - 100 * dot) < 4;
    QVERIFY(testMetod);
    QVERIFY(find(QStringLiteral("Metod")).x > 1800 * dot);
    const Word a = find(QStringLiteral("alpha")), b = find(QStringLiteral("beta")), c = find(QStringLiteral("gamma"));
    for (const Word &w : {a, b, c})
        QVERIFY(qAbs(w.x - 100 * dot) < 1.5);
    const double step = b.y - a.y;
    QVERIFY(step > 20 * dot);
    QVERIFY(qAbs((c.y - b.y) - step) < 0.5);
    // The first row below the headings (a row with a wrapped cell, here the
    // long Last Test text, is taller than the headings' row).
    QVERIFY(a.y - find(QStringLiteral("Host")).y > 20 * dot);
    // The "Test metod" cell is printed at x = 1800.
    int methods = 0;
    for (const Word &w : words)
        if (w.text == QLatin1String("File/Folder") && qAbs(w.x - 1800 * dot) < 1.5)
            ++methods;
    QCOMPARE(methods, 3);
}

void TestMainForm::printContinuesOnNewPages()
{
    if (!havePdfToText()) {
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            QFAIL("pdftotext (poppler-utils) is needed");
        QSKIP("pdftotext (poppler-utils) is not installed");
    }
    Fixture f;
    f.show();
    const int rows = 150;
    for (int i = 0; i < rows; ++i) {
        ObserverRecord r = presentObject(f.path("x"));
        f.session->engine().AppendObject(r, QStringLiteral("row%1").arg(i, 3, 10, QLatin1Char('0')));
    }
    const QString pdf = f.path("long.pdf");
    printToPdf(*f.form, pdf);
    bool ok = false;
    const QList<Word> words = pdfWords(pdf, &ok);
    QVERIFY(ok);
    QList<int> rowPages;
    int headingPages = 0;
    double pageBottom = 297 / 25.4 * 72;
    for (const Word &w : words) {
        if (w.text == QLatin1String("Host")) {
            ++headingPages;
            QVERIFY(qAbs(w.y - 100 * 72.0 / 300) < 4);
        }
        if (w.text.startsWith(QLatin1String("row"))) {
            QCOMPARE(w.text, QStringLiteral("row%1").arg(rowPages.size(), 3, 10, QLatin1Char('0')));
            QVERIFY(w.y < pageBottom);
            rowPages << w.page;
        }
    }
    // Every row is printed once, in order; each page starts with the headings.
    QCOMPARE(rowPages.size(), rows);
    QVERIFY(rowPages.last() > rowPages.first());
    QCOMPARE(headingPages, rowPages.last() - rowPages.first() + 1);
}

void TestMainForm::printKeepsEveryCellWhole()
{
    if (!havePdfToText()) {
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            QFAIL("pdftotext (poppler-utils) is needed");
        QSKIP("pdftotext (poppler-utils) is not installed");
    }
    Fixture f;
    f.show();
    MonitorEngine &e = f.session->engine();
    // A Host text far too wide for its column, a Status text a little too
    // wide, and the Last Test cell with its time.
    const QString host = QStringLiteral("host-") + QString(90, QLatin1Char('h')) + QStringLiteral("-end");
    e.AppendObject(presentObject(f.path("a")), host);
    e.AppendObject(presentObject(f.path("short")), QStringLiteral("short"));
    QTRY_COMPARE(e.testsInFlight(), 0);
    const QString status = QStringLiteral("Status-that-is-a-little-wide");
    e.setStatus(1, status);
    f.prompt.fileNames.enqueue(f.path("ledger.snv"));
    f.form->SaveProjectAsAction->trigger();
    const QString pdf = f.path("whole.pdf");
    printToPdf(*f.form, pdf);
    QVERIFY(f.prompt.shown.size() == 1); // the save dialog alone
    bool ok = false;
    const QList<Word> words = pdfWords(pdf, &ok);
    QVERIFY(ok);
    const double dot = 72.0 / 300.0;
    const double minHeight = 7.0 * 0.9; // a 7-pt line's box, with room for rounding

    // The page heading: the project, the time of printing, the page number.
    QStringList heading;
    for (const Word &w : words)
        if (w.y < 100 * dot - 2)
            heading << w.text;
    QVERIFY2(heading.contains(QStringLiteral("ledger.snv")) && heading.contains(QStringLiteral("Page")) &&
                 heading.join(' ').contains(QStringLiteral("Page 1 of 1")),
             qPrintable(heading.join(' ')));

    // The long Host text wraps within its column, no line below 7 pt; its
    // lines put together give the whole text.
    double shortY = 0;
    for (const Word &w : words)
        if (w.text == QLatin1String("short"))
            shortY = w.y;
    QString hostLines;
    for (const Word &w : words) {
        if (qAbs(w.x - 100 * dot) < 1.5 && w.y > 100 * dot + 4 && w.y < shortY) {
            hostLines += w.text;
            QVERIFY2(w.xMax < 600 * dot, qPrintable(QString::number(w.xMax)));
            QVERIFY2(w.height >= minHeight, qPrintable(QString::number(w.height)));
        }
    }
    QCOMPARE(hostLines, host);
    // The Status text fits on one line in a smaller font, not below 7 pt.
    bool statusSeen = false;
    for (const Word &w : words) {
        if (w.text == status) {
            statusSeen = true;
            QVERIFY(qAbs(w.x - 600 * dot) < 1.5);
            QVERIFY(w.xMax < 1100 * dot);
            QVERIFY2(w.height >= minHeight, qPrintable(QString::number(w.height)));
        }
    }
    QVERIFY(statusSeen);
    // The row after the wrapped one starts below its last line.
    double lastHostLine = 0, shortRow = 0;
    for (const Word &w : words) {
        if (w.text.endsWith(QLatin1String("-end")))
            lastHostLine = w.y;
        if (w.text == QLatin1String("short"))
            shortRow = w.y;
    }
    QVERIFY(shortRow > lastHostLine + 5);
    // Every other cell whole (a long Last Test text over two lines).
    QStringList printed;
    for (const Word &w : words)
        printed << w.text;
    for (const QString &cell : {e.object(1)->lastTest, e.object(1)->interval, e.object(1)->method})
        for (const QString &word : cell.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            QVERIFY2(printed.contains(word), qPrintable(cell));
    const QString text = printed.join(QString());
    QVERIFY(!text.contains(QChar(0x2026))); // no ellipsis anywhere
}

void TestMainForm::printShownColumnsAndRows()
{
    if (!havePdfToText()) {
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            QFAIL("pdftotext (poppler-utils) is needed");
        QSKIP("pdftotext (poppler-utils) is not installed");
    }
    Fixture f;
    f.show();
    MonitorEngine &e = f.session->engine();
    ObserverRecord named = presentObject(f.path("n"));
    named.Comment = QStringLiteral("Ledger");
    e.AppendObject(named, QStringLiteral("first"));
    e.AppendObject(presentObject(f.path("m")), QStringLiteral("second"));
    QTRY_COMPARE(e.testsInFlight(), 0);
    e.setStatus(0, QStringLiteral("OK"));
    e.setStatus(1, QStringLiteral("Error"));
    // Shown: the Name and Response columns, and the problems only.
    f.form->ListMenus->OnlyProblemsAction->trigger();
    const QString pdf = f.path("shown.pdf");
    printToPdf(*f.form, pdf);
    bool ok = false;
    const QList<Word> words = pdfWords(pdf, &ok);
    QVERIFY(ok);
    QStringList texts;
    for (const Word &w : words)
        texts << w.text;
    QVERIFY(texts.contains(QStringLiteral("Name")) && texts.contains(QStringLiteral("Response")));
    QVERIFY(texts.contains(QStringLiteral("second")));
    QVERIFY(!texts.contains(QStringLiteral("first")));
    // Hidden: the Name column goes from the printout too.
    f.form->ListMenus->columnActions.at(0)->trigger();
    printToPdf(*f.form, pdf);
    texts.clear();
    for (const Word &w : pdfWords(pdf, &ok))
        texts << w.text;
    QVERIFY(!texts.contains(QStringLiteral("Name")));
    QVERIFY(texts.contains(QStringLiteral("Response")));
}

void TestMainForm::printWithoutPrinter()
{
    Fixture f;
    f.show();
    f.session->engine().AppendObject(presentObject(f.path("a")), QStringLiteral("a"));
    f.session->project().setModified(true);
    // The dialog is confirmed, but there is no printer behind it.
    f.form->printDialog = [](QPrinter &printer) {
        printer.setOutputFormat(QPrinter::NativeFormat);
        printer.setPrinterName(QString());
        return true;
    };
    QTest::keyClick(f.form.get(), Qt::Key_P, Qt::ControlModifier);
    QCOMPARE(f.prompt.shown.size(), 1);
    QCOMPARE(f.prompt.shown.at(0).title, QStringLiteral("Error"));
    QVERIFY2(f.prompt.shown.at(0).text.contains(QStringLiteral("No printer")),
             qPrintable(f.prompt.shown.at(0).kind + f.prompt.shown.at(0).text));
    QCOMPARE(f.session->engine().count(), 1);
    QVERIFY(f.form->SaveToolButton->isEnabled());

    // A cancelled print dialog prints nothing and says nothing.
    f.form->printDialog = [](QPrinter &) { return false; };
    f.form->PrintAction->trigger();
    QCOMPARE(f.prompt.shown.size(), 1);
}

void TestMainForm::customizeToolbar()
{
    Fixture f;
    f.show();
    TMainForm &w = *f.form;
    const QList<QAction *> original = w.toolbarLayout();
    // Remove "New project" (the first button), add "Exit" after "Open
    // existing" and move it up to the front.
    w.customizeDialogExec = [&](CustomizeToolbarDialog &d) {
        d.toolbarList()->setCurrentRow(0);
        QTest::mouseClick(d.removeButton(), Qt::LeftButton);
        for (int i = 0; i < d.availableList()->count(); ++i)
            if (d.availableList()->item(i)->text() == QLatin1String("Exit"))
                d.availableList()->setCurrentRow(i);
        d.toolbarList()->setCurrentRow(0);
        QTest::mouseClick(d.addButton(), Qt::LeftButton);
        QTest::mouseClick(d.upButton(), Qt::LeftButton);
        return int(QDialog::Accepted);
    };
    w.CustomizeActionBars1->trigger();
    QList<QAction *> expected = original.mid(1);
    expected.prepend(w.ExitAction);
    QCOMPARE(w.toolbarLayout(), expected);
    QVERIFY(w.ToolBar->widgetForAction(w.ExitAction));
    QVERIFY(!w.ToolBar->widgetForAction(w.NewProjectAction));
    // The layout is kept in the options and comes back from there.
    QVERIFY(f.option(ViewSettings::ToolbarKey).startsWith(QStringLiteral("ExitAction,OpenProjectAction,")));
    w.setToolbarLayout(original);
    w.restoreView();
    QCOMPARE(w.toolbarLayout(), expected);

    // Cancel changes nothing; Reset brings back the first layout.
    w.customizeDialogExec = [&](CustomizeToolbarDialog &d) {
        d.toolbarList()->setCurrentRow(0);
        QTest::mouseClick(d.removeButton(), Qt::LeftButton);
        return int(QDialog::Rejected);
    };
    w.CustomizeActionBars1->trigger();
    QCOMPARE(w.toolbarLayout(), expected);
    w.customizeDialogExec = [&](CustomizeToolbarDialog &d) {
        QTest::mouseClick(d.resetButton(), Qt::LeftButton);
        return int(QDialog::Accepted);
    };
    w.CustomizeActionBars1->trigger();
    QCOMPARE(w.toolbarLayout(), original);
    QVERIFY(!f.settings->contains(QStringLiteral("Option/") + ViewSettings::ToolbarKey));
    // The buttons stay usable: the first is New again and works.
    f.session->engine().AppendObject(presentObject(f.path("a")), QStringLiteral("a"));
    QTest::mouseClick(w.ToolBar->widgetForAction(w.NewProjectAction), Qt::LeftButton);
    QCOMPARE(f.session->engine().count(), 0);
}

void TestMainForm::helpHomePageContact()
{
    Fixture f;
    f.show();
    f.form->createWindows();
    QVERIFY(f.form->HelpForm);
    QVERIFY(!f.form->HelpForm->isVisible());
    QTest::keyClick(f.form.get(), Qt::Key_F1);
    QTRY_VERIFY(f.form->HelpForm->isVisible());
    QVERIFY2(f.form->HelpForm->currentUrl().toLocalFile().endsWith(QStringLiteral("Help/quimbel/index.htm")),
             qPrintable(f.form->HelpForm->currentUrl().toString()));
    // The page is this program's own help, not a page-not-found view.
    QVERIFY(
        f.form->HelpForm->WebBrowser1->toPlainText().contains(QStringLiteral("Adding, editing and deleting objects")));
    f.form->HelpForm->close();

    f.menuAction("&Help", "H&ome Page")->trigger();
    f.menuAction("&Help", "&Contact As")->trigger();
    QCOMPARE(f.desktop.calls, QStringList({QStringLiteral("open|") + TMainForm::HomePageUrl,
                                           QStringLiteral("open|") + TMainForm::ContactUrl}));
    QVERIFY(TMainForm::HomePageUrl.startsWith(QStringLiteral("http")));
    QVERIFY(TMainForm::ContactUrl.startsWith(QStringLiteral("mailto:"), Qt::CaseInsensitive));
}

namespace
{

void clickItem(QListWidget *list, int row)
{
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
}

void typeText(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

// A stored alert profile and schedule for the editors to offer.
void storeProfileAndSchedule(const QString &profile, const QString &schedule)
{
    AlertProfileList profiles(Paths::dataFile(QStringLiteral("profile.dat")));
    QCOMPARE(profiles.addProfile(profile), 0);
    QVERIFY(profiles.save());
    ScheduleList schedules;
    QVERIFY(schedules.New(schedule));
    QVERIFY(schedules.SaveSchedules());
}

} // namespace

void TestMainForm::addAndEditWithTheEditorsAsPickers()
{
    Fixture f;
    storeProfileAndSchedule(QStringLiteral("Servers"), QStringLiteral("Nights"));
    f.show();
    f.form->createWindows();
    TMainForm &w = *f.form;
    const QString target = f.path("flag");
    writeFile(target, "x");

    // Add: the wizard's "Folder/File present" icon, then the parameters, with
    // the profile and the schedule chosen in the real editors.
    whenModal(w.NewFileForm, [&] {
        QTabBar *bar = w.NewFileForm->PageControl1->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
        clickItem(w.NewFileForm->DiskListView, 2);
        QTest::mouseClick(w.NewFileForm->OKButton, Qt::LeftButton);
    });
    whenModal(w.ObjectParamsForm, [&] {
        QCOMPARE(w.ObjectParamsForm->windowTitle(), QStringLiteral("Folder/File present Options"));
        typeText(w.ObjectParamsForm->PresentTargetEdit, target);
        whenModal(w.AlertProfileForm, [&] {
            QCOMPARE(w.AlertProfileForm->ProfileListBox->count(), 1);
            clickItem(w.AlertProfileForm->ProfileListBox, 0);
            QTest::mouseClick(w.AlertProfileForm->OKButton, Qt::LeftButton);
        });
        QTest::mouseClick(w.ObjectParamsForm->AlertProfileButton, Qt::LeftButton);
        whenModal(w.ScheduleForm, [&] {
            clickItem(w.ScheduleForm->ScheduleListBox, 0);
            QTest::mouseClick(w.ScheduleForm->OKButton, Qt::LeftButton);
        });
        QTest::mouseClick(w.ObjectParamsForm->ScheduleButton, Qt::LeftButton);
        QTest::mouseClick(w.ObjectParamsForm->OKButton, Qt::LeftButton);
    });
    w.AddObjectAction->trigger();
    QCOMPARE(f.session->engine().count(), 1);
    const ObserverObject *o = f.session->engine().object(0);
    QCOMPARE(o->caption, target);
    QCOMPARE(o->record.AlertProfileName, QStringLiteral("Servers"));
    QCOMPARE(o->record.ScheduleName, QStringLiteral("Nights"));
    QTRY_COMPARE(o->status, QStringLiteral("OK")); // tested once on creation
    QVERIFY(w.SaveToolButton->isEnabled());

    // Edit: the editors open on the object's profile and schedule; leaving
    // the profile editor with nothing selected keeps the object's profile.
    w.ItemsListView->selectRow(0);
    QString profileShown, scheduleShown;
    whenModal(w.ObjectParamsForm, [&] {
        whenModal(w.AlertProfileForm, [&] {
            profileShown = w.AlertProfileForm->selectedProfileName();
            w.AlertProfileForm->selectProfile(-1);
            QTest::mouseClick(w.AlertProfileForm->OKButton, Qt::LeftButton);
        });
        QTest::mouseClick(w.ObjectParamsForm->AlertProfileButton, Qt::LeftButton);
        whenModal(w.ScheduleForm, [&] {
            scheduleShown = w.ScheduleForm->selectedScheduleName();
            QTest::mouseClick(w.ScheduleForm->OKButton, Qt::LeftButton);
        });
        QTest::mouseClick(w.ObjectParamsForm->ScheduleButton, Qt::LeftButton);
        QTest::mouseClick(w.ObjectParamsForm->OKButton, Qt::LeftButton);
    });
    w.EditObjectAction->trigger();
    QCOMPARE(profileShown, QStringLiteral("Servers"));
    QCOMPARE(scheduleShown, QStringLiteral("Nights"));
    QCOMPARE(f.session->engine().object(0)->record.AlertProfileName, QStringLiteral("Servers"));
    QCOMPARE(f.session->engine().object(0)->record.ScheduleName, QStringLiteral("Nights"));

    // Delete through the toolbar button.
    w.ItemsListView->selectRow(0);
    QTest::mouseClick(w.ToolBar->widgetForAction(w.DeleteObjectAction), Qt::LeftButton);
    QCOMPARE(f.session->engine().count(), 0);
}

void TestMainForm::editorsAndAnalyserFromTheirActions()
{
    Fixture f;
    f.show();
    f.form->createWindows();
    TMainForm &w = *f.form;
    struct Case {
        QAction *action;
        QDialog *window;
    };
    const QList<Case> cases = {{w.ViewScheduleAction, w.ScheduleForm},
                               {w.AlertProfileAction, w.AlertProfileForm},
                               {w.LogAnalyserAction, w.LogAnalyserForm},
                               {w.ProgramOptionAction, w.ProgramOptionForm}};
    for (const Case &c : cases) {
        QVERIFY(c.window);
        bool opened = false;
        whenModal(c.window, [&] { opened = true; });
        c.action->trigger();
        QVERIFY2(opened, qPrintable(c.action->text()));
        QVERIFY(!c.window->isVisible());
    }

    // The analyser shows the log as it is when it opens, the main window's
    // own start line included.
    w.StartButton->trigger();
    int rows = -1;
    whenModal(w.LogAnalyserForm, [&] { rows = w.LogAnalyserForm->findChild<QTableView *>()->model()->rowCount(); });
    w.LogAnalyserAction->trigger();
    QCOMPARE(rows, f.session->eventLog().count());
    QVERIFY(rows > 0);

    // The availability window is not modal: it opens beside the main window
    // on the main window's own log, and a second use brings the same one.
    f.session->eventLog().appendLine(QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")) +
                            QStringLiteral(";;gw;;gw Ping OK;;Ping"));
    QVERIFY(!w.AvailabilityForm);
    w.AvailabilityAction->trigger();
    TAvailabilityForm *availability = w.AvailabilityForm;
    QVERIFY(availability);
    QVERIFY(availability->isVisible());
    QVERIFY(!availability->isModal());
    QVERIFY(QTest::qWaitFor([&] { return availability->isReady(); }, 10000));
    QCOMPARE(availability->AvailabilityView->model()->rowCount(), 1);
    QCOMPARE(availability->rows().front().host, QStringLiteral("gw"));
    availability->hide();
    w.AvailabilityAction->trigger();
    QCOMPARE(w.AvailabilityForm, availability);
    QVERIFY(availability->isVisible());
}

void TestMainForm::availabilityFromTheHistory()
{
    // Two TCP objects on one host: the event log cannot tell them apart,
    // the history can, so the window shows two rows.
    Fixture f;
    QVERIFY(f.session->historyEnabled());
    f.show();
    f.form->createWindows();
    QTcpServer a, b;
    QVERIFY(a.listen(QHostAddress::LocalHost, 0) && b.listen(QHostAddress::LocalHost, 0));
    const quint16 pa = a.serverPort(), pb = b.serverPort();
    a.close();
    b.close();
    MonitorEngine &e = f.session->engine();
    e.AppendObject(tcpObject(QStringLiteral("127.0.0.1"), pa), QStringLiteral("127.0.0.1"));
    e.AppendObject(tcpObject(QStringLiteral("127.0.0.1"), pb), QStringLiteral("127.0.0.1"));
    QTRY_VERIFY(!e.object(0)->lastTest.isEmpty() && !e.object(1)->lastTest.isEmpty());
    QVERIFY(f.session->history());
    QVERIFY(f.session->history()->flush());
    // The window's span ends at the current whole second: a result of this
    // very second would be a stretch of no length yet.
    QTest::qWait(1100);

    f.form->AvailabilityAction->trigger();
    TAvailabilityForm *availability = f.form->AvailabilityForm;
    QVERIFY(availability);
    QVERIFY(QTest::qWaitFor([&] { return availability->isReady(); }, 10000));
    QStringList hosts;
    for (const Availability::Figures &row : availability->rows())
        hosts << row.host;
    hosts.sort();
    QStringList expected{QStringLiteral("127.0.0.1:%1").arg(pa), QStringLiteral("127.0.0.1:%1").arg(pb)};
    expected.sort();
    QCOMPARE(hosts, expected);
}

void TestMainForm::alertDeliveriesWindowAndLastMail()
{
    Fixture f;
    f.show();
    f.form->createWindows();
    TMainForm &w = *f.form;
    AlertDeliveries &deliveries = f.session->deliveries();
    AlertDelivery mail;
    mail.object = QStringLiteral("db1");
    mail.channel = DeliveryChannel::Mail;
    mail.target = QStringLiteral("ops@example.org");
    mail.state = AlertDelivery::Failed;
    mail.reason = QStringLiteral("535 authentication failed");
    deliveries.record(mail);

    // View > Alert deliveries: beside the main window, the same one again.
    w.AlertDeliveriesAction->trigger();
    TAlertDeliveriesForm *window = w.AlertDeliveriesForm;
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QVERIFY(!window->isModal());
    QCOMPARE(window->model()->rowCount(), 1);
    QVERIFY2(window->StateLabel->text().contains(QStringLiteral("535 authentication failed")),
             qPrintable(window->StateLabel->text()));
    window->hide();
    w.AlertDeliveriesAction->trigger();
    QCOMPARE(w.AlertDeliveriesForm, window);

    // The options' Mail server page tells of the last alert mail, and of a
    // newer one while it is open.
    TProgramOptionForm *d = w.ProgramOptionForm;
    QString atOpening, later;
    whenModal(d, [&] {
        atOpening = d->LastMailLabel->isHidden() ? QString() : d->LastMailLabel->text();
        AlertDelivery sent = mail;
        sent.state = AlertDelivery::Sent;
        sent.reason.clear();
        f.session->deliveries().record(sent);
        later = d->LastMailLabel->text();
        QTest::mouseClick(d->CancelBtn, Qt::LeftButton);
    });
    w.ProgramOptionAction->trigger();
    QVERIFY2(atOpening.startsWith(QStringLiteral("Last alert mail: ")) &&
                 atOpening.contains(QStringLiteral("to ops@example.org (db1, Dead): failed: 535 authentication failed")),
             qPrintable(atOpening));
    QVERIFY2(later.endsWith(QStringLiteral(": sent")), qPrintable(later));
}

void TestMainForm::programOptionsFromTheMainWindow()
{
    Fixture f;
    f.option("WinState", "0");
    f.show();
    f.form->createWindows();
    TMainForm &w = *f.form;
    TProgramOptionForm *d = w.ProgramOptionForm;
    QVERIFY(d);

    // Cancel after changing the subject and the tray box: nothing changes.
    whenModal(d, [&] {
        QCOMPARE(d->PageControl->currentIndex(), 0);
        d->PageControl->setCurrentIndex(2);
        typeText(d->MailSubjectEdit, QStringLiteral("Changed"));
        d->PageControl->setCurrentIndex(0);
        QTest::mouseClick(d->MinimizeToTrayCB, Qt::LeftButton, {}, QPoint(8, d->MinimizeToTrayCB->height() / 2));
        QVERIFY(d->MinimizeToTrayCB->isChecked());
        QTest::mouseClick(d->CancelBtn, Qt::LeftButton);
    });
    w.ProgramOptionAction->trigger();
    QCOMPARE(f.session->options().MailSubject, QStringLiteral("Velmora Sentrova"));
    w.showMinimized();
    QTest::qWait(50);
    QVERIFY(!w.isInTray());
    w.showNormal();

    // OK: saved, and minimising now goes to the tray.
    whenModal(d, [&] {
        QVERIFY(!d->MinimizeToTrayCB->isChecked());
        QTest::mouseClick(d->MinimizeToTrayCB, Qt::LeftButton, {}, QPoint(8, d->MinimizeToTrayCB->height() / 2));
        QTest::mouseClick(d->OKBtn, Qt::LeftButton);
    });
    w.ProgramOptionAction->trigger();
    QCOMPARE(f.option("Minimize To Tray"), QStringLiteral("1"));
    w.showMinimized();
    QTest::qWait(50);
    QVERIFY(w.isInTray());
    QVERIFY(w.TrayIcon->isVisible());
}

void TestMainForm::trendCountsStopAtTheirLimit()
{
    // A half-hour's counts are 16 bits: more results than that in one
    // half-hour stop at the limit (they never wrap to an empty slot), and
    // the mean stays right; a response beyond the sum's range is capped.
    TrendCache trends;
    const QDateTime now(QDate(2026, 12, 13), QTime(12, 10), Qt::UTC);
    trends.setClock([now] { return now; });
    const QUuid id = QUuid::createUuid();
    const qint64 secs = now.toSecsSinceEpoch();
    for (int i = 0; i < 70000; ++i)
        trends.add(id, secs, i % 10 != 0, 20);
    const TrendCache::Slot last = trends.trend(id).back();
    QCOMPARE(int(last.tests), 65535);
    QCOMPARE(int(last.responded), 65535);
    QCOMPARE(last.meanMs(), 20.0);
    QVERIFY(last.failures > 6000 && last.failures < 7000);
    TrendCache slow;
    slow.setClock([now] { return now; });
    slow.add(id, secs, true, qint64(1) << 40);
    slow.add(id, secs, true, qint64(1) << 40);
    QCOMPARE(slow.trend(id).back().sumMs, std::numeric_limits<quint32>::max());
}

void TestMainForm::trendKeepsEachHalfHour()
{
    // Results of several half-hours in any order: the current one, earlier
    // ones arriving after later ones, one that turns the current half-hour
    // into an earlier one, and one older than the day, which shows nowhere.
    TrendCache trends;
    const QDateTime now(QDate(2026, 12, 13), QTime(12, 10), Qt::UTC);
    trends.setClock([now] { return now; });
    const QUuid id = QUuid::createUuid();
    const qint64 secs = now.toSecsSinceEpoch();
    const qint64 half = TrendCache::SlotSecs;
    trends.add(id, secs - 2 * half, true, 10); // the latest, for now
    trends.add(id, secs, false, 30);           // a new latest
    trends.add(id, secs - 2 * half, true, 20); // back into the earlier one
    trends.add(id, secs - 5 * half, false, -1);
    trends.add(id, secs - 49 * half, true, 5); // more than a day ago
    trends.add(id, secs, true, 50);
    const TrendCache::Trend trend = trends.trend(id);
    struct Want {
        int back, tests, failures;
        double mean;
    };
    for (const Want &w : {Want{0, 2, 1, 40.0}, Want{2, 2, 0, 15.0}, Want{5, 1, 1, -1.0}, Want{1, 0, 0, -1.0}}) {
        const TrendCache::Slot &slot = trend[size_t(TrendCache::Slots - 1 - w.back)];
        QCOMPARE(slot.index, qint32(secs / half - w.back));
        QCOMPARE(int(slot.tests), w.tests);
        QCOMPARE(int(slot.failures), w.failures);
        QCOMPARE(slot.meanMs(), w.mean);
    }
    int tests = 0;
    for (const TrendCache::Slot &slot : trend)
        tests += slot.tests;
    QCOMPARE(tests, 5);
}

QTEST_MAIN(TestMainForm)
#include "test_mainform.moc"
