#pragma once

#include "listprinter.h"

#include <QMainWindow>

#include <functional>
#include <memory>

class CallbackNamePicker;
class CustomizeToolbarDialog;
class MainListMenus;
class MainStatus;
class MainTray;
class ObjectCommands;
class ObserverListView;
class QLabel;
class QMenu;
class QPrinter;
class QSystemTrayIcon;
class QToolBar;
class Session;
class TAboutForm;
class TAlertDeliveriesForm;
class TAlertProfileForm;
class TAvailabilityForm;
class THelpForm;
class TLogAnalyserForm;
class TNewFileForm;
class TObjectParamsForm;
class TProgramOptionForm;
class TScheduleForm;
class TSelectDateForm;
class TSelectPortForm;

// The main window, a view of the session it is given: the project's list with
// one row per observer object, the commands as actions shown in the menu bar
// and the toolbar, the hint panel in the status bar, the tray icon and
// printing. Its first showing starts the session and its closing stops it;
// every command runs in the session, which owns the engine, the stores, the
// probes and the alerts. The session must outlive the window.
class TMainForm : public QMainWindow
{
    Q_OBJECT
public:
    static const QString HomePageUrl;
    static const QString ContactUrl;

    explicit TMainForm(Session &session, QWidget *parent = nullptr);
    ~TMainForm() override;

    Session &session() { return m_session; }

    // Creates the program's other windows, once each, in their order: about
    // box, new-object wizard, object parameters dialog, alert profile editor,
    // port picker, help viewer, schedule editor, log analyser and date
    // picker. The editors show the session's profiles and schedules.
    void createWindows();

    // Opens a project without the open dialog (a file named on the command
    // line), as Open does, with the same messages for a missing file or one
    // that is not a project.
    bool openProjectFile(const QString &path);
    // At start without a project named: the project opened last, when the
    // option "Reopen the last project at start" is on.
    void reopenLastProject();

    // Ends the program as a normal exit without any question: modal boxes
    // and dialogs are closed, the window placement and the stores are written
    // (data.log, profile.dat, Schedule.dat), an unsaved project is not.
    // Used for SIGTERM, SIGINT and SIGHUP.
    void quitWithoutQuestions();

    // Prints the list on the printer: headings at y = 100, one row per line
    // step below, in the device units of a 300-dpi printer. Rows that do not
    // fit continue on a new page under repeated headings. False, with the
    // reason in *error, when the print job could not be started.
    bool printList(QPrinter &printer, QString *error = nullptr);

    // Row of the selected object, -1 when none is selected.
    int selectedRow() const;
    void selectRow(int row);

    // Whether the desktop shows tray icons (taken from the system at start;
    // without a tray, minimising never hides the window).
    void setTrayAvailable(bool available);
    bool minimizeToTray() const;
    bool isInTray() const;
    MainTray &tray() { return *m_tray; }

    bool firstShowDone() const { return m_firstShowDone; }
    bool isClosed() const { return m_closed; }

    // The toolbar's buttons in order; nullptr stands for a separator.
    QList<QAction *> toolbarLayout() const;
    void setToolbarLayout(const QList<QAction *> &layout);
    QList<QAction *> allActions() const { return m_allActions; }

    // The print and printer setup dialogs; true when confirmed. Tests set
    // them to choose a PDF file instead of showing a dialog.
    std::function<bool(QPrinter &)> printDialog;
    std::function<bool(QPrinter &)> printerSetupDialog;
    // The "Customize toolbar" dialog is shown through this call (exec by
    // default); tests drive the dialog and return their answer.
    std::function<int(CustomizeToolbarDialog &)> customizeDialogExec;
    // The list's context menu: entries others add for the row (-1: none)
    // after the window's own, and how it is shown (exec at the mouse by
    // default; tests look at it instead).
    std::function<void(QMenu *, int)> listMenuHook;
    std::function<void(QMenu &)> listMenuExec;
    // The list's menus: View's filters and columns, Recent projects, and
    // the context menu's "Why did it fail?".
    MainListMenus *ListMenus = nullptr;
    QMenu *FileMenu = nullptr;
    QMenu *ViewMenu = nullptr;
    // Puts the stored view settings in force (toolbar, columns, filters,
    // recent projects); done once the session has started.
    void restoreView();
    // The list as shown (its columns, order and filter), for printing.
    ListPrinter::Table printTable() const;

    // The program's other windows (created by createWindows(); each lives
    // as long as the main window).
    TAboutForm *AboutForm = nullptr;
    TNewFileForm *NewFileForm = nullptr;
    TObjectParamsForm *ObjectParamsForm = nullptr;
    TAlertProfileForm *AlertProfileForm = nullptr;
    TSelectPortForm *SelectPortForm = nullptr;
    THelpForm *HelpForm = nullptr;
    TScheduleForm *ScheduleForm = nullptr;
    TLogAnalyserForm *LogAnalyserForm = nullptr;
    TSelectDateForm *SelectDateForm = nullptr;
    // Created by the first showing.
    TProgramOptionForm *ProgramOptionForm = nullptr;
    // View > Availability: the availability window, made at its first use.
    TAvailabilityForm *AvailabilityForm = nullptr;
    // View > Alert deliveries, made at its first use.
    TAlertDeliveriesForm *AlertDeliveriesForm = nullptr;

    // The list and the window's parts.
    ObserverListView *ItemsListView = nullptr;
    QToolBar *ToolBar = nullptr;
    QLabel *HintPanel = nullptr;
    QLabel *EmptyPanel = nullptr;
    // The cause and response time of the selected row's last outcome.
    QLabel *CausePanel = nullptr;
    // What fails now (see MainStatus); hidden while all is well.
    QLabel *ProblemPanel = nullptr;
    QSystemTrayIcon *TrayIcon = nullptr;

    // The actions; each object is named after its member.
    // File
    QAction *NewProjectAction = nullptr;
    QAction *OpenProjectAction = nullptr;
    QAction *SaveToolButton = nullptr;
    QAction *SaveProjectAsAction = nullptr;
    QAction *AppendAction = nullptr;
    QAction *PrinterSetupAction = nullptr;
    QAction *PrintAction = nullptr;
    QAction *ExitAction = nullptr;
    // Project
    QAction *AddObjectAction = nullptr;
    QAction *EditObjectAction = nullptr;
    QAction *DeleteObjectAction = nullptr;
    QAction *StartButton = nullptr;
    QAction *RefreshSelectedAction = nullptr;
    QAction *RefreshAllAction = nullptr;
    // View
    QAction *ViewScheduleAction = nullptr;
    QAction *AlertProfileAction = nullptr;
    QAction *LogAnalyserAction = nullptr;
    QAction *AvailabilityAction = nullptr;
    QAction *AlertDeliveriesAction = nullptr;
    // Tools
    QAction *ProgramOptionAction = nullptr;
    QAction *CustomizeActionBars1 = nullptr;
    // Help
    QAction *HelpAction = nullptr;
    QAction *HomePageAction = nullptr;
    QAction *ContactUsAction = nullptr;
    QAction *AboutAction = nullptr;

    // The action handlers.
    void Newproject1Click();
    void OpenToolButtonClick();
    void SaveToolButtonClick();
    void SaveAs1Click();
    void Append1Click();
    void Printersetup1Click();
    void Print1Click();
    void CloseButtonClick();
    void Add1Click();
    void EditItemToolButtonClick();
    void DelItemToolButtonClick();
    void Start1Click();
    void RefreshToolButtonClick();
    void RefreshAll1Click();
    void Schedule1Click();
    void AlertProfile1Click();
    void Log1Click();
    void Availability1Click();
    void AlertDeliveries1Click();
    void Programoption1Click();
    void CustomizeToolbarClick();
    void Help2Click();
    void HomePage1Click();
    void Mailme1Click();
    void AboutToolButtonClick();

    // A click on the tray icon: shows the window again in front.
    void TrayIconClick();

signals:
    // The window has closed and its session has written its stores; the
    // program ends.
    void closed();

protected:
    bool event(QEvent *e) override;
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void createActions();
    void createMenus();
    void createToolBar();
    void createStatusBar();
    void connectSession();

    void FormShow();
    void FormClose();
    void LoadWindowPlacement();
    void SaveWindowPlacement();
    void applyTrayOption();
    void showNotice(const QString &title, const QString &text);
    void showStoreError(const QString &text);
    void updateTitle();
    // mainformview.cpp
    void createListMenus();
    void showListMenu(int row, const QPoint &global);
    QString toolbarNames() const;
    void saveToolbar();

    Session &m_session;
    std::unique_ptr<ListPrinter> m_printing;
    MainStatus *m_status = nullptr;
    std::unique_ptr<CallbackNamePicker> m_profilePicker;
    std::unique_ptr<CallbackNamePicker> m_schedulePicker;
    std::unique_ptr<ObjectCommands> m_commands;
    MainTray *m_tray = nullptr;

    QList<QAction *> m_allActions;
    QList<QAction *> m_defaultToolbar;

    bool m_firstShowDone = false;
    bool m_closed = false;
    bool m_noQuestions = false;
    bool m_windowsCreated = false;
    bool m_closingQueued = false;
};
