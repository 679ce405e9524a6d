// Shots of the availability window over a sample log: the last 24 hours and
// the last 7 days, with a tooltip-sized outage, a stop of the observer and
// an object that appears late. Then with a sample history: the response-time
// chart of one object at each range (with the values under the mouse, a
// ping outage and a time the workstation slept), and "Why did it fail?".
#include "shots.h"

#include "eventlog/availability.h"
#include "eventlog/availabilityform.h"
#include "eventlog/eventlog.h"
#include "history/failuredetailsform.h"
#include "history/historydatabase.h"
#include "history/historystore.h"
#include "history/responsechartform.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTableView>
#include <QElapsedTimer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

namespace {

// Fixed moment that every log line, history sample and form or store clock below is measured from,
// so each shot shows the same times on every run.
const QDateTime kNow(QDate(2005, 3, 8), QTime(18, 0));

// Writes the sample log as raw lines of the form time;;host;;status;;method, listed from oldest to
// newest because hoursAgo only falls down the list.
void fillLog(EventLog &log)
{
    // end is kNow on the wall-second scale that Availability uses; each line lands hoursAgo hours
    // before it, e.g. add(150, ...) is stamped 150 * 3600 = 540000 seconds before end.
    const qint64 end = Availability::wallSeconds(kNow);
    const qint64 h = 3600;
    auto add = [&](qint64 hoursAgo, const char *host, const char *status, const char *method) {
        log.appendRawLine(Availability::wallText(end - hoursAgo * h).toLatin1() + ";;" + host + ";;" + status + ";;" +
                          method);
    };
    // Start and stop lines of the observer itself, written with the fixed Inner method; the calls
    // below leave the log with a 16-hour stop from 96 to 80 hours ago.
    auto observer = [&](qint64 hoursAgo, bool started) {
        log.appendRawLine(Availability::wallText(end - hoursAgo * h).toLatin1() +
                          (started ? ";;Sentrova Started;;Start;;Inner" : ";;Sentrova Stopped;;Stop;;Inner"));
    };
    observer(200, true);
    add(199, "gw-01", "gw-01 Ping OK", "Ping");
    add(199, "mail.example.com", "mail.example.com Connect OK", "TCP Connect");
    add(199, "http://www.velmora.example/status/", "http://www.velmora.example/status/ OK", "URL Request");
    // Four hours of TCP failure for the mail object, from 150 to 146 hours ago; down() gives
    // object 1 the same window in the history.
    add(150, "mail.example.com", "mail.example.com TCP Connect Error", "TCP Connect");
    add(146, "mail.example.com", "mail.example.com Connect OK", "TCP Connect");
    add(120, "gw-01", "gw-01 Ping error", "Ping");
    add(119, "gw-01", "gw-01 Ping OK", "Ping");
    observer(96, false);
    observer(80, true);
    // The database object's first entry is 60 hours ago, after the restart, so it has no lines in
    // the earlier days of the week span.
    add(60, "Provider=QPSQL;Data Source=db-primary", "\"Provider=QPSQL;Data Source=db-primary\" test OK",
        "Database Connect");
    add(20, "http://www.velmora.example/status/", "http://www.velmora.example/status/ URL Request Error",
        "URL Request");
    add(17, "http://www.velmora.example/status/", "http://www.velmora.example/status/ OK", "URL Request");
    // gw-01 fails from 9 to 6 hours ago, first with a lookup error and then a ping error, before
    // its OK line.
    add(9, "gw-01", "gw-01 DNS Lookup error", "Ping");
    add(8, "gw-01", "gw-01 Ping error", "Ping");
    add(6, "gw-01", "gw-01 Ping OK", "Ping");
    // The last database line is an error 3 hours ago with no OK after it.
    add(3, "Provider=QPSQL;Data Source=db-primary", "\"Provider=QPSQL;Data Source=db-primary\" connection error",
        "Database Connect");
}

// Builds a new log and form for each shot, pins the form's clock to kNow, and lets up to 200
// settle rounds pass while the form is not ready; it saves after the 200th round whether or not
// the form became ready.
void availabilityShot(const Shots::Context &ctx, Availability::Span span, const QString &name)
{
    EventLog log;
    fillLog(log);
    TAvailabilityForm form(log, &Shots::quietPrompt());
    form.setClock([] { return kNow; });
    form.setSpan(span);
    form.resize(920, 520);
    form.show();
    for (int i = 0; i < 200 && !form.isReady(); ++i)
        Shots::settle();
    Shots::save(ctx, &form, name);
}

// A year of history for the log's ping, TCP and URL objects: every 10
// minutes until two weeks ago (folded into hours by now), every minute
// since; outages where the log has them, and the workstation asleep from
// 3:00 to 1:30 before now.
QString buildHistory(const QString &dir)
{
    // Removes the database and its -wal and -shm side files, so each build starts from an empty
    // file rather than adding to a previous run.
    const QString path = QDir(dir).filePath(QStringLiteral("history-sample.db"));
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    HistoryDatabase db(path, QStringLiteral("shots-history"));
    // The start passed here is 400 days before now, the same moment the sampling loop begins at.
    db.open(kNow.toSecsSinceEpoch() - 400 * 86400);
    struct Object {
        QUuid id;
        QString name, logHost, method;
        int baseMs;
        bool ping;
    };
    // The three objects have fixed ids; baseMs is the usual response time, and ping selects the
    // echo counts and the ping wording of cause, status and details.
    const Object objects[] = {
        {QUuid::fromString(QStringLiteral("{7d1f0c2e-0001-4c55-9a52-5e0f3f2a0001}")), QStringLiteral("gw-01"),
         QStringLiteral("gw-01"), QStringLiteral("Ping"), 12, true},
        {QUuid::fromString(QStringLiteral("{7d1f0c2e-0002-4c55-9a52-5e0f3f2a0002}")),
         QStringLiteral("mail.example.com:25"), QStringLiteral("mail.example.com"), QStringLiteral("TCP Connect"), 35,
         false},
        {QUuid::fromString(QStringLiteral("{7d1f0c2e-0003-4c55-9a52-5e0f3f2a0003}")),
         QStringLiteral("http://www.velmora.example/status/"), QStringLiteral("http://www.velmora.example/status/"),
         QStringLiteral("URL Request"), 180, false},
    };
    const qint64 end = kNow.toSecsSinceEpoch();
    const qint64 h = 3600;
    // Tells whether an object fails at time t. Each window is open at its lower end and closed at
    // its upper end, in seconds before end: for object 1 a sample 148 hours ago fails, while one
    // exactly 146 hours ago passes. Index 2 takes the default branch.
    auto down = [&](int object, qint64 t) {
        const qint64 ago = end - t;
        switch (object) {
        case 0:
            return (ago > 120 * h && ago <= 121 * h) || (ago > 6 * h && ago <= 9 * h) ||
                   (ago > 200 * 86400 && ago <= 200 * 86400 + 5 * h);
        case 1:
            return ago > 146 * h && ago <= 150 * h;
        default:
            return (ago > 17 * h && ago <= 20 * h) || (ago > 40 * 86400 && ago <= 42 * 86400);
        }
    };
    // A fixed seed gives the same jitter, spikes and lost echoes on every build.
    QRandomGenerator rng(2005);
    // Remembers whether each object's previous sample failed, so an event is added only where an
    // outage begins.
    bool wasDown[3] = {};
    // nextWrite starts equal to t, so the first step already triggers a write.
    qint64 t = end - 400 * 86400;
    qint64 nextWrite = t;
    while (t < end) {
        const bool recent = end - t < 14 * 86400;
        // No samples are added from 3 hours to 90 minutes before end, but t still advances, which
        // leaves a hole covered by the gap added after the loop.
        const bool asleep = end - t <= 3 * h && end - t > 90 * 60;
        if (!asleep) {
            for (int i = 0; i < 3; ++i) {
                const Object &o = objects[i];
                History::Result r;
                r.object = o.id;
                // The three objects are offset by 7 seconds each, so samples from the same step
                // differ in time: object 2 at t is stored at (t + 14) * 1000 ms.
                r.timeMs = (t + i * 7) * 1000;
                r.name = o.name;
                r.logHost = o.logHost;
                r.method = o.method;
                r.pass = !down(i, t);
                // A slower day every week, spikes now and then.
                const int slow = ((t / 86400) % 7 == 2) ? o.baseMs / 2 : 0;
                // Passing samples take base + slow + a jitter below base/3 + 2, plus a spike below
                // 3 * base with a 1-in-50 chance; for the URL object that is jitter below 62 ms
                // and spikes below 540 ms. Failed samples store -1.
                r.responseMs = r.pass ? o.baseMs + slow + int(rng.bounded(o.baseMs / 3 + 2)) +
                                            (rng.bounded(50) == 0 ? int(rng.bounded(o.baseMs * 3)) : 0)
                                      : -1;
                r.cause = r.pass ? QStringLiteral("answered in %1 ms").arg(r.responseMs)
                                 : o.ping ? QStringLiteral("no answer within 400 ms")
                                          : QStringLiteral("connection refused");
                if (o.ping) {
                    r.echoesSent = 5;
                    // Five echoes are always sent; a passing sample loses one or two of them with
                    // a 1-in-30 chance, and a failing sample gets no answers.
                    r.echoesAnswered = r.pass ? qint16(5 - (rng.bounded(30) == 0 ? 1 + rng.bounded(2) : 0)) : 0;
                }
                db.add(r);
                // Only the step from pass to fail adds an event, so a three-hour outage gives one
                // event and not one per sample.
                if (!r.pass && !wasDown[i]) {
                    History::Event e;
                    e.object = o.id;
                    e.timeMs = r.timeMs;
                    e.status = o.ping ? QStringLiteral("Ping error")
                               : i == 1 ? QStringLiteral("TCP Connect Error")
                                        : QStringLiteral("URL Request Error");
                    e.cause = r.cause;
                    // The non-ping text fills both %1 with 25 for the TCP object and 80 for the
                    // URL object.
                    e.details = o.ping ? QStringLiteral("address: 10.20.0.1\nechoes: 5 sent, 0 answered\n"
                                                        "echo 1: no answer within 400 ms\necho 2: no answer within "
                                                        "400 ms\necho 3: no answer within 400 ms\necho 4: no "
                                                        "answer within 400 ms\necho 5: no answer within 400 ms")
                                       : QStringLiteral("addresses tried: 192.168.7.25, 192.168.7.26\n"
                                                        "192.168.7.25:%1: connection refused after 1 ms\n"
                                                        "192.168.7.26:%1: connection refused after 2 ms")
                                             .arg(i == 1 ? 25 : 80);
                    db.addEvent(e);
                }
                wasDown[i] = !r.pass;
            }
        }
        // The step is one minute inside the last 14 days and ten minutes before that.
        t += recent ? 60 : 600;
        // Writes and maintains at the sample time: every hour in the recent span and every six
        // hours before it.
        if (t >= nextWrite) {
            db.write(t);
            db.maintain(t);
            nextWrite = t + (recent ? 3600 : 6 * 3600);
        }
    }
    // Records the sleep over exactly the span the loop skipped, then writes, maintains and closes
    // the file at end.
    db.addGap({end - 3 * h, end - 90 * 60, QStringLiteral("workstation asleep")});
    db.write(end);
    db.maintain(end);
    db.close(end);
    return path;
}

// Lets events run until the condition holds or the time runs out.
bool waitFor(const std::function<bool()> &done, int ms)
{
    // Events are processed in 20 ms slices with a 2 ms sleep between them. The final done() call
    // tells the caller whether the condition was met or the time ran out.
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return done();
}

// The window over the sample log and history, the gateway selected, its
// chart at the range.
void historyShot(const Shots::Context &ctx, HistoryChart::Range range, const QString &name, double hoverAt,
                 bool details = false, qint64 zoomSeconds = 0)
{
    // The history file is built only on the first call and reused by every later history shot in
    // the same run.
    static QString path;
    if (path.isEmpty())
        path = buildHistory(ctx.dataDir);
    EventLog log;
    fillLog(log);
    HistoryStore store(path);
    // The store's clock is pinned to kNow in epoch seconds, the same moment the form's clock
    // returns.
    store.setClock([] { return kNow.toSecsSinceEpoch(); });
    store.start();
    TAvailabilityForm form(log, &Shots::quietPrompt());
    form.setClock([] { return kNow; });
    form.setHistory(&store);
    form.setSpan(Availability::Span::Day);
    // The chart range is set before the form is shown, and then the code waits up to 20 seconds
    // for the form to become ready.
    form.ChartForm->setRange(range);
    form.resize(920, 620);
    form.show();
    waitFor([&] { return form.isReady(); }, 20000);
    // Takes the last row whose host matches: the URL object for the details shot and gw-01
    // otherwise. If no row matches, row stays 0, the first row.
    int row = 0;
    for (int i = 0; i < int(form.rows().size()); ++i)
        if (form.rows()[size_t(i)].host == (details ? QStringLiteral("http://www.velmora.example/status/")
                                                    : QStringLiteral("gw-01")))
            row = i;
    // Selects the row in the view, then waits for the chart to report that it has loaded.
    form.AvailabilityView->setCurrentIndex(form.AvailabilityView->model()->index(row, 0));
    waitFor([&] { return form.ChartForm->isLoaded(); }, 20000);
    Shots::settle();
    if (details) {
        // The details shot saves only the details window, not the whole form.
        form.showFailureDetails(row);
        waitFor([&] { return form.DetailsForm && form.DetailsForm->isVisible(); }, 20000);
        Shots::save(ctx, form.DetailsForm, name);
        form.DetailsForm->hide();
    } else {
        if (zoomSeconds > 0) {
            // As a drag across the last hours would show them.
            const qint64 end = kNow.toSecsSinceEpoch();
            // Narrows the view to the last zoomSeconds; 6 * 3600 shows the last six hours, which
            // take in the sleep from 3:00 to 1:30 before now. The reset button is enabled as it
            // would be after a zoom.
            form.ChartForm->Chart->setView(end - zoomSeconds, end);
            form.ChartForm->ResetZoomBtn->setEnabled(true);
        }
        const QRect plot = form.ChartForm->Chart->plotRect();
        // hoverAt is a fraction of the plot width, so 0.5 places the mouse at the middle of the
        // plot.
        form.ChartForm->Chart->hoverAt(plot.left() + int(plot.width() * hoverAt));
        Shots::save(ctx, &form, name);
    }
    // Hides the form and closes the store before both are destroyed at the end of the call.
    form.hide();
    store.close();
}

// Each registration uses the same string as its shot name and its output name; the last number is
// the hover position as a fraction of the plot.
const Shots::Register chartHour(QStringLiteral("availability-chart-1h"), [](const Shots::Context &ctx) {
    historyShot(ctx, HistoryChart::Range::Hour, QStringLiteral("availability-chart-1h"), 0.5);
});
const Shots::Register chartDay(QStringLiteral("availability-chart-24h"), [](const Shots::Context &ctx) {
    historyShot(ctx, HistoryChart::Range::Day, QStringLiteral("availability-chart-24h"), 0.68);
});
const Shots::Register chartWeek(QStringLiteral("availability-chart-7d"), [](const Shots::Context &ctx) {
    historyShot(ctx, HistoryChart::Range::Week, QStringLiteral("availability-chart-7d"), 0.28);
});
const Shots::Register chartMonth(QStringLiteral("availability-chart-30d"), [](const Shots::Context &ctx) {
    historyShot(ctx, HistoryChart::Range::Month, QStringLiteral("availability-chart-30d"), 0.3);
});
const Shots::Register chartYear(QStringLiteral("availability-chart-1y"), [](const Shots::Context &ctx) {
    historyShot(ctx, HistoryChart::Range::Year, QStringLiteral("availability-chart-1y"), 0.45);
});
const Shots::Register asleep(QStringLiteral("availability-chart-asleep"), [](const Shots::Context &ctx) {
    // A day-range chart zoomed to the last six hours, hovered at a fifth of the plot width.
    historyShot(ctx, HistoryChart::Range::Day, QStringLiteral("availability-chart-asleep"), 0.2, false, 6 * 3600);
});
const Shots::Register whyFailed(QStringLiteral("failure-details"), [](const Shots::Context &ctx) {
    // The hover value 0 is unused here, because the details branch never calls hoverAt.
    historyShot(ctx, HistoryChart::Range::Day, QStringLiteral("failure-details"), 0, true);
});

// The log-only shots, which need no history file.
const Shots::Register day(QStringLiteral("availability-24h"), [](const Shots::Context &ctx) {
    availabilityShot(ctx, Availability::Span::Day, QStringLiteral("availability-24h"));
});
const Shots::Register week(QStringLiteral("availability-7d"), [](const Shots::Context &ctx) {
    availabilityShot(ctx, Availability::Span::Week, QStringLiteral("availability-7d"));
});

} // namespace
