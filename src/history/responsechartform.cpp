/*
 * Draws one object's response times and hosts that chart in a form that loads them from the
 * history store. ResponseChart borrows a Series, re-buckets it into two-pixel columns whenever the
 * view or width changes, and paints its layers back to front: asleep, grid, failures, band and
 * median, loss strip, time labels, drag, hover box. Mouse drags turn pixel columns into seconds
 * through timeAt, narrow the view and emit zoomed. TResponseChartForm's reload asks the store for
 * the chosen range ending now, numbers each request so only the newest answer is shown, keeps the
 * series in m_series for the chart to point at, and emits loaded.
 */
#include "responsechartform.h"

#include "history/historystore.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

using HistoryChart::Bucket;
using HistoryChart::Range;

namespace
{

// Margins around the plot: kLeft holds the "N ms" scale labels, and kBottom holds the loss strip,
// its gap and one line of time labels.
constexpr int kLeft = 56, kRight = 12, kTop = 8, kBottom = 40, kLossStrip = 6, kLossGap = 6;
// Buckets are this many pixels wide.
constexpr int kBucketPixels = 2;

const QColor kBand(0xb7, 0xd3, 0xf0);
const QColor kMedian(0x1f, 0x5f, 0xa8);
const QColor kFailure(0xd7, 0x30, 0x27);
const QColor kAsleep(0xd9, 0xd9, 0xd9);
const QColor kLoss(0xf0, 0x8a, 0x24);

// A step of 1, 2 or 5 times a power of ten, so that at most four steps
// reach the value.
qint64 niceStep(qint64 v)
{
    // Example: v 1250 gives quarter 312.5 and magnitude 100; 100 and 200 fall short and 500 is the
    // first that reaches it, so the step is 500.
    const double quarter = std::max(1.0, double(v) / 4);
    const double magnitude = std::pow(10.0, std::floor(std::log10(quarter)));
    for (double step : {1.0, 2.0, 5.0, 10.0})
        if (step * magnitude >= quarter)
            return std::max<qint64>(1, qint64(step * magnitude));
    return qint64(quarter);
}

} // namespace

ResponseChart::ResponseChart(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ResponseChart"));
    // Tracking lets mouseMoveEvent follow the pointer with no button held, which the hover values
    // need.
    setMouseTracking(true);
    setMinimumHeight(160);
    // paintEvent fills the whole widget first, so Qt need not clear the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ResponseChart::setSeries(const History::Series *series, qint64 from, qint64 to)
{
    // The pointer is borrowed; the caller must keep the series alive and in place while it is
    // shown.
    m_series = series;
    m_message.clear();
    setView(from, to);
}

void ResponseChart::setView(qint64 from, qint64 to)
{
    m_from = from;
    // The window is at least one second wide, so timeAt, the scale and the time labels never
    // divide a zero span.
    m_to = std::max(to, from + 1);
    rebuild();
}

void ResponseChart::setMessage(const QString &message)
{
    m_message = message;
    // A message drops the series, so paintEvent shows the text until setSeries is called again.
    m_series = nullptr;
    rebuild();
}

QRect ResponseChart::plotRect() const
{
    // The floor of 10 pixels keeps width and height nonzero, since bucketAt, timeAt and yOf divide
    // by them.
    return QRect(kLeft, kTop, std::max(10, width() - kLeft - kRight), std::max(10, height() - kTop - kBottom));
}

std::vector<Bucket> ResponseChart::buckets() const
{
    return m_buckets;
}

void ResponseChart::rebuild()
{
    m_buckets.clear();
    m_joinSeconds = 0;
    if (m_series) {
        // One bucket per two pixel columns: a 600-pixel plot gives 300 buckets, and a plot
        // narrower than two pixels still gives 1.
        m_buckets = HistoryChart::buckets(*m_series, m_from, m_to, std::max(1, plotRect().width() / kBucketPixels));
        // The median line bridges the buckets between two tests in a row,
        // not a time nothing was tested.
        std::vector<qint64> times;
        times.reserve(m_series->points.size());
        for (const History::Point &pt : m_series->points)
            times.push_back(pt.time);
        // With no results kept whole only folded hours remain, so any gap up to an hour plus a
        // second joins them; otherwise the reach comes from the tests' usual interval through
        // HistoryCodec.
        m_joinSeconds = m_series->points.empty() ? 3600 + 1 : HistoryCodec::coverFor(HistoryCodec::usualStep(times));
    }
    update();
}

void ResponseChart::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The bucket count follows the plot width, so a resize needs fresh buckets.
    rebuild();
}

int ResponseChart::bucketAt(int x) const
{
    const QRect plot = plotRect();
    if (m_buckets.empty() || x < plot.left() || x > plot.right())
        return -1;
    // Example: plot left 56, width 600, 300 buckets; x 356 is 300 pixels in, giving bucket 300 *
    // 300 / 600 = 150.
    return std::clamp(int(qint64(x - plot.left()) * qint64(m_buckets.size()) / plot.width()), 0,
                      int(m_buckets.size()) - 1);
}

qint64 ResponseChart::timeAt(int x) const
{
    const QRect plot = plotRect();
    // Clamping keeps a drag that ends beyond the plot inside the view.
    const int px = std::clamp(x - plot.left(), 0, plot.width());
    // Linear in the pixel: view 0 to 3600 over 600 pixels maps 300 pixels in to 1800.
    return m_from + (m_to - m_from) * px / plot.width();
}

QString ResponseChart::valuesAt(int x) const
{
    const int i = bucketAt(x);
    return i < 0 ? QString() : HistoryChart::bucketText(m_buckets[size_t(i)]);
}

void ResponseChart::hoverAt(int x)
{
    m_hoverX = x;
    update();
}

void ResponseChart::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    const QRect plot = plotRect();
    p.fillRect(plot, Qt::white);
    const QFontMetrics fm = fontMetrics();
    // A message, or a missing series, replaces the whole chart with centred text.
    if (!m_series || !m_message.isEmpty()) {
        p.setPen(palette().color(QPalette::Mid));
        p.drawRect(plot.adjusted(0, 0, -1, -1));
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(plot, Qt::AlignCenter | Qt::TextWordWrap,
                   m_message.isEmpty() ? QStringLiteral("No history for this object") : m_message);
        return;
    }
    const int n = int(m_buckets.size());
    // Left edge of bucket i; xOf(n) is the plot's right end, so xOf(i + 1) closes each bucket.
    auto xOf = [&](int i) { return plot.left() + int(qint64(i) * plot.width() / std::max(n, 1)); };

    // The scale: to the highest maximum, rounded up.
    qint64 top = 0;
    bool anyTimes = false;
    for (const Bucket &b : m_buckets) {
        if (b.responded > 0) {
            top = std::max<qint64>(top, b.maxMs);
            anyTimes = true;
        }
    }
    // The floor of 4 keeps an empty or tiny maximum drawable: a top of 0 gives step 1, one step,
    // and a top of 1. A top of 1250 gives step 500, three steps and a top of 1500.
    const qint64 step = niceStep(std::max<qint64>(top, 4));
    const int steps = int(std::max<qint64>(1, (top + step - 1) / step));
    top = step * steps;
    // Values above the top are pinned to the top row; 0 ms sits on the plot's bottom edge.
    auto yOf = [&](qint64 ms) { return plot.bottom() - int(std::min(ms, top) * (plot.height() - 1) / top); };

    // Asleep: grey across the plot, named where there is room.
    for (int i = 0; i < n;) {
        if (!m_buckets[size_t(i)].asleep) {
            ++i;
            continue;
        }
        int j = i;
        while (j < n && m_buckets[size_t(j)].asleep)
            ++j;
        const QRect r(xOf(i), plot.top(), xOf(j) - xOf(i), plot.height());
        p.fillRect(r, kAsleep);
        const QString text = QStringLiteral("workstation asleep");
        // The label is drawn only when the run is at least 6 pixels wider than the text.
        if (fm.horizontalAdvance(text) + 6 < r.width()) {
            p.setPen(QColor(0x60, 0x60, 0x60));
            p.drawText(r, Qt::AlignHCenter | Qt::AlignTop, text);
        }
        i = j;
    }
    // Grid and scale.
    p.setPen(QColor(0xe4, 0xe4, 0xe4));
    // Grid lines start at k 1 because k 0 lies on the plot frame; the labels below start at 0.
    for (int k = 1; k <= steps; ++k)
        p.drawLine(plot.left(), yOf(step * k), plot.right(), yOf(step * k));
    p.setPen(palette().color(QPalette::WindowText));
    for (int k = 0; k <= steps; ++k) {
        const QString label = QStringLiteral("%1 ms").arg(step * k);
        p.drawText(QRect(0, yOf(step * k) - fm.height() / 2, kLeft - 6, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, label);
    }
    // Failures: a red shade over the time, the stronger the more of its
    // tests failed, and a mark at the foot.
    for (int i = 0; i < n; ++i) {
        const Bucket &b = m_buckets[size_t(i)];
        if (b.failures == 0)
            continue;
        // At least two pixels wide, so a failure in a narrow bucket stays visible.
        const int x0 = xOf(i), x1 = std::max(xOf(i + 1), x0 + 2);
        QColor shade = kFailure;
        // Alpha runs from 20 to 80 by the failing share: 3 failures of 4 tests give 20 + 180 / 4 =
        // 65. The floor of 1 test guards the division.
        shade.setAlpha(20 + 60 * b.failures / std::max(b.tests, 1));
        p.fillRect(QRect(x0, plot.top(), x1 - x0, plot.height()), shade);
        p.fillRect(QRect(x0, plot.bottom() - 5, x1 - x0, 6), kFailure);
    }
    // The band from minimum to maximum and the median line.
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath median;
    std::vector<QPointF> dots;
    // withData counts buckets with response times; it decides below whether each one gets a dot.
    int last = -1, withData = 0;
    for (const Bucket &b : m_buckets)
        withData += b.responded > 0 ? 1 : 0;
    for (int i = 0; i < n; ++i) {
        const Bucket &b = m_buckets[size_t(i)];
        if (b.responded == 0)
            continue;
        const int x0 = xOf(i), x1 = std::max(xOf(i + 1), x0 + 1);
        // The band runs from the maximum's y, which is higher up, down to the minimum's y.
        p.fillRect(QRect(QPoint(x0, yOf(b.maxMs)), QPoint(x1 - 1, yOf(b.minMs))), kBand);
        const QPointF point((x0 + x1) / 2.0, yOf(b.medianMs));
        // The median joins the previous bucket with data only when the time between them is within
        // m_joinSeconds; otherwise a new segment starts.
        if (last >= 0 && b.from - m_buckets[size_t(last)].to <= m_joinSeconds)
            median.lineTo(point);
        else
            median.moveTo(point);
        dots.push_back(point);
        last = i;
    }
    p.setPen(QPen(kMedian, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawPath(median);
    // Few tests in the window: each one marked.
    if (withData * 4 < n) {
        p.setBrush(kMedian);
        for (const QPointF &d : dots)
            p.drawEllipse(d, 2.0, 2.0);
        p.setBrush(Qt::NoBrush);
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    // Buckets with only failures give no times; the failure shading still shows behind this text.
    if (!anyTimes) {
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(plot, Qt::AlignCenter, QStringLiteral("No response times in this window"));
    }
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(plot.adjusted(0, 0, -1, -1));

    // Ping loss under the plot: the more echoes lost, the stronger.
    const QRect strip(plot.left(), plot.bottom() + kLossGap, plot.width(), kLossStrip);
    bool anyEchoes = false;
    for (int i = 0; i < n; ++i) {
        const double loss = m_buckets[size_t(i)].lossPercent();
        // Buckets with a negative loss are left out of the strip and do not count toward drawing
        // its frame and label.
        if (loss < 0)
            continue;
        anyEchoes = true;
        QColor c = kLoss;
        // Zero loss is transparent; otherwise alpha grows from 60: 50% gives 60 + 97 = 157 and
        // 100% gives 255.
        c.setAlpha(loss <= 0 ? 0 : 60 + int(195 * loss / 100));
        p.fillRect(QRect(xOf(i), strip.top(), std::max(xOf(i + 1) - xOf(i), 1), strip.height()), c);
    }
    if (anyEchoes) {
        p.setPen(palette().color(QPalette::Mid));
        p.drawRect(strip.adjusted(0, 0, -1, -1));
        p.setPen(palette().color(QPalette::WindowText));
        QFont small = font();
        // The label is drawn smaller to fit the strip's height, and the font is restored for the
        // time labels.
        small.setPointSizeF(small.pointSizeF() * 0.8);
        p.setFont(small);
        p.drawText(QRect(0, strip.top() - 4, kLeft - 6, strip.height() + 8), Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral("ping loss"));
        p.setFont(font());
    }
    // Time labels.
    const qint64 span = m_to - m_from;
    // One label per 130 pixels, at least two intervals, so at least three labels.
    const int labels = std::max(2, plot.width() / 130);
    p.setPen(palette().color(QPalette::WindowText));
    for (int k = 0; k <= labels; ++k) {
        const int x = plot.left() + plot.width() * k / labels;
        const QString text = HistoryChart::timeLabel(m_from + span * k / labels, span);
        const int w = fm.horizontalAdvance(text);
        // Labels are centred on their tick but clamped so the first and last stay inside the
        // widget.
        const int left = std::clamp(x - w / 2, 0, width() - w);
        p.drawText(QRect(left, strip.bottom() + 3, w, fm.height()), Qt::AlignCenter, text);
    }
    // A zoom being dragged.
    if (m_dragFrom >= 0 && m_dragTo >= 0 && m_dragTo != m_dragFrom) {
        QColor c = kMedian;
        c.setAlpha(50);
        p.fillRect(QRect(QPoint(std::min(m_dragFrom, m_dragTo), plot.top()),
                         QPoint(std::max(m_dragFrom, m_dragTo), plot.bottom())),
                   c);
    }
    // The values under the mouse.
    const QString values = valuesAt(m_hoverX);
    if (!values.isEmpty()) {
        p.setPen(QColor(0x40, 0x40, 0x40));
        p.drawLine(m_hoverX, plot.top(), m_hoverX, plot.bottom());
        const QStringList lines = values.split(QLatin1Char('\n'));
        int w = 0;
        for (const QString &l : lines)
            w = std::max(w, fm.horizontalAdvance(l));
        QRect box(0, plot.top() + 4, w + 12, int(lines.size()) * fm.height() + 8);
        // The box sits right of the hover line unless it would cross the plot's right edge, then
        // it flips to the left.
        box.moveLeft(m_hoverX + 10 + box.width() < plot.right() ? m_hoverX + 10 : m_hoverX - 10 - box.width());
        p.fillRect(box, QColor(255, 255, 240));
        p.drawRect(box.adjusted(0, 0, -1, -1));
        p.drawText(box.adjusted(6, 4, -6, -4), Qt::AlignLeft | Qt::AlignTop, values);
    }
}

void ResponseChart::mousePressEvent(QMouseEvent *event)
{
    // A drag starts only on the plot, where bucketAt finds a bucket.
    if (event->button() == Qt::LeftButton && bucketAt(event->position().toPoint().x()) >= 0) {
        m_dragFrom = event->position().toPoint().x();
        m_dragTo = -1;
    }
    QWidget::mousePressEvent(event);
}

void ResponseChart::mouseMoveEvent(QMouseEvent *event)
{
    m_hoverX = event->position().toPoint().x();
    if (m_dragFrom >= 0 && (event->buttons() & Qt::LeftButton))
        m_dragTo = std::clamp(m_hoverX, plotRect().left(), plotRect().right());
    update();
}

void ResponseChart::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_dragFrom >= 0) {
        const int a = std::min(m_dragFrom, m_dragTo), b = std::max(m_dragFrom, m_dragTo);
        m_dragFrom = m_dragTo = -1;
        // A drag of a few pixels is a click, not a zoom; a minute is the
        // closest view.
        if (a >= 0 && b - a >= 4) {
            qint64 from = timeAt(a), to = timeAt(b);
            // Example: 20 seconds dragged from 1000 become the view 1000 to 1060.
            if (to - from < 60)
                to = from + 60;
            setView(from, to);
            emit zoomed(from, to);
        }
        update();
    }
    QWidget::mouseReleaseEvent(event);
}

void ResponseChart::mouseDoubleClickEvent(QMouseEvent *event)
{
    const int i = bucketAt(event->position().toPoint().x());
    // Only a bucket with failures asks for details, and it passes its own time span.
    if (i >= 0 && m_buckets[size_t(i)].failures > 0)
        emit failureActivated(m_buckets[size_t(i)].from, m_buckets[size_t(i)].to);
    QWidget::mouseDoubleClickEvent(event);
}

void ResponseChart::leaveEvent(QEvent *event)
{
    // -1 is outside any plot, so valuesAt returns nothing and the hover box disappears.
    m_hoverX = -1;
    update();
    QWidget::leaveEvent(event);
}

TResponseChartForm::TResponseChartForm(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ResponseChartForm"));
    TitleLabel = new QLabel(this);
    TitleLabel->setObjectName(QStringLiteral("TitleLabel"));
    TitleLabel->setTextFormat(Qt::PlainText);
    RangeBox = new QComboBox(this);
    RangeBox->setObjectName(QStringLiteral("RangeBox"));
    // Each item stores its Range as int data, which range() and setRange() read and look up.
    for (Range r : {Range::Hour, Range::Day, Range::Week, Range::Month, Range::Year})
        RangeBox->addItem(HistoryChart::rangeText(r), int(r));
    // Set before the signals are connected, so choosing the day view here starts no read.
    RangeBox->setCurrentIndex(1);
    ResetZoomBtn = new QPushButton(QStringLiteral("Whole range"), this);
    ResetZoomBtn->setObjectName(QStringLiteral("ResetZoomBtn"));
    ResetZoomBtn->setAutoDefault(false);
    ResetZoomBtn->setEnabled(false);
    Chart = new ResponseChart(this);
    auto *top = new QHBoxLayout;
    top->addWidget(TitleLabel, 1);
    top->addWidget(RangeBox);
    top->addWidget(ResetZoomBtn);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(top);
    layout->addWidget(Chart, 1);
    connect(RangeBox, &QComboBox::currentIndexChanged, this, &TResponseChartForm::RangeBoxChange);
    connect(ResetZoomBtn, &QPushButton::clicked, this, &TResponseChartForm::ResetZoomBtnClick);
    // Any zoom makes "Whole range" available; ResetZoomBtnClick and reload disable it again.
    connect(Chart, &ResponseChart::zoomed, this, [this] { ResetZoomBtn->setEnabled(true); });
    connect(Chart, &ResponseChart::failureActivated, this,
            [this](qint64 from, qint64 to) { emit failureActivated(m_object, from, to); });
    // With no store yet this shows the "Select an object" message and marks the form loaded.
    showObject(QUuid(), QString(), QString());
}

void TResponseChartForm::setStore(HistoryStore *store)
{
    m_store = store;
    reload();
}

void TResponseChartForm::setClock(std::function<QDateTime()> clock)
{
    m_clock = std::move(clock);
}

QDateTime TResponseChartForm::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

Range TResponseChartForm::range() const
{
    return Range(RangeBox->currentData().toInt());
}

void TResponseChartForm::setRange(Range range)
{
    // When the index changes, currentIndexChanged calls RangeBoxChange, which reloads.
    RangeBox->setCurrentIndex(RangeBox->findData(int(range)));
}

void TResponseChartForm::showObject(const QUuid &id, const QString &name, const QString &method)
{
    m_object = id;
    m_name = name;
    m_method = method;
    if (name.isEmpty())
        TitleLabel->setText(QStringLiteral("Response time"));
    else
        TitleLabel->setText(QStringLiteral("Response time of %1 (%2)").arg(name, method));
    reload();
}

void TResponseChartForm::RangeBoxChange()
{
    reload();
}

void TResponseChartForm::ResetZoomBtnClick()
{
    // The whole range is the window the store answered with, kept in m_series.
    Chart->setView(m_series.from, m_series.to);
    ResetZoomBtn->setEnabled(false);
}

void TResponseChartForm::reload()
{
    // Each reload gets a new number; an answer carrying an older number is dropped in the
    // callback.
    ++m_request;
    m_loaded = false;
    ResetZoomBtn->setEnabled(false);
    // An object with a name but a null identity is known only from the event log, so it gets its
    // own message.
    if (!m_store || m_object.isNull()) {
        m_series = History::Series();
        Chart->setMessage(m_name.isEmpty() ? QStringLiteral("Select an object to see its response times")
                                           : QStringLiteral("No history for this object: it is known only from the "
                                                            "event log"));
        m_loaded = true;
        emit loaded();
        return;
    }
    Chart->setMessage(QStringLiteral("Reading the history..."));
    // The window ends one second past the present second and reaches back the range's length.
    const qint64 to = now().toSecsSinceEpoch() + 1;
    const qint64 from = to - HistoryChart::rangeSeconds(range());
    const quint64 request = m_request;
    // The form is the context, so the callback runs on the form's thread and is skipped if the
    // form is gone.
    m_store->readSeries(m_object, from, to, this, [this, request](const History::Series &s) {
        if (request != m_request)
            return;
        m_series = s;
        // The chart points at m_series, so this member must not move while shown; the view is the
        // store's answer window.
        Chart->setSeries(&m_series, m_series.from, m_series.to);
        // Set after setSeries, the message drops the series again, so the empty window shows text
        // instead of an empty plot.
        if (m_series.points.empty() && m_series.hours.empty())
            Chart->setMessage(QStringLiteral("No tests of this object in the last %1").arg(HistoryChart::rangeText(range())));
        m_loaded = true;
        emit loaded();
    });
}

QString TResponseChartForm::csvText() const
{
    // Empty until the present request has been answered, so a read still running exports nothing.
    if (m_object.isNull() || !m_loaded)
        return QString();
    // The title line names the object and the view's ends in local time, then the bucket rows
    // follow.
    const QString title = QStringLiteral("Response time of %1 (%2),%3,%4\r\n")
                              .arg(m_name, m_method,
                                   QDateTime::fromSecsSinceEpoch(Chart->viewFrom()).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")),
                                   QDateTime::fromSecsSinceEpoch(Chart->viewTo()).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")));
    return title + HistoryChart::csv(Chart->buckets());
}
