/*
 * Runs the one-shot check of a project. It reads the project's records in full, tests every
 * enabled object once on a private engine with its own probes, and turns the outcomes into a text
 * or JSON report with a monitoring exit status. run appends objects to the engine and waits in the
 * event loop for outcomes or the deadline. An outcomeReported handler fills the report rows, and
 * rows left without an outcome become UNKNOWN. Report derives its overall state from its three
 * counters.
 */
#include "projectcheck.h"

#include "app/openfiles.h"
#include "app/probeset.h"
#include "core/engine.h"
#include "core/projectfile.h"
#include "core/storefile.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cstdio>

namespace
{

// Lets events run until the condition holds or the deadline has passed. It
// is looked at after each outcome the engine reports, and every 5 ms for
// what ends without one.
void waitUntil(const std::function<bool()> &done, const QDeadlineTimer &deadline, MonitorEngine &engine)
{
    // Returns at once when nothing is left to wait for, so no loop runs. The outcome handler below
    // ignores the deadline; the 5 ms timer is what ends the wait when it passes.
    if (done() || deadline.hasExpired())
        return;
    QEventLoop loop;
    QObject::connect(&engine, &MonitorEngine::outcomeReported, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || deadline.hasExpired())
            loop.quit();
    });
    poll.start();
    loop.exec();
}

QString responseText(qint64 ms)
{
    // A negative time means none was measured and prints as a dash.
    return ms < 0 ? QStringLiteral("-") : QStringLiteral("%1 ms").arg(ms);
}

} // namespace

QString ProjectCheck::stateText(State state)
{
    switch (state) {
    case State::Ok:
        return QStringLiteral("OK");
    case State::Critical:
        return QStringLiteral("CRITICAL");
    case State::Unknown:
        break;
    }
    return QStringLiteral("UNKNOWN");
}

ProjectCheck::State ProjectCheck::Report::state() const
{
    // A failing object outweighs unknown ones: 3 ok, 1 failing and 1 unknown gives CRITICAL.
    if (failing > 0)
        return State::Critical;
    if (unknown > 0)
        return State::Unknown;
    return State::Ok;
}

int ProjectCheck::Report::exitStatus() const
{
    switch (state()) {
    case State::Ok:
        return 0;
    case State::Critical:
        return 2;
    case State::Unknown:
        break;
    }
    return 3;
}

QString ProjectCheck::Report::summaryLine() const
{
    const int total = int(results.size());
    QString words;
    switch (state()) {
    case State::Ok:
        words = QStringLiteral("%1 of %2 ok").arg(ok).arg(total);
        break;
    case State::Critical:
        words = QStringLiteral("%1 of %2 failing").arg(failing).arg(total);
        break;
    case State::Unknown:
        words = QStringLiteral("%1 of %2 unknown").arg(unknown).arg(total);
        break;
    }
    QString perf = QStringLiteral("ok=%1 failing=%2").arg(ok).arg(failing);
    if (unknown > 0)
        perf += QStringLiteral(" unknown=%1").arg(unknown);
    perf += QStringLiteral(" time=%1s").arg(seconds, 0, 'f', 2);
    // For example, 3 ok, 1 failing, 1 unknown and 2.3 s give "SENTROVA CRITICAL - 1 of 5 failing |
    // ok=3 failing=1 unknown=1 time=2.30s". The unknown= part appears only when the count is above
    // zero.
    return QStringLiteral("SENTROVA %1 - %2 | %3").arg(stateText(state()), words, perf);
}

QString ProjectCheck::resultLine(const Result &r)
{
    // One line each: a caption or a cause never carries a line end along.
    auto flat = [](QString text) {
        text.replace(QLatin1Char('\r'), QLatin1Char(' '));
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        return text;
    };
    // The status stands in for an empty cause, so a failure without a cause still says why.
    const QString cause = r.cause.isEmpty() ? r.status : r.cause;
    return QStringLiteral("%1: %2 - %3 - %4 - %5")
        .arg(stateText(r.state), flat(r.host), flat(r.method), flat(cause), responseText(r.responseMs));
}

QString ProjectCheck::Report::text() const
{
    QString out = summaryLine() + QLatin1Char('\n');
    for (const Result &r : results)
        out += resultLine(r) + QLatin1Char('\n');
    return out;
}

QByteArray ProjectCheck::Report::json() const
{
    QJsonArray objects;
    for (const Result &r : results) {
        QJsonObject o;
        o.insert(QStringLiteral("state"), stateText(r.state));
        o.insert(QStringLiteral("host"), r.host);
        o.insert(QStringLiteral("method"), r.method);
        o.insert(QStringLiteral("status"), r.status);
        o.insert(QStringLiteral("cause"), r.cause);
        // A response time below zero becomes JSON null rather than a number.
        o.insert(QStringLiteral("responseMs"), r.responseMs < 0 ? QJsonValue() : QJsonValue(double(r.responseMs)));
        objects.append(o);
    }
    QJsonObject top;
    top.insert(QStringLiteral("state"), stateText(state()));
    top.insert(QStringLiteral("summary"), summaryLine());
    top.insert(QStringLiteral("ok"), ok);
    top.insert(QStringLiteral("failing"), failing);
    top.insert(QStringLiteral("unknown"), unknown);
    top.insert(QStringLiteral("seconds"), seconds);
    top.insert(QStringLiteral("objects"), objects);
    return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

bool ProjectCheck::readProject(const QString &path, std::vector<ObserverRecord> *records, QString *error)
{
    QFile file;
    QString reason;
    // A missing file gets its own wording; every other open failure passes on the reason StoreFile
    // gave.
    switch (StoreFile::openForReading(path, file, &reason)) {
    case StoreFile::OpenStatus::Opened:
        break;
    case StoreFile::OpenStatus::Missing:
        *error = QStringLiteral("cannot read %1: there is no such file").arg(path);
        return false;
    default:
        *error = QStringLiteral("cannot read %1: %2").arg(path, reason);
        return false;
    }
    records->clear();
    const ProjectFormat::ReadResult read =
        ProjectFormat::read(file, [records](ObserverRecord &&r) { records->push_back(std::move(r)); });
    if (read.status == ProjectFormat::ReadResult::Complete)
        return true;
    // Anything short of the whole project is no project to check: a check
    // that left objects out would report them as fine.
    QString why;
    if (read.status == ProjectFormat::ReadResult::NotProject)
        why = QStringLiteral("It is not Velmora Sentrova file format");
    else if (read.status == ProjectFormat::ReadResult::ReadError)
        why = read.error;
    else if (read.countMissing)
        why = QStringLiteral("the file ends before its count of objects");
    else
        why = QStringLiteral("only %1 of its %2 objects could be read").arg(read.read).arg(read.announced);
    *error = QStringLiteral("cannot read %1: %2").arg(path, why);
    // Clears what was read so far, so a caller that ignores the result still holds no partial
    // project.
    records->clear();
    return false;
}

ProjectCheck::Report ProjectCheck::run(const std::vector<ObserverRecord> &records, int deadlineMs)
{
    QElapsedTimer clock;
    clock.start();
    // The deadline counts from here, so reading the project is not part of it. The same span is
    // given to the engine as its lost-test time.
    const QDeadlineTimer deadline(deadlineMs);
    // One socket per TCP and URL object at once.
    raiseOpenFileLimit();

    // An engine with its probes and nothing else: no event log, no alerts,
    // no schedule gate. Every object appended is tested at once.
    MonitorEngine engine;
    ProbeSet probes(engine);
    engine.setLostTestMs(deadlineMs);

    Report report;
    std::vector<int> positionOf; // report row -> engine position, -1 when not tested
    std::vector<int> rowOf;      // engine position -> report row
    std::vector<bool> done;      // by engine position
    QObject::connect(&engine, &MonitorEngine::outcomeReported, &engine,
                     [&](int position, const Outcome &outcome, bool) {
                         // Only the first outcome for each position counts; repeats and positions
                         // outside the table are ignored.
                         if (position < 0 || size_t(position) >= done.size() || done[size_t(position)])
                             return;
                         done[size_t(position)] = true;
                         Result &r = report.results[rowOf[size_t(position)]];
                         r.state = outcome.pass ? State::Ok : State::Critical;
                         r.status = outcome.pass ? QStringLiteral("OK") : outcome.failStatus;
                         r.cause = outcome.cause;
                         r.responseMs = outcome.responseMs;
                     });
    auto finished = [&engine, &done](int position) {
        const ObserverObject *o = engine.object(position);
        // An object also counts as finished when the engine no longer has it or has set its status
        // to Error, so the wait does not run on to the deadline for it.
        return done[size_t(position)] || !o || o->status == QLatin1String("Error");
    };

    for (const ObserverRecord &record : records) {
        // Disabled objects get no row at all, so they appear in no count.
        if (!record.Enabled)
            continue;
        Result r;
        r.host = Records::maskPassword(Records::rowCaption(record));
        r.method = Records::kindColumnText(record.Kind);
        report.results.append(r);
        // Rows that are never tested get position -1 and keep the state a new Result has. The
        // counting loop below still counts them by that state.
        if (!Records::isKnownKind(record.Kind)) {
            report.results.last().cause = QStringLiteral("unknown test method (kind %1)").arg(record.Kind);
            positionOf.push_back(-1);
            continue;
        }
        if (record.Kind == okPing && !probes.pingAvailable()) {
            report.results.last().cause = ProbeSet::pingHelp().section(QLatin1Char('\n'), 0, 0);
            positionOf.push_back(-1);
            continue;
        }
        // Once the deadline has passed, the remaining objects still get a row with a cause but are
        // not appended to the engine.
        if (deadline.hasExpired()) {
            report.results.last().cause = QStringLiteral("not tested within %1 s").arg(deadlineMs / 1000);
            positionOf.push_back(-1);
            continue;
        }
        // The next position is the engine's current count, so tested rows get positions 0, 1, 2
        // and so on. rowOf maps each position back to its report row, past the skipped ones.
        const int position = engine.count();
        positionOf.push_back(position);
        rowOf.push_back(int(report.results.size() - 1));
        done.push_back(false);
        engine.AppendObject(record, r.host);
        // One ping is looked up at a time: a ping by name waits for its
        // answer before the next ping starts.
        if (record.Kind == okPing)
            waitUntil([&] { return finished(position); }, deadline, engine);
    }

    // Waits until every appended object is finished, or until the deadline passes.
    waitUntil(
        [&] {
            for (int position = 0; position < engine.count(); ++position)
                if (!finished(position))
                    return false;
            return true;
        },
        deadline, engine);
    // Nothing arrives any more: tests still under way are dropped.
    probes.cancelAll();

    for (size_t row = 0; row < positionOf.size(); ++row) {
        Result &r = report.results[qsizetype(row)];
        const int position = positionOf[row];
        // A tested row without an outcome becomes UNKNOWN. Status Error reads as an unexpected
        // failure, anything else as running out of time.
        if (position >= 0 && !done[size_t(position)]) {
            const ObserverObject *o = engine.object(position);
            r.state = State::Unknown;
            if (o && o->status == QLatin1String("Error")) {
                r.status = o->status;
                r.cause = QStringLiteral("the test failed unexpectedly");
            } else {
                r.cause = QStringLiteral("no outcome within %1 s").arg(deadlineMs / 1000);
            }
        }
        switch (r.state) {
        case State::Ok:
            ++report.ok;
            break;
        case State::Critical:
            ++report.failing;
            break;
        case State::Unknown:
            ++report.unknown;
            break;
        }
    }
    // Seconds as a fraction: 2300 ms gives 2.3.
    report.seconds = clock.elapsed() / 1000.0;
    return report;
}

int ProjectCheck::main(const QString &path, bool json)
{
    QElapsedTimer clock;
    clock.start();
    std::vector<ObserverRecord> records;
    QString error;
    if (!readProject(path, &records, &error)) {
        std::fprintf(stderr, "sentrova: %s\n", qPrintable(error));
        return 3;
    }
    Report report = run(records);
    // Overwrites run's time, so the report also counts the time spent reading the project.
    report.seconds = clock.elapsed() / 1000.0;
    const QByteArray out = json ? report.json() : report.text().toUtf8();
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fflush(stdout);
    // Exit 0, 2 or 3 follows the overall state; an unreadable project has already returned 3
    // above.
    return report.exitStatus();
}
