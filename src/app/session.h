#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class AlertDispatcher;
class AlertProfileList;
class DesktopServices;
class EventLog;
class MetricsServer;
class MonitorEngine;
class ProbeSet;
class ProjectController;
class ScheduleList;
class SendMail;
class UserPrompt;
struct OptionsLocation;
struct ProgramOptions;

// One run of the monitor: the engine with its objects, the event log, the
// program options, the alert profiles, the schedules and their test gate, the
// project, the probes, the mail sender, the alert dispatcher and the metrics
// endpoint, with their start-up and shut-down steps. It needs no window: the
// main window is one view of a session, `sentrova --headless` runs one with
// none.
//
// Questions and messages go through the UserPrompt, the alert actions through
// the DesktopServices; both are borrowed and must outlive the session. What a
// window may want to show comes as signals (notices, store errors, the
// observer's state, the counts of the rows).
//
// Start-up (start): every store is read on a worker thread within a bound
// (data.log, profile.dat, Schedule.dat); a store whose read does not end in
// time is taken as unreadable: it is told, the session goes on with it empty,
// and at the stop the old file is moved aside to NAME.bak before the new one
// is written. Then the options are read and put in force (the alert rule,
// the metrics endpoint) and the observer starts when "Auto Start" says so.
//
// Shut-down (stop): every test in flight is abandoned, the project is
// dropped (never saved), and the stores whose read had ended are written.
// stopQuietly() does the same after a signal: no question or box any more.
//
// A later service joins as a member of the private parts (constructed in
// order, destroyed in reverse) with a line in start() and one in stop().
class Session : public QObject
{
    Q_OBJECT
public:
    // How long a store's read at start may take before it counts as
    // unreadable (a store on a hung network mount).
    static constexpr int DefaultStoreReadBoundMs = 10000;

    Session(UserPrompt &prompt, DesktopServices &desktop, QObject *parent = nullptr);
    ~Session() override;
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Before start(): where the options are kept (the user's settings unless
    // a test points elsewhere) and the bound of each store's read.
    void setOptionsLocation(const OptionsLocation &where);
    const OptionsLocation &optionsLocation() const;
    void setStoreReadBoundMs(int ms);

    // The start-up steps, once. Lets events run while the stores are read
    // (so a signal is handled meanwhile). False when the session was stopped
    // before it had started; true once it runs (also on a second call).
    bool start();
    // The shut-down steps, once; safe at any moment, also from inside
    // start() or a command that lets events run.
    void stop();
    // The same for a signal: from now on nothing asks and no box shows (a
    // message goes to standard error), and no alert action runs any more.
    void stopQuietly();
    bool isRunning() const;
    bool isStopped() const;
    bool isQuiet() const;

    // The commands of the File and Project menus. A file command chosen while
    // another one runs (a project being read lets events run), or while the
    // stores are being read at start, waits until that has ended and then
    // runs, in the order chosen.
    void setStarted(bool started);
    void refresh(int row);
    void refreshAll();
    void newProject();
    void open();
    void append();
    void save();
    // Chooses a name (with the overwrite question) and writes the project
    // there; a write that fails keeps the old name and state.
    void saveAs();
    // Open without a dialog (a project named on the command line), with the
    // same messages as Open. True when the project was read; false as well
    // when the open has to wait for another command (it runs after it).
    bool openFile(const QString &path);
    // The save question of closing; false when the answer was Cancel.
    bool closeQuery();
    // Runs the command now, or once the file command under way has ended.
    void runFileCommand(const std::function<void()> &command);
    bool fileCommandRunning() const;

    // After the options dialog: the options in force again. applyMetrics
    // opens, moves or closes the endpoint as the given options say and
    // returns the problem for the dialog (empty when none).
    void applyOptions();
    QString applyMetrics(const ProgramOptions &options);
    // The endpoint's problem of the last start or options change.
    QString metricsProblem() const;

    // Rows whose last outcome is OK, rows failing (an error text or nothing
    // yet), and the observer's state; kept a few times a second at most
    // while rows change, at once when the observer starts or stops.
    struct Counts {
        int ok = 0;
        int failing = 0;
        bool started = false;
    };
    Counts counts() const;

    // Everything told once without blocking so far (for example how to allow
    // ping, or a store that could not be read).
    QStringList notices() const;

    MonitorEngine &engine();
    EventLog &eventLog();
    ProgramOptions &options();
    AlertProfileList &alertProfiles();
    ScheduleList &schedules();
    ProjectController &project();
    ProbeSet &probes();
    SendMail &mailSender();
    AlertDispatcher &dispatcher();
    MetricsServer &metrics();
    // The prompt every window asks through (silent after stopQuietly).
    UserPrompt &prompt();
    // The desktop the alerts use (no action after the stop).
    DesktopServices &desktop();

signals:
    // Something to tell once without blocking: a store that could not be
    // read at start, the options, how to allow ping.
    void notice(const QString &title, const QString &text);
    // A store that could not be written at the stop (also written to
    // standard error).
    void storeError(const QString &text);
    void observerStateChanged(bool started);
    void countsChanged();
    // The stop has ended: every store was written (or its failure told).
    void stopped();

private:
    struct Parts;
    enum class State { Created, Starting, Running, Stopped };

    void readStores();
    void writeStores();
    void tell(const QString &title, const QString &text);
    void reportStoreError(const QString &text);
    void updateCounts();
    void saveAsAndWrite();

    std::unique_ptr<Parts> d;
    State m_state = State::Created;
};
