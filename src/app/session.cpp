#include "session.h"

#include "alerts/alertmute.h"
#include "alerts/alertprofile.h"
#include "alerts/deliveries.h"
#include "alerts/desktopservices.h"
#include "alerts/dispatcher.h"
#include "alerts/mailqueue.h"
#include "app/boundedreads.h"
#include "app/openfiles.h"
#include "app/probeset.h"
#include "core/engine.h"
#include "core/paths.h"
#include "core/projectfile.h"
#include "core/prompt.h"
#include "core/storefile.h"
#include "core/storewriter.h"
#include "eventlog/eventlog.h"
#include "history/historyrecorder.h"
#include "history/historystore.h"
#include "mail/inetmail.h"
#include "metrics/metricsserver.h"
#include "schedules/schedulestore.h"
#include "settings/passwordstore.h"
#include "settings/programoptions.h"
#include "workstation/workstation.h"

#include <QFileInfo>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <utility>

namespace
{

// The questions and messages of every window. Once the session has been
// stopped after a signal, nobody may be there to answer: nothing is shown any
// more, each question gets the answer that changes nothing, and a message
// goes to the standard error instead.
class QuietablePrompt : public UserPrompt
{
public:
    explicit QuietablePrompt(UserPrompt &real) : m_real(real) {}
    bool quiet = false;

    Answer confirm(const QString &title, const QString &text) override
    {
        return quiet ? Cancel : m_real.confirm(title, text);
    }
    bool okCancel(const QString &title, const QString &text) override
    {
        return quiet ? false : m_real.okCancel(title, text);
    }
    void message(const QString &title, const QString &text) override
    {
        if (quiet)
            std::fprintf(stderr, "sentrova: %s: %s\n", qPrintable(title), qPrintable(text));
        else
            m_real.message(title, text);
    }
    bool inputText(const QString &caption, const QString &prompt, QString &value) override
    {
        return quiet ? false : m_real.inputText(caption, prompt, value);
    }
    QString openFileName(const QString &filter, const QString &defaultSuffix, const QString &initialName) override
    {
        return quiet ? QString() : m_real.openFileName(filter, defaultSuffix, initialName);
    }
    QString saveFileName(const QString &filter, const QString &defaultSuffix) override
    {
        return quiet ? QString() : m_real.saveFileName(filter, defaultSuffix);
    }

private:
    UserPrompt &m_real;
};

// The desktop calls of the alert actions. Once the session has stopped, an
// alert that was interrupted (its box closed by the ending) starts nothing
// more: no sound, no program, no network message, no reboot.
class StoppableDesktop : public DesktopServices
{
public:
    explicit StoppableDesktop(DesktopServices &real) : m_real(real) {}
    bool stopped = false;

    void showMessage(const QString &caption, const QString &text, const QString &key, AlertStyle style) override
    {
        if (!stopped)
            m_real.showMessage(caption, text, key, style);
    }
    void showAlert(const AlertMessage &message) override
    {
        if (!stopped)
            m_real.showAlert(message);
    }
    void playSound(const QString &file) override
    {
        if (!stopped)
            m_real.playSound(file);
    }
    void shellOpen(const QString &item) override
    {
        if (!stopped)
            m_real.shellOpen(item);
    }
    void netSend(const QString &commandLine) override
    {
        if (!stopped)
            m_real.netSend(commandLine);
    }
    void deliverNetMessage(const QString &commandLine, std::function<void(const QString &)> done) override
    {
        if (!stopped)
            m_real.deliverNetMessage(commandLine, std::move(done));
    }
    void reboot() override
    {
        if (!stopped)
            m_real.reboot();
    }

private:
    DesktopServices &m_real;
};

// How a store's read at start ended: still running (or never started),
// read, read with a problem (the store keeps what it could read and says
// so), or not ended within the bound.
enum class ReadState { Pending, Read, Failed, TimedOut };

bool readEnded(ReadState s)
{
    return s != ReadState::Pending;
}

// Moves a file the session could not read out of the way before a new one is
// written in its place, as NAME.bak, so that it is not lost. A renaming, not
// a copy: the file is not read again, since its read may block. Only a
// regular file or a link is moved; nothing there is a success, and a folder
// or a device stays where it is (the store's own write then says why it
// cannot replace it).
bool moveAside(const QString &path, QString *error)
{
    const QByteArray from = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(from.constData(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
        return true;
    const QByteArray to = QFile::encodeName(path + QStringLiteral(".bak"));
    if (::rename(from.constData(), to.constData()) == 0)
        return true;
    *error = QStringLiteral("Cannot keep %1 as %2: %3")
                 .arg(path, path + QStringLiteral(".bak"), QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

} // namespace

// The parts of a session, in construction order; destroyed in reverse, so
// the endpoint, the dispatcher and the probes go before the engine and the
// stores they read.
struct Session::Parts {
    Parts(UserPrompt &realPrompt, DesktopServices &realDesktop)
        : prompt(realPrompt), desktop(realDesktop), gate(schedules, engine), project(engine, prompt), probes(engine),
          dispatcher(engine, profiles, options, desktop, sendMail), metrics(&engine), reads(DefaultStoreReadBoundMs)
    {
        engine.setEventSink(&eventLog);
        engine.setScheduleGate(&gate);
        engine.setAlertSink(&dispatcher);
    }
    ~Parts()
    {
        engine.setAlertSink(nullptr);
        engine.setScheduleGate(nullptr);
        engine.setEventSink(nullptr);
    }

    QuietablePrompt prompt;
    StoppableDesktop desktop;
    OptionsLocation optionsLocation;
    MonitorEngine engine;
    EventLog eventLog;
    ProgramOptions options;
    AlertProfileList profiles;
    ScheduleList schedules;
    ScheduleTestGate gate;
    ProjectController project;
    ProbeSet probes;
    SendMail sendMail;
    AlertDispatcher dispatcher;
    MetricsServer metrics;
    PasswordStore passwords;
    std::unique_ptr<HistoryStore> history;
    std::unique_ptr<HistoryRecorder> recorder;
    BoundedReads reads;
    // Made at start, after the stores' reads; gone before the engine.
    std::unique_ptr<Workstation> workstation;
    std::unique_ptr<AlertMute> mute;
    qint64 resumeGraceMs = -1; // -1: the engine's default
    bool online = true;         // as the connectivity watch last acted

    int readBoundMs = DefaultStoreReadBoundMs;
    ReadState logRead = ReadState::Pending;
    ReadState profilesRead = ReadState::Pending;
    ReadState schedulesRead = ReadState::Pending;
    QString metricsProblem;
    QStringList notices;
    bool pingNoticeShown = false;
    bool historyEnabled = qEnvironmentVariable("SENTROVA_HISTORY") != QLatin1String("0");
    // The stores that cannot be written now, by StoreKey; and problems() as
    // last told.
    QString storeProblems[StoreKeyCount];
    QStringList problems;

    // The file commands: one at a time, the others waiting in order.
    bool fileCommandRunning = false;
    QList<std::function<void()>> pendingFileCommands;

    Counts counts;
    bool countsPending = false;
    QTimer countsPause;
};

Session::Session(UserPrompt &prompt, DesktopServices &desktop, QObject *parent)
    : QObject(parent), d(std::make_unique<Parts>(prompt, desktop))
{
    connect(&d->engine, &MonitorEngine::startedChanged, this, [this](bool started) {
        updateCounts();
        emit observerStateChanged(started);
    });
    // The counts follow the rows: at most a few times a second while rows
    // change (counting reads every row).
    d->countsPause.setSingleShot(true);
    d->countsPause.setInterval(200);
    connect(&d->countsPause, &QTimer::timeout, this, [this] {
        if (d->countsPending)
            updateCounts();
    });
    auto rowsChanged = [this] {
        d->countsPending = true;
        if (!d->countsPause.isActive())
            d->countsPause.start();
    };
    ObserverRowModel *model = d->engine.model();
    connect(model, &QAbstractItemModel::rowsInserted, this, rowsChanged);
    connect(model, &QAbstractItemModel::rowsRemoved, this, rowsChanged);
    connect(model, &QAbstractItemModel::dataChanged, this, rowsChanged);
    connect(model, &QAbstractItemModel::modelReset, this, rowsChanged);
    // The first Ping object of a run on a system that allows no ICMP socket
    // tells once how to allow ping.
    connect(model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
        if (d->pingNoticeShown || d->probes.pingAvailable())
            return;
        for (int i = first; i <= last; ++i) {
            const ObserverObject *o = d->engine.object(i);
            if (o && o->record.Kind == okPing) {
                d->pingNoticeShown = true;
                tell(QStringLiteral("Ping"), ProbeSet::pingHelp());
                return;
            }
        }
    });
}

Session::~Session()
{
    // Nothing is written here: only stop() writes the stores.
    d->workstation.reset();
    d->reads.abandon();
    d->probes.cancelAll();
    d->recorder.reset();
}

void Session::setOptionsLocation(const OptionsLocation &where)
{
    d->optionsLocation = where;
}

const OptionsLocation &Session::optionsLocation() const
{
    return d->optionsLocation;
}

void Session::setStoreReadBoundMs(int ms)
{
    d->readBoundMs = ms;
    d->reads.setBoundMs(ms);
}

void Session::setHistoryEnabled(bool enabled)
{
    d->historyEnabled = enabled;
}

bool Session::historyEnabled() const
{
    return d->historyEnabled;
}

void Session::setNotifier(DesktopNotifier *notifier)
{
    d->dispatcher.setNotifier(notifier);
}

// ---- start-up and shut-down --------------------------------------------------

bool Session::start()
{
    if (m_state != State::Created)
        return m_state == State::Running;
    m_state = State::Starting;
    // A large project, its tests and the metrics endpoint's clients hold
    // many descriptors at once.
    raiseOpenFileLimit();
    // No project file is open at start; empty object and timer lists.
    d->project.ProjectFileName.clear();
    d->engine.clear();
    // The stores of earlier runs. Events run meanwhile; a file command chosen
    // now waits until the start has ended.
    readStores();
    if (m_state != State::Starting)
        return false; // stopped while the stores were read
    writeOnChange();
    // The program options and what follows from them.
    QString problem;
    if (!LoadProgramOptions(d->options, d->optionsLocation, &problem))
        tell(QStringLiteral("Program options"), problem);
    m_state = State::Running;
    d->metricsProblem = applyMetrics(d->options);
    startDeliveries();
    startHistory();
    startWorkstation();
    applyOptions();
    // Auto Start.
    if (d->options.AutoStart)
        setStarted(true);
    updateCounts();
    // The file commands chosen while the stores were read.
    if (!d->pendingFileCommands.isEmpty() && m_state == State::Running)
        runFileCommand([] {});
    return m_state == State::Running;
}

void Session::readStores()
{
    const int bound = d->readBoundMs;
    const QString seconds = QString::number(bound / 1000.0, 'g', 3);
    auto timedOutText = [seconds](const QString &path, const QString &what) {
        return QStringLiteral("%1 could not be read within %2 s (a hung network mount?). %3 At exit the old file is "
                              "kept as %4.bak.")
            .arg(path, seconds, what, QFileInfo(path).fileName());
    };

    const QString logPath = Paths::dataFile(QStringLiteral("data.log"));
    d->reads.read<EventLog>(
        d->eventLog, [logPath](EventLog &log) { return log.LoadEventLog(logPath); },
        [this, logPath, timedOutText](BoundedReads::Ending e) {
            switch (e) {
            case BoundedReads::Ending::Read:
                d->logRead = ReadState::Read;
                break;
            case BoundedReads::Ending::Failed:
                // The log keeps the old file as data.log.bak before anything
                // replaces it, and says so.
                d->logRead = ReadState::Failed;
                tell(QStringLiteral("Event log"), d->eventLog.errorString());
                break;
            case BoundedReads::Ending::TimedOut:
                d->logRead = ReadState::TimedOut;
                tell(QStringLiteral("Event log"), timedOutText(logPath, QStringLiteral("The log starts empty.")));
                break;
            }
        });

    const QString profilesPath = d->profiles.fileName();
    auto profileProblem = std::make_shared<QString>();
    d->reads.read<AlertProfileList>(
        d->profiles,
        [profileProblem, profilesPath](AlertProfileList &list) {
            list.setFileName(profilesPath);
            return list.load(profileProblem.get());
        },
        [this, profilesPath, profileProblem, timedOutText](BoundedReads::Ending e) {
            d->profilesRead = e == BoundedReads::Ending::Read     ? ReadState::Read
                              : e == BoundedReads::Ending::Failed ? ReadState::Failed
                                                                  : ReadState::TimedOut;
            if (e == BoundedReads::Ending::Failed)
                tell(QStringLiteral("Alert Profile"), *profileProblem);
            else if (e == BoundedReads::Ending::TimedOut)
                tell(QStringLiteral("Alert Profile"),
                     timedOutText(profilesPath, QStringLiteral("No alert profile is known.")));
        });

    const QString schedulesPath = Paths::dataFile(QStringLiteral("Schedule.dat"));
    d->reads.read<ScheduleList>(
        d->schedules, [schedulesPath](ScheduleList &list) { return list.LoadSchedules(schedulesPath); },
        [this, schedulesPath, timedOutText](BoundedReads::Ending e) {
            d->schedulesRead = e == BoundedReads::Ending::Read     ? ReadState::Read
                               : e == BoundedReads::Ending::Failed ? ReadState::Failed
                                                                   : ReadState::TimedOut;
            if (e == BoundedReads::Ending::Failed)
                tell(QStringLiteral("Schedule"), d->schedules.errorString());
            else if (e == BoundedReads::Ending::TimedOut)
                tell(QStringLiteral("Schedule"),
                     timedOutText(schedulesPath, QStringLiteral("No schedule is known: every object is tested.")));
        });

    d->reads.waitForAll();
}

void Session::stop()
{
    if (m_state == State::Stopped)
        return;
    m_state = State::Stopped;
    d->desktop.stopped = true;
    d->pendingFileCommands.clear();
    // Reads still under way are abandoned: their stores are not written.
    d->reads.abandon();
    // Every test in flight is abandoned: nothing of it is logged. The object
    // and timer lists go; a project still loading adds nothing more.
    d->probes.cancelAll();
    d->project.abortLoad();
    d->engine.clear();
    d->metrics.close();
    writeStores();
    emit stopped();
}

void Session::writeOnChange()
{
    // Only a store whose read has ended is written as it changes: one whose
    // read never ended is still on the disk, unread, and is moved aside at
    // the stop before anything replaces it.
    if (d->logRead == ReadState::Read || d->logRead == ReadState::Failed) {
        // Each new line reaches data.log within a second.
        d->eventLog.startAppending();
        watchWriter(d->eventLog.appendWriter(), EventLogStore);
    }
    if (d->profilesRead == ReadState::Read || d->profilesRead == ReadState::Failed) {
        d->profiles.saveOnChange();
        watchWriter(d->profiles.writer(), ProfilesStore);
    }
    if (d->schedulesRead == ReadState::Read || d->schedulesRead == ReadState::Failed) {
        d->schedules.saveOnChange();
        watchWriter(d->schedules.writer(), SchedulesStore);
    }
}

void Session::watchWriter(StoreWriter *writer, StoreKey key)
{
    if (!writer)
        return;
    connect(writer, &StoreWriter::writeFailed, this, [this, key](const QString &message) {
        setStoreProblem(key, message);
    });
    connect(writer, &StoreWriter::writeRecovered, this, [this, key] { setStoreProblem(key, QString()); });
}

void Session::startDeliveries()
{
    // The password of the alert mails lives in the secret store; mails that
    // log in wait for its answer (a bounded time). The options dialog edits
    // the options' copy.
    d->passwords.load([this](bool found, const QString &password) {
        if (found && d->options.SmtpPassword.isEmpty())
            d->options.SmtpPassword = password;
    });
    AlertDeliveries &deliveries = d->dispatcher.deliveries();
    d->dispatcher.mailQueue().waitForPassword(d->passwords);
    connect(&deliveries, &AlertDeliveries::failureTextChanged, this, &Session::updateProblems);
    // Mails of an earlier run are tried again; every delivery is recorded.
    // A file that cannot be used is said in the deliveries' failure text.
    d->dispatcher.openStores(Paths::dataDir());
    updateProblems();
}

void Session::startHistory()
{
    if (!d->historyEnabled)
        return;
    d->history = std::make_unique<HistoryStore>(Paths::dataFile(QStringLiteral("history.db")));
    HistoryStore *history = d->history.get();
    // A problem of the history stays shown until a write succeeds again.
    connect(history, &HistoryStore::problem, this,
            [this](const QString &message) { setStoreProblem(HistoryKey, message); });
    connect(history, &HistoryStore::written, this, [this] {
        if (!d->storeProblems[HistoryKey].isEmpty())
            setStoreProblem(HistoryKey, QString());
    });
    // An object's history is filed under its identity, which from its first
    // result on must outlive the run: the project file keeps it at the next
    // save.
    connect(&d->engine, &MonitorEngine::outcomeReported, this, [this](int position) {
        if (ObserverObject *o = d->engine.object(position))
            o->record.KeepIdentity = true;
    });
    d->recorder = std::make_unique<HistoryRecorder>(&d->engine, history,
                                                    [](const ObserverObject &o) { return o.record.Identity; });
    history->start();
}

void Session::startWorkstation()
{
    // A store whose read did not end in time means a data folder that hangs:
    // nothing more is read from it or written to it, and the pauses and the
    // mute last for this run only.
    const bool hung = d->logRead == ReadState::TimedOut || d->profilesRead == ReadState::TimedOut ||
                      d->schedulesRead == ReadState::TimedOut;
    const QString pausesPath = hung ? QString() : Paths::dataFile(QStringLiteral("pauses.dat"));
    const QString mutePath = hung ? QString() : Paths::dataFile(QLatin1String(AlertMute::FileName));
    if (hung)
        tell(QStringLiteral("Workstation"), QStringLiteral("The data folder does not answer: paused objects and a "
                                                           "mute of alerts last for this run only."));

    d->workstation = std::make_unique<Workstation>(pausesPath);
    Workstation *ws = d->workstation.get();
    if (d->resumeGraceMs >= 0)
        d->engine.setResumeGraceMs(d->resumeGraceMs);
    ws->attach(&d->engine);
    if (!ws->pauses().error().isEmpty())
        tell(QStringLiteral("Pauses"), ws->pauses().error());
    connect(&ws->pauses(), &PauseStore::saveFailed, this,
            [this](const QString &reason) { setStoreProblem(PausesKey, reason); });
    connect(&ws->pauses(), &PauseStore::saved, this, [this] { setStoreProblem(PausesKey, QString()); });

    // The mails wait while the workstation is away from the network or
    // asleep; the time asleep is neither OK nor failing time.
    AlertDispatcher &dispatcher = d->dispatcher;
    dispatcher.setHold(HoldOffline, !ws->connectivity().isOnline());
    d->online = ws->connectivity().isOnline();
    connect(&ws->connectivity(), &ConnectivityWatch::onlineChanged, this, [this](bool online) {
        d->online = online;
        d->dispatcher.setHold(HoldOffline, !online);
        emit onlineChanged(online);
    });
    connect(
        &ws->sleep(), &SleepWatch::aboutToSleep, this, [this] { d->dispatcher.setHold(HoldAsleep, true); },
        Qt::DirectConnection);
    connect(&ws->sleep(), &SleepWatch::resumed, this, [this](const QDateTime &from, const QDateTime &to) {
        if (d->history)
            d->history->recordGap(from, to, QStringLiteral("workstation asleep"));
        d->dispatcher.setHold(HoldAsleep, false);
    });

    d->mute = std::make_unique<AlertMute>(mutePath);
    if (!d->mute->error().isEmpty())
        tell(QStringLiteral("Mute"), d->mute->error());
    dispatcher.setHold(HoldMuted, d->mute->isMuted());
    connect(d->mute.get(), &AlertMute::problem, this, [this](const QString &text) { setStoreProblem(MuteKey, text); });
    connect(d->mute.get(), &AlertMute::changed, this, [this](const QDateTime &until) {
        d->dispatcher.setHold(HoldMuted, until.isValid());
        emit muteChanged(until);
    });
    if (d->mute->isMuted())
        emit muteChanged(d->mute->mutedUntil());
    if (!ws->connectivity().isOnline())
        emit onlineChanged(false);
}

Workstation *Session::workstation()
{
    return d->workstation.get();
}

bool Session::isOnline() const
{
    return d->online;
}

void Session::setResumeGraceMs(qint64 ms)
{
    d->resumeGraceMs = ms;
    d->engine.setResumeGraceMs(ms);
}

void Session::muteUntil(const QDateTime &until)
{
    if (d->mute && m_state == State::Running)
        d->mute->muteUntil(until);
}

void Session::unmute()
{
    if (d->mute && m_state == State::Running)
        d->mute->unmute();
}

QDateTime Session::mutedUntil() const
{
    return d->mute ? d->mute->mutedUntil() : QDateTime();
}

void Session::pauseObject(int row, const QDateTime &until)
{
    if (m_state == State::Running)
        d->engine.pause(row, until);
}

void Session::resumeObject(int row)
{
    if (m_state == State::Running)
        d->engine.resume(row);
}

void Session::stopQuietly()
{
    d->prompt.quiet = true;
    stop();
}

void Session::writeStores()
{
    QString error;
    // The event log, then the editors' stores; each only when its read at
    // start has ended, so that a store never read is never replaced.
    if (readEnded(d->logRead)) {
        const QString logPath =
            d->eventLog.path().isEmpty() ? Paths::dataFile(QStringLiteral("data.log")) : d->eventLog.path();
        // An old log whose read never ended is kept rather than replaced
        // with this run's lines alone (one that could not be read is kept
        // by the log itself).
        if (d->logRead == ReadState::TimedOut && !moveAside(logPath, &error))
            reportStoreError(error);
        else if (!d->eventLog.SaveEventLog(logPath))
            reportStoreError(d->eventLog.errorString());
    }
    if (readEnded(d->profilesRead)) {
        // A damaged file is kept by the store itself; one whose read never
        // ended is moved aside here.
        if (d->profilesRead == ReadState::TimedOut && !moveAside(d->profiles.fileName(), &error))
            reportStoreError(error);
        else if (!d->profiles.save(&error))
            reportStoreError(error);
    }
    if (readEnded(d->schedulesRead)) {
        const QString path = Paths::dataFile(QStringLiteral("Schedule.dat"));
        if (d->schedulesRead == ReadState::TimedOut && !moveAside(path, &error))
            reportStoreError(error);
        else if (!d->schedules.SaveSchedules(path))
            reportStoreError(d->schedules.errorString());
    }
    // The waiting alert mails and the delivery records of this run. The
    // records are only appended to: a file that could not be used is not
    // replaced.
    // Mails held back (offline, asleep or muted) join the queue, digested,
    // so that the queue's file keeps them for the next run.
    d->dispatcher.releaseHeldMails();
    d->dispatcher.mailQueue().save();
    d->dispatcher.deliveries().flush();
    if (d->workstation)
        d->workstation->pauses().save();
    // The history's last results, within a bound (a database locked by
    // another program cannot hold the end back).
    d->recorder.reset();
    if (d->history)
        d->history->close();
}

void Session::reportStoreError(const QString &text)
{
    // The program still ends; the user is told where a person looks.
    std::fprintf(stderr, "sentrova: %s\n", qPrintable(text));
    std::fflush(stderr);
    emit storeError(text);
}

void Session::setStoreProblem(StoreKey key, const QString &text)
{
    if (d->storeProblems[key] == text)
        return;
    d->storeProblems[key] = text;
    updateProblems();
}

void Session::updateProblems()
{
    QStringList lines;
    for (const QString &store : d->storeProblems)
        if (!store.isEmpty())
            lines << store;
    lines << d->dispatcher.deliveries().failureText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines == d->problems)
        return;
    const QStringList before = std::exchange(d->problems, lines);
    for (const QString &line : lines)
        if (!before.contains(line))
            emit problemStarted(line);
    emit problemsChanged();
}

QStringList Session::problems() const
{
    return d->problems;
}

void Session::tell(const QString &title, const QString &text)
{
    d->notices << text;
    emit notice(title, text);
}

bool Session::isRunning() const
{
    return m_state == State::Running;
}

bool Session::isStopped() const
{
    return m_state == State::Stopped;
}

bool Session::isQuiet() const
{
    return d->prompt.quiet;
}

QStringList Session::notices() const
{
    return d->notices;
}

// ---- commands -----------------------------------------------------------------

void Session::setStarted(bool started)
{
    if (m_state == State::Stopped)
        return;
    d->engine.StartButtonClick(started);
}

void Session::refresh(int row)
{
    d->engine.RefreshToolButtonClick(row);
}

void Session::refreshAll()
{
    d->engine.RefreshAll1Click();
}

// Reading a project tests each object as it is added, and testing lets
// events run, so the menus work while a project loads. A file command chosen
// meanwhile waits until the one under way has ended and then runs, in the
// order chosen: no command ever sees half a project or mixes two files.
void Session::runFileCommand(const std::function<void()> &command)
{
    if (m_state == State::Stopped)
        return;
    if (d->fileCommandRunning || m_state == State::Starting) {
        d->pendingFileCommands.append(command);
        return;
    }
    d->fileCommandRunning = true;
    command();
    while (!d->pendingFileCommands.isEmpty() && m_state != State::Stopped)
        d->pendingFileCommands.takeFirst()();
    d->pendingFileCommands.clear();
    d->fileCommandRunning = false;
}

bool Session::fileCommandRunning() const
{
    return d->fileCommandRunning;
}

void Session::newProject()
{
    runFileCommand([this] { d->project.Newproject1Click(); });
}

void Session::open()
{
    runFileCommand([this] { d->project.OpenToolButtonClick(); });
}

void Session::append()
{
    runFileCommand([this] { d->project.Append1Click(); });
}

void Session::save()
{
    runFileCommand([this] { d->project.SaveToolButtonClick(); });
}

void Session::saveAs()
{
    runFileCommand([this] { d->project.SaveAs1Click(); });
}

void Session::cancelLoad()
{
    d->project.cancelLoad();
}

bool Session::openFile(const QString &path)
{
    // A command that has to wait runs after this call has returned: its
    // answer must not live on this call's stack.
    auto opened = std::make_shared<bool>(false);
    runFileCommand([this, path, opened] { *opened = d->project.openFile(path); });
    return *opened;
}

bool Session::closeQuery()
{
    return d->project.closeQuery();
}

// ---- options ------------------------------------------------------------------

void Session::applyOptions()
{
    d->engine.setAlertAfterEnabled(d->options.AlertAfterBadAttempts);
    // The grace after a wake: the option, unless set for this session.
    if (d->resumeGraceMs < 0)
        d->engine.setResumeGraceMs(qint64(d->options.ResumeGraceSeconds) * 1000);
    if (d->history) {
        d->history->setRawRetentionDays(d->options.HistoryRawDays);
        d->history->setSizeCap(qint64(d->options.HistoryCapMb) * 1024 * 1024);
    }
}

QString Session::applyMetrics(const ProgramOptions &o)
{
    MetricsAddress address;
    QString problem;
    if (!o.ServeMetrics || m_state == State::Stopped)
        d->metrics.close();
    else if (!MetricsAddress::parse(o.MetricsPort, &address, &problem) || !d->metrics.listen(address, &problem))
        d->metrics.close();
    d->metricsProblem = problem;
    return problem;
}

QString Session::metricsProblem() const
{
    return d->metricsProblem;
}

// ---- counts -------------------------------------------------------------------

void Session::updateCounts()
{
    d->countsPending = false;
    Counts c;
    // Straight from the objects: through the row model's cells this took
    // longer than a frame on a large project, every time a count changed.
    for (int position = 0, n = d->engine.count(); position < n; ++position) {
        const int image = ObserverRowModel::statusImageIndex(*d->engine.object(position));
        if (image == 1)
            ++c.ok;
        else if (image == 0)
            ++c.failing;
    }
    c.started = d->engine.isStarted();
    d->counts = c;
    emit countsChanged();
}

Session::Counts Session::counts() const
{
    return d->counts;
}

// ---- parts --------------------------------------------------------------------

MonitorEngine &Session::engine()
{
    return d->engine;
}

EventLog &Session::eventLog()
{
    return d->eventLog;
}

ProgramOptions &Session::options()
{
    return d->options;
}

AlertProfileList &Session::alertProfiles()
{
    return d->profiles;
}

ScheduleList &Session::schedules()
{
    return d->schedules;
}

ScheduleGate &Session::scheduleGate()
{
    return d->gate;
}

ProjectController &Session::project()
{
    return d->project;
}

ProbeSet &Session::probes()
{
    return d->probes;
}

SendMail &Session::mailSender()
{
    return d->sendMail;
}

AlertDispatcher &Session::dispatcher()
{
    return d->dispatcher;
}

AlertDeliveries &Session::deliveries()
{
    return d->dispatcher.deliveries();
}

PasswordStore &Session::passwords()
{
    return d->passwords;
}

HistoryStore *Session::history()
{
    return d->history.get();
}

MetricsServer &Session::metrics()
{
    return d->metrics;
}

UserPrompt &Session::prompt()
{
    return d->prompt;
}

DesktopServices &Session::desktop()
{
    return d->desktop;
}
