#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class AlertDeliveries;
class AlertMute;
class AlertDispatcher;
class AlertProfileList;
class DesktopNotifier;
class DesktopServices;
class EventLog;
class HistoryStore;
class MetricsServer;
class PasswordStore;
class MonitorEngine;
class ProbeSet;
class ProjectController;
class ScheduleGate;
class ScheduleList;
class SendMail;
class StoreWriter;
class UserPrompt;
class Workstation;
struct OptionsLocation;
struct ProgramOptions;

// One run of the monitor: the engine with its objects, the event log, the
// program options with the SMTP password's secret store, the alert profiles,
// the schedules and their test gate, the project, the probes, the mail
// sender, the alert dispatcher with its delivery records and mail queue, the
// history of every test and the metrics endpoint, with their start-up and
// shut-down steps. It needs no window: the main window is one view of a
// session, `sentrova --headless` runs one with none.
//
// Questions and messages go through the UserPrompt, the alert actions through
// the DesktopServices; both are borrowed and must outlive the session. What a
// window may want to show comes as signals (notices, problems of the stores
// and the alert deliveries, the observer's state, the counts of the rows).
//
// Start-up (start): the soft limit of open files is raised; every store is
// read on a worker thread within a bound (data.log, profile.dat,
// Schedule.dat); a store whose read does not end in time is taken as
// unreadable: it is told, the session goes on with it empty, and at the stop
// the old file is moved aside to NAME.bak before the new one is written.
// The stores that were read are written from then on as they change (each
// line of the log within a second, the editors' stores after each edit).
// Then the options are read and put in force (the alert rule, the metrics
// endpoint), the SMTP password is asked of the secret store (mails that log
// in wait for its answer), the delivery records and the waiting mails of
// earlier runs are read (and the mails tried again), the history is opened,
// the workstation is watched (sleep and wake, its own connectivity, the
// paused objects of pauses.dat, the mute of mute.dat; both kept for this run
// only when a store's read timed out, since the data folder then hangs),
// and the observer starts when "Auto Start" says so.
//
// While the workstation is offline or asleep the alert mails are held; while
// alerts are muted every alert action is held; when the reason ends they go
// out as a digest (see AlertDispatcher). The time asleep goes into the
// history as a gap ("workstation asleep").
//
// Shut-down (stop): every test in flight is abandoned, the project is
// dropped (never saved), the stores whose read had ended are written, the
// mail queue and the delivery records are written and the history is
// closed. stopQuietly() does the same after a signal: no question or box any
// more.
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
    // Whether the history of every test is kept (history.db in the data
    // folder). On unless the environment has SENTROVA_HISTORY=0 (for the
    // history benchmark, which measures the program with it and without).
    void setHistoryEnabled(bool enabled);
    bool historyEnabled() const;
    // The desktop's notifier (the one its messages use): its answers become
    // the notifications' delivery records. None: they are not recorded.
    void setNotifier(DesktopNotifier *notifier);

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
    // Stops the project load under way (Open or Append); the project then
    // stays as it was before it.
    void cancelLoad();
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

    // What fails now, one line each, for the status bar and the tray: the
    // stores that cannot be written (data.log, profile.dat, Schedule.dat,
    // the history), then the alert deliveries that fail and their stores
    // ("Alert mail failing: 535 authentication failed"). A line stays while
    // its failure goes on and goes when the store writes again or the
    // delivery succeeds. Empty when all is well.
    QStringList problems() const;

    MonitorEngine &engine();
    EventLog &eventLog();
    ProgramOptions &options();
    AlertProfileList &alertProfiles();
    ScheduleList &schedules();
    // The engine's gate of timed tests (the object's schedule for today).
    ScheduleGate &scheduleGate();
    ProjectController &project();
    ProbeSet &probes();
    SendMail &mailSender();
    AlertDispatcher &dispatcher();
    AlertDeliveries &deliveries();
    MetricsServer &metrics();
    // The SMTP password's secret store; asked once at start.
    PasswordStore &passwords();
    // The history of every test; null when it is not kept, and before start.
    HistoryStore *history();
    // The workstation's sleep, connectivity and pauses; null before start.
    Workstation *workstation();

    // Whether the workstation reaches the outside (true before start).
    bool isOnline() const;
    // How long after a wake failures are not alerted; set here it overrides
    // the option "Resume Grace Seconds" (30 s unless set).
    void setResumeGraceMs(qint64 ms);

    // Mutes every alert until the time (survives a restart), or ends it.
    // Tests, the list and the event log go on while muted.
    void muteUntil(const QDateTime &until);
    void unmute();
    // The end of the mute; invalid when alerts are not muted.
    QDateTime mutedUntil() const;

    // Pauses a row's object until the time (kept in pauses.dat), or resumes
    // it (tested at once).
    void pauseObject(int row, const QDateTime &until);
    void resumeObject(int row);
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
    // problems() changed.
    void problemsChanged();
    // A line that was not among the problems before: a store that began to
    // fail, a kind of alert delivery that began to fail. Told once per run
    // of failures (for standard error when there is no window).
    void problemStarted(const QString &text);
    void observerStateChanged(bool started);
    // The workstation went offline or came back (at most one change per few
    // seconds while a link flaps).
    void onlineChanged(bool online);
    // A mute started, moved or ended (invalid: ended).
    void muteChanged(const QDateTime &until);
    void countsChanged();
    // The stop has ended: every store was written (or its failure told).
    void stopped();

private:
    struct Parts;
    enum class State { Created, Starting, Running, Stopped };

    enum StoreKey { EventLogStore, ProfilesStore, SchedulesStore, HistoryKey, PausesKey, MuteKey, StoreKeyCount };

    void readStores();
    void writeOnChange();
    void watchWriter(StoreWriter *writer, StoreKey key);
    void startDeliveries();
    void startHistory();
    void startWorkstation();
    void writeStores();
    void tell(const QString &title, const QString &text);
    void reportStoreError(const QString &text);
    void setStoreProblem(StoreKey key, const QString &text);
    void updateProblems();
    void updateCounts();

    std::unique_ptr<Parts> d;
    State m_state = State::Created;
};
