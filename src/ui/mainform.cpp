/*
 * Builds the program's main window and routes its commands. The constructor creates the actions
 * from one table, then the list view, menus, toolbar, status bar, list menus and tray, and
 * connects them to the Session, which owns the project, the engine and the stores. The first show
 * loads the window placement and starts the session; closing either waits for a running file
 * command, asks the session's save question, or is forced by quitWithoutQuestions, and FormClose
 * saves the placement and stops the session once. Most commands are single calls into the session;
 * the object commands and the helper windows work only after createWindows has run.
 */
#include "mainform.h"

#include "alerts/alertdeliveriesform.h"
#include "alerts/alertprofileform.h"
#include "alerts/desktopservices.h"
#include "alerts/dispatcher.h"
#include "app/session.h"
#include "core/engine.h"
#include "core/projectfile.h"
#include "core/prompt.h"
#include "customizetoolbardialog.h"
#include "eventlog/availabilityform.h"
#include "eventlog/loganalyserform.h"
#include "listprinter.h"
#include "mainstatus.h"
#include "maintray.h"
#include "mutemenu.h"
#include "newfileform.h"
#include "objectcommands.h"
#include "objectparamsform.h"
#include "observerlist.h"
#include "qtprompt.h"
#include "schedules/scheduleform.h"
#include "sentrovaicons.h"
#include "settings/autostart.h"
#include "settings/programoptionform.h"
#include "settings/programoptions.h"
#include "widgets/aboutform.h"
#include "widgets/helpform.h"
#include "widgets/selectdateform.h"
#include "widgets/selectportform.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>

// The maker's addresses, the same as the about box's.
const QString TMainForm::HomePageUrl = QString::fromLatin1(TAboutForm::HomePageUrl);
const QString TMainForm::ContactUrl = QString::fromLatin1(TAboutForm::ContactUrl);

// The printer helper exists from the start and keeps its QPrinter, and with it the chosen setup,
// for the whole run.
TMainForm::TMainForm(Session &session, QWidget *parent)
    : QMainWindow(parent), m_session(session), m_printing(std::make_unique<ListPrinter>())
{
    setWindowTitle(QStringLiteral("Velmora Sentrova"));
    setWindowIcon(SentrovaIcons::appIcon());
    resize(617, 347);

    // The actions come first: the menus, the toolbar, the tray and connectSession all use the
    // action pointers.
    createActions();
    // The list view must exist before the status bar and the list menus, which both take it.
    ItemsListView = new ObserverListView(m_session.engine(), this);
    createMenus();
    createToolBar();
    // A double click on a row edits its object.
    connect(ItemsListView, &ObserverListView::rowActivated, this, [this](int row) {
        // Selecting first matters because the edit command reads selectedRow().
        selectRow(row);
        EditItemToolButtonClick();
    });
    setCentralWidget(ItemsListView);
    // The view is the context, so these connections end when the view is destroyed.
    connect(&m_session.project(), &ProjectController::loadStarted, ItemsListView,
            [this] { ItemsListView->setLoading(true); });
    connect(&m_session.project(), &ProjectController::loadFinished, ItemsListView,
            [this] { ItemsListView->setLoading(false); });
    createStatusBar();
    createListMenus();
    // The tray reuses the Start and Exit actions, so it is built after createActions.
    m_tray = new MainTray(StartButton, ExitAction, this);
    TrayIcon = m_tray->icon();
    connect(m_tray, &MainTray::clicked, this, &TMainForm::TrayIconClick);
    connectSession();
    MuteMenu::install(this, m_session, nullptr, m_tray->icon()->contextMenu());
    // Adds MuteMenu's pause entries for the row to the menu it is given.
    listMenuHook = [this](QMenu *menu, int row) { MuteMenu::addPauseEntries(menu, m_session, row, this); };
}

TMainForm::~TMainForm()
{
    // The view lets go of the engine's model before the session goes.
    ItemsListView->detach();
}

void TMainForm::connectSession()
{
    ProjectController &project = m_session.project();
    // Save is enabled only while the project has unsaved changes; the signal fires only on change,
    // so the next line sets the starting state.
    connect(&project, &ProjectController::modifiedChanged, SaveToolButton, &QAction::setEnabled);
    SaveToolButton->setEnabled(project.isModified());
    // The title names the open project and marks unsaved changes.
    connect(&project, &ProjectController::modifiedChanged, this, &TMainForm::updateTitle);
    connect(&project, &ProjectController::fileNameChanged, this, &TMainForm::updateTitle);
    // While "Start with my desktop session" is on, its entry starts the
    // project opened or saved last.
    connect(&project, &ProjectController::fileNameChanged, this, [](const QString &name) {
        Autostart::followProject(QCoreApplication::applicationFilePath(), name);
    });
    // The observer's state can also change without the action (Auto Start,
    // the tray, another window): the button follows.
    connect(&m_session, &Session::observerStateChanged, StartButton, &QAction::setChecked);
    // The tray follows the session's state itself.
    m_tray->follow(m_session);
    connect(&m_session, &Session::notice, this, &TMainForm::showNotice);
    connect(&m_session, &Session::storeError, this, &TMainForm::showStoreError);
}

void TMainForm::createActions()
{
    // The object names are the ones the program has always used.
    struct ActionDef {
        // A pointer to the TMainForm member that receives the created action.
        QAction *TMainForm::*member;
        const char *name, *caption, *hint, *icon, *shortcut;
        void (TMainForm::*handler)();
    };
    // Static, so the table is built once; the char strings are converted in the loop.
    static const ActionDef actionDefs[] = {
        // File
        {&TMainForm::NewProjectAction, "NewProjectAction", "&New project", "Create new project file", "new",
         "Ctrl+N", &TMainForm::Newproject1Click},
        {&TMainForm::OpenProjectAction, "OpenProjectAction", "&Open existing", "Opens an existing project file",
         "open", "Ctrl+O", &TMainForm::OpenToolButtonClick},
        {&TMainForm::SaveToolButton, "SaveToolButton", "&Save project", "Save current project file", "save", "Ctrl+S",
         &TMainForm::SaveToolButtonClick},
        {&TMainForm::SaveProjectAsAction, "SaveProjectAsAction", "S&ave as...", "Save project with new name",
         "saveas", "", &TMainForm::SaveAs1Click},
        {&TMainForm::AppendAction, "AppendAction", "A&ppend", "Append from existing project file", "append", "",
         &TMainForm::Append1Click},
        {&TMainForm::PrinterSetupAction, "PrinterSetupAction", "P&rinter setup", "Printer setup", "printersetup", "",
         &TMainForm::Printersetup1Click},
        {&TMainForm::PrintAction, "PrintAction", "Pr&int", "Print current project", "print", "Ctrl+P",
         &TMainForm::Print1Click},
        {&TMainForm::ExitAction, "ExitAction", "&Exit", "Exit from Velmora Sentrova", "exit", "Alt+F4",
         &TMainForm::CloseButtonClick},
        // Project
        {&TMainForm::AddObjectAction, "AddObjectAction", "&Add observer object", "Add Observer object to Sentrova list",
         "add", "Ctrl+A", &TMainForm::Add1Click},
        {&TMainForm::EditObjectAction, "EditObjectAction", "&Edit selected object",
         "Edit properties of selected observer object", "edit", "Ctrl+E", &TMainForm::EditItemToolButtonClick},
        {&TMainForm::DeleteObjectAction, "DeleteObjectAction", "&Delete selected", "Delete selected observer object",
         "delete", "Ctrl+D", &TMainForm::DelItemToolButtonClick},
        {&TMainForm::StartButton, "StartButton", "&Start observer", "Start observer", "start", "Ctrl+R",
         &TMainForm::Start1Click},
        {&TMainForm::RefreshSelectedAction, "RefreshSelectedAction", "&Refresh Selected", "Refresh Selected",
         "refresh", "Ctrl+U", &TMainForm::RefreshToolButtonClick},
        {&TMainForm::RefreshAllAction, "RefreshAllAction", "Re&fresh all", "Refresh all objects", "refreshall", "",
         &TMainForm::RefreshAll1Click},
        // View
        {&TMainForm::ViewScheduleAction, "VewSheduleAction", "&Vew Shedule", "Vew Shedule", "schedule", "",
         &TMainForm::Schedule1Click},
        {&TMainForm::AlertProfileAction, "AlertProfileAction", "&Alert Profile", "View Alert Profile", "alertprofile",
         "", &TMainForm::AlertProfile1Click},
        {&TMainForm::LogAnalyserAction, "LogAnalyserAction", "&Log Analyser", "View Log Analyser", "loganalyser", "",
         &TMainForm::Log1Click},
        {&TMainForm::AvailabilityAction, "AvailabilityAction", "Availa&bility", "View the availability of every object",
         "loganalyser", "", &TMainForm::Availability1Click},
        {&TMainForm::AlertDeliveriesAction, "AlertDeliveriesAction", "Alert &deliveries",
         "View whether the alerts reached anyone", "alertprofile", "", &TMainForm::AlertDeliveries1Click},
        // Tools
        {&TMainForm::ProgramOptionAction, "ProgramOptionAction", "&Program options", "Program options", "options", "",
         &TMainForm::Programoption1Click},
        {&TMainForm::CustomizeActionBars1, "CustomizeActionBars1", "&Customize toolbar", "Customize toolbar buttons",
         "customize", "", &TMainForm::CustomizeToolbarClick},
        // Help
        {&TMainForm::HelpAction, "HelpAction", "&Help", "", "help", "F1", &TMainForm::Help2Click},
        {&TMainForm::HomePageAction, "HomePageAction", "H&ome Page", "Velmora Software Labs Home Page", "homepage", "",
         &TMainForm::HomePage1Click},
        {&TMainForm::ContactUsAction, "ContactAsAction", "&Contact As", "Contact As", "contact", "",
         &TMainForm::Mailme1Click},
        {&TMainForm::AboutAction, "AboutAction", "About", "About Velmora Sentrova", "about", "",
         &TMainForm::AboutToolButtonClick},
    };
    for (const ActionDef &def : actionDefs) {
        // Latin-1 conversion, so the table's strings must stay within Latin-1.
        const QString caption = QString::fromLatin1(def.caption), hint = QString::fromLatin1(def.hint);
        auto *a = new QAction(SentrovaIcons::icon(QString::fromLatin1(def.icon)), caption, this);
        a->setObjectName(QLatin1String(def.name));
        a->setStatusTip(hint);
        // An empty hint falls back to the caption without its mnemonic marker, so "&Help" gets the
        // tooltip "Help".
        a->setToolTip(hint.isEmpty() ? QString(caption).remove(QLatin1Char('&')) : hint);
        // An empty shortcut string gives an empty key sequence, that is, no shortcut.
        a->setShortcut(QKeySequence(QString::fromLatin1(def.shortcut)));
        a->setShortcutContext(Qt::WindowShortcut);
        // triggered(bool) connects to a handler with no arguments; Qt drops the bool.
        connect(a, &QAction::triggered, this, def.handler);
        // Every action is offered to the toolbar customize dialog.
        m_allActions << a;
        addAction(a); // shortcuts work while the window has the focus, also with the toolbar hidden
        // Fills the member named in the table, such as NewProjectAction.
        this->*def.member = a;
    }
    // Its checked state stands for the observer's state: Start1Click reads it, and the session's
    // signal sets it.
    StartButton->setCheckable(true);
}

void TMainForm::createMenus()
{
    // Kept in FileMenu and ViewMenu so that entries can be added to them later.
    QMenu *file = FileMenu = menuBar()->addMenu(QStringLiteral("&File"));
    file->addActions({NewProjectAction, OpenProjectAction, SaveToolButton, SaveProjectAsAction});
    file->addSeparator();
    file->addAction(AppendAction);
    file->addSeparator();
    file->addActions({PrinterSetupAction, PrintAction});
    file->addSeparator();
    file->addAction(ExitAction);

    QMenu *project = menuBar()->addMenu(QStringLiteral("&Project"));
    project->addActions({AddObjectAction, EditObjectAction, DeleteObjectAction});
    project->addSeparator();
    project->addAction(StartButton);
    project->addSeparator();
    project->addActions({RefreshSelectedAction, RefreshAllAction});

    QMenu *view = ViewMenu = menuBar()->addMenu(QStringLiteral("&View"));
    view->addActions(
        {ViewScheduleAction, AlertProfileAction, LogAnalyserAction, AvailabilityAction, AlertDeliveriesAction});

    QMenu *tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    tools->addActions({ProgramOptionAction, CustomizeActionBars1});

    QMenu *help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(HelpAction);
    help->addSeparator();
    help->addActions({HomePageAction, ContactUsAction});
    help->addSeparator();
    help->addAction(AboutAction);
}

void TMainForm::createToolBar()
{
    ToolBar = addToolBar(QStringLiteral("Toolbar"));
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    ToolBar->setMovable(false);
    ToolBar->setIconSize(QSize(24, 24));
    // A nullptr stands for a separator, the same convention that toolbarLayout and
    // setToolbarLayout use.
    m_defaultToolbar = {
        NewProjectAction, OpenProjectAction,  SaveToolButton,     nullptr,          PrintAction, nullptr,
        AddObjectAction,  EditObjectAction,   DeleteObjectAction, nullptr,          StartButton, RefreshSelectedAction,
        nullptr,          ViewScheduleAction, AlertProfileAction, LogAnalyserAction};
    setToolbarLayout(m_defaultToolbar);
}

QList<QAction *> TMainForm::toolbarLayout() const
{
    QList<QAction *> out;
    // Separators come back as nullptr, so the result can be passed back to setToolbarLayout
    // unchanged.
    for (QAction *a : ToolBar->actions())
        out << (a->isSeparator() ? nullptr : a);
    return out;
}

void TMainForm::setToolbarLayout(const QList<QAction *> &layout)
{
    // Only the toolbar is emptied; the actions stay owned by the window and remain in the menus.
    ToolBar->clear();
    for (QAction *a : layout) {
        if (a)
            ToolBar->addAction(a);
        else
            ToolBar->addSeparator();
    }
}

void TMainForm::createStatusBar()
{
    // The panels belong to MainStatus; the window keeps only pointers to them.
    m_status = new MainStatus(statusBar(), m_session, ItemsListView);
    HintPanel = m_status->HintPanel;
    EmptyPanel = m_status->EmptyPanel;
    CausePanel = m_status->CausePanel;
    ProblemPanel = m_status->ProblemPanel;
}

// ---- start-up and shut-down -------------------------------------------------

void TMainForm::showEvent(QShowEvent *e)
{
    QMainWindow::showEvent(e);
    // Show events come again after every restore from minimized or from the tray; the start-up
    // runs only on the first.
    if (!m_firstShowDone) {
        m_firstShowDone = true;
        m_tray->setWatching(true);
        FormShow();
    }
}

void TMainForm::FormShow()
{
    // The window placement, the options dialog on the session's options, then
    // the session's start (stores, options, Auto Start) with the window up.
    LoadWindowPlacement();
    // Created before the session starts so that it exists while start() runs; the history store
    // and the metrics status are given to it only after a successful start.
    ProgramOptionForm =
        new TProgramOptionForm(m_session.options(), &m_session.prompt(), this, &m_session.passwords());
    ProgramOptionForm->setOptionsLocation(m_session.optionsLocation());
    // HelpForm exists here only if createWindows ran earlier; otherwise createWindows hands it
    // over itself, so the help reaches the options dialog in either order.
    if (HelpForm)
        ProgramOptionForm->setHelpForm(HelpForm);
    // Read at call time, so the dialog always sees the current project file name.
    ProgramOptionForm->setAutostartProject([this] { return m_session.project().ProjectFileName; });
    ProgramOptionForm->setMetricsHook([this](const ProgramOptions &o) { return m_session.applyMetrics(o); });
    // On failure the rest of the start-up is skipped.
    if (!m_session.start())
        return; // ended while the stores were read
    ProgramOptionForm->setMetricsStatus(m_session.metricsProblem());
    ProgramOptionForm->setHistoryStore(m_session.history());
    restoreView();
    // The Mail server page shows the last alert mail and how it went.
    ProgramOptionForm->setLastMailHook([this] {
        AlertDelivery m;
        // With no recorded mail delivery, the text is empty; otherwise it is one line with time,
        // target, object, side and outcome.
        return !m_session.deliveries().last(DeliveryChannel::Mail, &m)
                   ? QString()
                   : QStringLiteral("Last alert mail: %1 to %2 (%3, %4): %5")
                         .arg(QLocale().toString(m.time, QLocale::ShortFormat), m.target, m.object, m.sideText(),
                              m.outcomeText());
    });
    // Each new delivery refreshes the line while the dialog is open.
    connect(&m_session.deliveries(), &AlertDeliveries::recorded, ProgramOptionForm,
            &TProgramOptionForm::showLastMail);
    // These forms exist only if createWindows ran before the first show.
    if (AlertProfileForm)
        AlertProfileForm->reloadNames();
    if (ScheduleForm)
        ScheduleForm->reloadNames();
    applyTrayOption();
    // The project is unmodified.
    SaveToolButton->setEnabled(false);
    updateTitle();
}

void TMainForm::LoadWindowPlacement()
{
    // The scope operator calls the free function, not this member of the same name.
    const WindowPlacement wp = ::LoadWindowPlacement(m_session.optionsLocation());
    // Clears the minimized, maximized and full-screen states first, so that resize and move set
    // the normal geometry.
    setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
    // A stored size below 100 is raised to 100; 0 by 0 becomes 100 by 100.
    resize(qMax(wp.Width, 100), qMax(wp.Height, 100));
    move(wp.Left, wp.Top);
    switch (wp.WinState) {
    case WindowPlacement::Minimized:
        setWindowState(Qt::WindowMinimized);
        break;
    case WindowPlacement::Maximized:
        setWindowState(Qt::WindowMaximized);
        break;
    default:
        setWindowState(Qt::WindowNoState);
        break;
    }
}

void TMainForm::SaveWindowPlacement()
{
    WindowPlacement wp;
    // A window hidden in the tray counts as minimized.
    if (m_tray->isInTray() || isMinimized())
        wp.WinState = WindowPlacement::Minimized;
    else if (isMaximized())
        wp.WinState = WindowPlacement::Maximized;
    else
        wp.WinState = WindowPlacement::Normal;
    // Size and position are taken only in the normal state; otherwise they keep a default
    // WindowPlacement's values.
    if (wp.WinState == WindowPlacement::Normal) {
        wp.Width = width();
        wp.Height = height();
        wp.Left = x();
        wp.Top = y();
    }
    ::SaveWindowPlacement(wp, m_session.optionsLocation());
}

void TMainForm::closeEvent(QCloseEvent *e)
{
    // After FormClose every later close is accepted without asking again.
    if (m_closed) {
        e->accept();
        return;
    }
    // m_closingQueued is set only during the queued close() below, so that close passes this
    // branch instead of queueing itself once more.
    if (m_session.fileCommandRunning() && !m_noQuestions && !m_closingQueued) {
        // A project is being read or written: the window closes once that
        // has ended, so that the save question sees the whole project.
        e->ignore();
        m_session.runFileCommand([this] {
            m_closingQueued = true;
            close();
            m_closingQueued = false;
        });
        return;
    }
    // The session's question may cancel the close; quitWithoutQuestions skips it.
    if (!m_noQuestions && !m_session.closeQuery()) {
        e->ignore(); // Cancel: the window stays open
        return;
    }
    if (m_closed) { // ended while the question was open
        e->accept();
        return;
    }
    // The session is stopped before the event is accepted and before closed is emitted.
    FormClose();
    e->accept();
    emit closed();
}

void TMainForm::FormClose()
{
    // Guarded, so that closeEvent and quitWithoutQuestions can both call it and it runs only once.
    if (m_closed)
        return;
    m_closed = true;
    m_tray->setWatching(false);
    // Before the first show the window still has the constructor's size, which would overwrite the
    // stored placement.
    if (m_firstShowDone)
        SaveWindowPlacement();
    m_session.stop();
    TrayIcon->hide();
}

void TMainForm::quitWithoutQuestions()
{
    // Set first, so that closeEvent, showNotice and showStoreError open no more boxes from here
    // on.
    m_noQuestions = true;
    // From here on nothing asks and no alert acts; the stores are written.
    m_session.stopQuietly();
    // After a signal no box is left on the screen.
    QtPrompt::closeEveryBox(this);
    FormClose();
    // Hidden rather than closed, so closeEvent does not run; closed is emitted here instead.
    hide();
    emit closed();
}

void TMainForm::showStoreError(const QString &text)
{
    // Already on standard error; a box only while someone may answer it.
    if (!m_noQuestions && !m_session.isQuiet())
        m_session.prompt().message(QStringLiteral("Error"), text);
}

bool TMainForm::event(QEvent *e)
{
    // Consumed with true, so that QMainWindow does not also show the tip as a status bar message.
    if (e->type() == QEvent::StatusTip) {
        // Hints of actions and controls under the mouse go to the first panel.
        HintPanel->setText(static_cast<QStatusTipEvent *>(e)->tip());
        return true;
    }
    return QMainWindow::event(e);
}

void TMainForm::showNotice(const QString &title, const QString &text)
{
    if (m_noQuestions || m_session.isQuiet())
        return; // the program is ending: no box any more
    // Told once, without blocking: a box that does not wait for its answer.
    auto *box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText);
    // The box deletes itself when closed, and the window keeps no pointer to it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->setWindowModality(Qt::NonModal);
    // Shown on a later turn of the event loop; with the box as context, the call is dropped if the
    // box is gone by then.
    QTimer::singleShot(0, box, [box] { box->show(); });
}

// ---- tray ---------------------------------------------------------------------

void TMainForm::applyTrayOption()
{
    // Follows the options as they are now, so it is called again after the options dialog.
    m_tray->setMinimizeToTray(m_session.options().MinimizeToTray);
}

void TMainForm::setTrayAvailable(bool available)
{
    m_tray->setAvailable(available);
}

bool TMainForm::minimizeToTray() const
{
    return m_tray->minimizeToTray();
}

bool TMainForm::isInTray() const
{
    return m_tray->isInTray();
}

void TMainForm::TrayIconClick()
{
    m_tray->restoreWindow();
}

// ---- File ---------------------------------------------------------------------

void TMainForm::Newproject1Click()
{
    // Each File command is a single call into the session.
    m_session.newProject();
}

void TMainForm::OpenToolButtonClick()
{
    m_session.open();
}

void TMainForm::SaveToolButtonClick()
{
    m_session.save();
}

void TMainForm::SaveAs1Click()
{
    m_session.saveAs();
}

void TMainForm::Append1Click()
{
    m_session.append();
}

bool TMainForm::openProjectFile(const QString &path)
{
    return m_session.openFile(path);
}

void TMainForm::Printersetup1Click()
{
    // printerSetupDialog, when set, replaces the page setup dialog.
    m_printing->setup(this, printerSetupDialog);
}

void TMainForm::Print1Click()
{
    QString error;
    // Returns false only for a failed print; a cancelled dialog returns true and shows nothing.
    if (!m_printing->printWithDialog(this, printTable(), printDialog, &error))
        m_session.prompt().message(QStringLiteral("Error"), error);
}

// Prints the same table without any dialog, on the printer given.
bool TMainForm::printList(QPrinter &printer, QString *error)
{
    return ListPrinter::print(printer, printTable(), error);
}

void TMainForm::CloseButtonClick()
{
    // Goes through closeEvent, with the same questions as closing the window.
    close();
}

// ---- Project ------------------------------------------------------------------

int TMainForm::selectedRow() const
{
    return ItemsListView->selectedRow();
}

void TMainForm::selectRow(int row)
{
    ItemsListView->selectRow(row);
}

// The object commands exist once the program's windows are created.
void TMainForm::Add1Click()
{
    // m_commands is null until createWindows, and until then these commands do nothing.
    if (m_commands)
        m_commands->Add1Click();
}

void TMainForm::EditItemToolButtonClick()
{
    if (m_commands)
        m_commands->EditItemToolButtonClick(selectedRow());
}

void TMainForm::DelItemToolButtonClick()
{
    if (m_commands)
        m_commands->DelItemToolButtonClick(selectedRow());
}

void TMainForm::Start1Click()
{
    // A checkable action has already changed its state when triggered fires, so this is the new
    // state.
    m_session.setStarted(StartButton->isChecked());
}

void TMainForm::RefreshToolButtonClick()
{
    m_session.refresh(selectedRow());
}

void TMainForm::RefreshAll1Click()
{
    m_session.refreshAll();
}

// ---- View and Tools -----------------------------------------------------------

void TMainForm::Schedule1Click()
{
    // The View forms are null until createWindows, and until then the entries do nothing.
    if (ScheduleForm)
        ScheduleForm->showEditor();
}

void TMainForm::AlertProfile1Click()
{
    if (AlertProfileForm)
        AlertProfileForm->showEditor();
}

void TMainForm::Log1Click()
{
    if (LogAnalyserForm)
        LogAnalyserForm->Execute();
}

void TMainForm::Availability1Click()
{
    // A window beside the main one, not modal: it follows the log while
    // monitoring goes on.
    if (!AvailabilityForm) {
        // Made on first use, parented to the window, and reused afterwards.
        AvailabilityForm = new TAvailabilityForm(m_session.eventLog(), &m_session.prompt(), this);
        AvailabilityForm->setHistory(m_session.history());
    }
    AvailabilityForm->show();
    AvailabilityForm->raise();
    AvailabilityForm->activateWindow();
}

void TMainForm::AlertDeliveries1Click()
{
    // Modeless: it follows the deliveries while monitoring goes on.
    if (!AlertDeliveriesForm)
        AlertDeliveriesForm =
            new TAlertDeliveriesForm(m_session.deliveries(), &m_session.dispatcher().mailQueue(), this);
    AlertDeliveriesForm->show();
    AlertDeliveriesForm->raise();
    AlertDeliveriesForm->activateWindow();
}

void TMainForm::Programoption1Click()
{
    // The dialog edits the live options; OK saves them, any other close
    // reloads them. Either way the options are in force again afterwards.
    if (ProgramOptionForm)
        ProgramOptionForm->Execute();
    // Runs even when the options form does not exist yet.
    applyTrayOption();
    m_session.applyOptions();
}

void TMainForm::CustomizeToolbarClick()
{
    CustomizeToolbarDialog dialog(m_allActions, m_defaultToolbar, this);
    dialog.setLayout(toolbarLayout());
    // customizeDialogExec, when set, runs the dialog in place of exec().
    const int result = customizeDialogExec ? customizeDialogExec(dialog) : dialog.exec();
    if (result == QDialog::Accepted) {
        setToolbarLayout(dialog.toolbarLayout());
        // Only an accepted dialog changes and stores the toolbar.
        saveToolbar();
    }
}

// ---- Help ---------------------------------------------------------------------

void TMainForm::Help2Click()
{
    if (HelpForm)
        HelpForm->showHelp();
}

void TMainForm::HomePage1Click()
{
    // Both addresses go through the session's desktop actions.
    m_session.desktop().shellOpen(HomePageUrl);
}

void TMainForm::Mailme1Click()
{
    m_session.desktop().shellOpen(ContactUrl);
}

void TMainForm::AboutToolButtonClick()
{
    if (AboutForm)
        AboutForm->exec();
}

// ---- the other windows --------------------------------------------------------

void TMainForm::createWindows()
{
    // Runs once; later calls return at once.
    if (m_windowsCreated)
        return;
    m_windowsCreated = true;
    UserPrompt *prompt = &m_session.prompt();
    // The forms hand over URLs, and the desktop gets their string form.
    auto openExternal = [this](const QUrl &url) { m_session.desktop().shellOpen(url.toString()); };
    AboutForm = new TAboutForm(this);
    AboutForm->setShellOpener(openExternal);
    NewFileForm = new TNewFileForm(this);
    ObjectParamsForm = new TObjectParamsForm(*prompt, this);
    AlertProfileForm = new TAlertProfileForm(m_session.alertProfiles(), prompt, this);
    AlertProfileForm->setWebServices(&m_session.dispatcher().webServices());
    AlertProfileForm->reloadNames();
    SelectPortForm = new TSelectPortForm(this);
    SelectPortForm->setPrompt(prompt);
    HelpForm = new THelpForm(this);
    HelpForm->setExternalOpener(openExternal);
    ScheduleForm = new TScheduleForm(m_session.schedules(), prompt, this);
    ScheduleForm->reloadNames();
    LogAnalyserForm = new TLogAnalyserForm(m_session.eventLog(), prompt, &m_session.desktop(), this);
    SelectDateForm = new TSelectDateForm(this);
    SelectDateForm->setPrompt(prompt);

    // How the windows use one another.
    LogAnalyserForm->setDatePicker(SelectDateForm);
    if (ProgramOptionForm)
        ProgramOptionForm->setHelpForm(HelpForm);
    // The pickers let the parameters form reach the profile and schedule editors only through
    // these callbacks; the window owns them, and the form gets raw pointers to them.
    m_profilePicker = std::make_unique<CallbackNamePicker>();
    m_profilePicker->onSelect = [this](const QString &name) { AlertProfileForm->selectProfileByName(name); };
    m_profilePicker->onSelectedName = [this] { return AlertProfileForm->selectedProfileName(); };
    m_profilePicker->onExec = [this] { AlertProfileForm->showEditor(); };
    m_schedulePicker = std::make_unique<CallbackNamePicker>();
    m_schedulePicker->onSelect = [this](const QString &name) { ScheduleForm->selectScheduleByName(name); };
    m_schedulePicker->onSelectedName = [this] { return ScheduleForm->selectedScheduleName(); };
    m_schedulePicker->onExec = [this] { ScheduleForm->showEditor(); };
    ObjectParamsForm->setProfilePicker(m_profilePicker.get());
    ObjectParamsForm->setSchedulePicker(m_schedulePicker.get());
    ObjectParamsForm->setPortPicker(SelectPortForm);
    // Built last, since it needs the new-file and parameters forms; from here on Add, Edit and
    // Delete act.
    m_commands = std::make_unique<ObjectCommands>(m_session.engine(), m_session.project(), *prompt, *NewFileForm,
                                                  *ObjectParamsForm);
}
