// The history benchmark's program, for bench/cases/history.sh:
//
//   historybench ingest DIR OBJECTS DAYS [network|uniform]
//     Writes OBJECTS objects tested every minute for DAYS days through the
//     store's own interface (HistoryStore::record) with simulated times, the
//     raw retention set to DAYS + 1 so that every result is kept, into
//     DIR/history.db. Response times as on a real network: each object has
//     its own round trip of 10 to 300 ms (spread evenly on a log scale) plus
//     queueing delay, with a spike now and then; 1 % of the tests fail
//     without an answer. "uniform" draws every response time anew, evenly
//     from 10 to 300 ms: the worst case for the packing. Prints "results N",
//     "ingest-seconds S" (from the first record to the last one written) and
//     "history-bytes B" (the file after a normal close).
//
//   historybench chart DIR END
//     A cold start of the availability window over DIR/history.db with the
//     clock at END (seconds since 1970): the store opened, the window shown,
//     its first object selected and its chart of the last year (which holds
//     the DAYS of results) drawn. Prints "chart-open-ms M points P".
//
//   historybench load SECONDS OBJECTS INTERVAL [DIR]
//     The store's share of the program's work: OBJECTS results every
//     INTERVAL seconds, recorded from the GUI thread the way the recorder
//     does, for SECONDS seconds, with a 10 ms timer watching the GUI thread.
//     Without DIR nothing is recorded (the same loop without the store).
//     Prints "cpu-seconds C max-stall-ms M".
//
//   historybench retime PROJECT SECONDS
//     Sets every object of a project to an interval of SECONDS.
#include "core/projectfile.h"
#include "eventlog/availabilityform.h"
#include "eventlog/eventlog.h"
#include "history/historystore.h"
#include "history/responsechartform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QTableView>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <sys/resource.h>

namespace
{

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

QUuid objectId(int i)
{
    return QUuid(quint32(0x5e170000 + i), 0x4c55, 0x9a52, 0x5e, 0x0f, 0x3f, 0x2a, 0x00, 0x00, 0x00, quint8(i & 0xff));
}

int ingest(const QString &dir, int objects, int days, bool uniform)
{
    const QString path = dir + QStringLiteral("/history.db");
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    const qint64 start = 1735689600; // 2025-01-01 00:00 UTC
    const qint64 minutes = qint64(days) * 24 * 60;
    std::atomic<qint64> simulated{start};
    HistoryStore store(path);
    store.setClock([&simulated] { return simulated.load(); });
    store.setRawRetentionDays(days + 1);
    store.start();

    QRandomGenerator rng(90);
    std::vector<double> base(static_cast<size_t>(objects));
    std::vector<qint64> drift(static_cast<size_t>(objects), 0);
    for (double &b : base)
        b = 10.0 * std::pow(30.0, rng.generateDouble()); // 10 to 300 ms, log-even
    const QString kinds[] = {QStringLiteral("Ping"), QStringLiteral("TCP Connect"), QStringLiteral("URL Request")};
    std::vector<QString> names(static_cast<size_t>(objects));
    for (int i = 0; i < objects; ++i)
        names[size_t(i)] = QStringLiteral("host-%1.example.net").arg(i);

    QElapsedTimer clock;
    clock.start();
    qint64 results = 0;
    for (qint64 m = 0; m < minutes; ++m) {
        simulated = start + m * 60;
        for (int i = 0; i < objects; ++i) {
            History::Result r;
            r.object = objectId(i);
            // The engine re-arms a tick after its test: a few ms of drift.
            drift[size_t(i)] += qint64(rng.bounded(4));
            r.name = names[size_t(i)];
            r.logHost = r.name;
            r.method = kinds[i % 3];
            r.pass = rng.bounded(100) != 0;
            if (r.pass) {
                double ms = uniform ? 10 + rng.bounded(291.0)
                                    : base[size_t(i)] * (1.0 - 0.1 * std::log(1.0 - rng.generateDouble() * 0.999));
                if (!uniform && rng.bounded(100) == 0)
                    ms *= 1.5 + rng.bounded(1.5);
                r.responseMs = qint32(ms);
                r.cause = QStringLiteral("answered in %1 ms").arg(r.responseMs);
            } else {
                r.cause = i % 3 == 0 ? QStringLiteral("no answer within 400 ms") : QStringLiteral("connection refused");
            }
            if (i % 3 == 0) {
                r.echoesSent = 1;
                r.echoesAnswered = r.pass ? 1 : 0;
            }
            r.timeMs = (start + m * 60) * 1000 + i * 150 + drift[size_t(i)] + std::max(r.responseMs, 0);
            store.record(r);
            ++results;
        }
        // Room for the writer: never more than 200,000 waiting.
        if (results % 50000 < qint64(objects))
            while (store.queuedResults() > 150000)
                QThread::msleep(1);
    }
    if (!store.flush(600000)) {
        std::fprintf(stderr, "the last results were not written in time\n");
        return 1;
    }
    const double seconds = clock.elapsed() / 1000.0;
    store.close(600000);
    std::printf("results %lld\ningest-seconds %.3f\nhistory-bytes %lld\n", static_cast<long long>(results), seconds,
                static_cast<long long>(QFile(path).size()));
    return 0;
}

int chart(const QString &dir, qint64 end)
{
    QElapsedTimer clock;
    clock.start();
    EventLog log;
    HistoryStore store(dir + QStringLiteral("/history.db"));
    store.setClock([end] { return end; });
    store.setRawRetentionDays(HistoryChart::rangeSeconds(HistoryChart::Range::Year) / 86400);
    store.start();
    TAvailabilityForm form(log, nullptr);
    const QDateTime now = QDateTime::fromSecsSinceEpoch(end);
    form.setClock([now] { return now; });
    form.setHistory(&store);
    form.ChartForm->setRange(HistoryChart::Range::Year);
    form.resize(900, 640);
    form.show();
    // Waits in the event loop (not polling it) until the table and the
    // chart of its first object are there.
    const bool trace = qEnvironmentVariableIsSet("HISTORYBENCH_TRACE");
    QEventLoop loop;
    auto check = [&] {
        if (trace)
            std::fprintf(stderr, "ready %d loaded %d at %lld ms\n", form.isReady(), form.ChartForm->isLoaded(),
                         static_cast<long long>(clock.elapsed()));
        if (form.isReady() && form.ChartForm->isLoaded() && !form.ChartForm->object().isNull())
            loop.quit();
    };
    QObject::connect(&form, &TAvailabilityForm::ready, &loop, check);
    QObject::connect(form.ChartForm, &TResponseChartForm::loaded, &loop, check);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    check();
    if (!(form.isReady() && form.ChartForm->isLoaded() && !form.ChartForm->object().isNull()))
        loop.exec();
    form.ChartForm->Chart->repaint();
    const qint64 ms = clock.elapsed();
    std::printf("chart-open-ms %lld points %zu\n", static_cast<long long>(ms), form.ChartForm->series().points.size());
    form.hide();
    store.close();
    return form.ChartForm->series().points.empty() ? 1 : 0;
}

int load(int seconds, int objects, int interval, const QString &dir)
{
    std::unique_ptr<HistoryStore> store;
    if (!dir.isEmpty()) {
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(dir + QStringLiteral("/history.db") + QLatin1String(suffix));
        store = std::make_unique<HistoryStore>(dir + QStringLiteral("/history.db"));
        store->start();
    }
    std::vector<QString> names(static_cast<size_t>(objects));
    for (int i = 0; i < objects; ++i)
        names[size_t(i)] = QStringLiteral("/srv/data/file%1.dat").arg(i);
    QElapsedTimer clock;
    clock.start();
    qint64 maxStall = 0, last = 0;
    QTimer stall;
    stall.setTimerType(Qt::PreciseTimer);
    stall.setInterval(10);
    QObject::connect(&stall, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        maxStall = std::max(maxStall, now - last - 10);
        last = now;
    });
    // A tick every 10 ms hands on the results due in it, as the engine's
    // tick queue hands on its outcomes.
    QTimer tick;
    tick.setInterval(10);
    qint64 next = 0; // objects are spread evenly over the interval
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 due = clock.elapsed() * objects / (interval * 1000);
        for (; next < due; ++next) {
            const int i = int(next % objects);
            History::Result r;
            r.object = objectId(i);
            r.timeMs = QDateTime::currentMSecsSinceEpoch();
            r.pass = true;
            r.responseMs = int(next % 7);
            r.cause = QStringLiteral("exists");
            r.name = names[size_t(i)];
            r.logHost = r.name;
            r.method = QStringLiteral("File/Folder Present");
            if (store)
                store->record(r);
        }
    });
    const double cpu0 = cpuSeconds();
    stall.start();
    tick.start();
    QTimer::singleShot(seconds * 1000, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    const double cpu = cpuSeconds() - cpu0;
    std::printf("cpu-seconds %.3f max-stall-ms %lld results %lld\n", cpu, static_cast<long long>(maxStall),
                static_cast<long long>(next));
    if (store)
        store->close();
    return 0;
}

int retime(const QString &path, int seconds)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return 1;
    std::vector<ObserverRecord> records;
    ProjectFormat::read(in, [&](ObserverRecord &&r) { records.push_back(std::move(r)); });
    in.close();
    std::vector<const ObserverRecord *> ptrs;
    for (ObserverRecord &r : records) {
        r.IntervalMin = seconds / 60;
        r.IntervalSec = seconds % 60;
        ptrs.push_back(&r);
    }
    QFile out(path);
    const QByteArray bytes = ProjectFormat::encode(ptrs);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        return 1;
    std::printf("%zu objects at %d s\n", records.size(), seconds);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList a = app.arguments();
    const QString mode = a.value(1);
    if (mode == QLatin1String("ingest") && a.size() >= 5)
        return ingest(a[2], a[3].toInt(), a[4].toInt(), a.value(5) == QLatin1String("uniform"));
    if (mode == QLatin1String("chart") && a.size() >= 4)
        return chart(a[2], a[3].toLongLong());
    if (mode == QLatin1String("load") && a.size() >= 5)
        return load(a[2].toInt(), a[3].toInt(), a[4].toInt(), a.value(5));
    if (mode == QLatin1String("retime") && a.size() >= 4)
        return retime(a[2], a[3].toInt());
    std::fprintf(stderr, "usage: historybench ingest DIR OBJECTS DAYS [network|uniform] | chart DIR END | "
                         "load SECONDS OBJECTS INTERVAL [DIR] | retime PROJECT SECONDS\n");
    return 2;
}
