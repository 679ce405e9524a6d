/*
 * Shows how often each observed object was up over the last day, week or 30 days, and keeps the
 * table current while visible. A zero-interval single-shot timer drives workSlice, which first
 * feeds new event log lines into m_parsed and then computes one object's figures after another.
 * Each pass stops after about 12 ms so the window stays responsive. Once the log figures and, with
 * a history store, its figures have both arrived, finishRows merges them into the model, painted
 * as timeline bars. A one-second timer watches for new or rewritten lines, a one-minute timer
 * slides the window, and double-clicks open failure details.
 */
#include "availabilityform.h"

#include "core/prompt.h"
#include "eventlog/eventlog.h"
#include "history/failuredetailsform.h"
#include "history/historyfigures.h"
#include "history/historystore.h"
#include "history/responsechartform.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QMouseEvent>
#include <QPushButton>
#include <QSaveFile>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

using namespace Availability;

namespace
{

// A slice of reading or computing, then the window's events run again.
constexpr qint64 kSliceNs = 12'000'000;

// The legend and the bars share these colours, so a change here changes both.
QColor stateColor(State state)
{
    switch (state) {
    case State::Ok:
        return QColor(0x2e, 0xa0, 0x43);
    case State::Failing:
        return QColor(0xd7, 0x30, 0x27);
    case State::NoData:
        break;
    }
    return QColor(0xb4, 0xb4, 0xb4);
}

QString percentText(double percent)
{
    // A percentage of -1, no data in the window, shows as a dash; otherwise two decimals and a
    // percent sign.
    return percent < 0 ? QStringLiteral("-") : QString::number(percent, 'f', 2) + QLatin1Char('%');
}

// One state per pixel column of a bar of the given width: failing when any
// failure falls into the column (a short outage stays visible), else OK
// when any OK time does, else no data.
std::vector<State> pixelStates(const Figures &f, int width)
{
    std::vector<quint8> bits(size_t(std::max(width, 0)), 0);
    const qint64 length = f.to - f.from;
    if (width <= 0 || length <= 0)
        return {};
    for (const Stretch &s : f.stretches) {
        // x0 rounds down and x1 rounds up, so every stretch, however short, covers at least one
        // column. A day of 86400 s on 864 columns gives 100 s per column: stretch [150, 160) maps
        // to x0 1 and x1 2, so column 1.
        const qint64 x0 = (s.start - f.from) * width / length;
        const qint64 x1 = ((s.end - f.from) * width + length - 1) / length; // excluded
        // The bits record which states touch a column; the choice below then ranks failing over OK
        // over no data.
        const quint8 bit = s.state == State::Failing ? 4 : s.state == State::Ok ? 2 : 1;
        for (qint64 x = std::max<qint64>(x0, 0); x < std::min<qint64>(x1, width); ++x)
            bits[size_t(x)] |= bit;
    }
    std::vector<State> out(bits.size());
    for (size_t i = 0; i < bits.size(); ++i)
        out[i] = bits[i] & 4 ? State::Failing : bits[i] & 2 ? State::Ok : State::NoData;
    return out;
}

// The stretch that the pixel column x of a bar shows (a failure first, as
// the bar colours it); -1 when there is none.
int stretchAt(const Figures &f, int x, int width)
{
    const qint64 length = f.to - f.from;
    if (width <= 0 || length <= 0 || x < 0 || x >= width || f.stretches.empty())
        return -1;
    // t0 and t1 are the column's time range, kept at least one second wide when a column spans
    // less than a second.
    const qint64 t0 = f.from + qint64(x) * length / width;
    const qint64 t1 = std::max(t0 + 1, f.from + (qint64(x) + 1) * length / width);
    // Stretches are ordered and without gaps, so the first one ending after t0 is the first that
    // reaches the column.
    const auto first = std::partition_point(f.stretches.begin(), f.stretches.end(),
                                            [t0](const Stretch &s) { return s.end <= t0; });
    int best = -1;
    for (auto it = first; it != f.stretches.end() && it->start < t1; ++it) {
        const int i = int(it - f.stretches.begin());
        if (it->state == State::Failing)
            return i;
        // Without a failing stretch the last OK one wins, else the first, matching the bar's
        // colour.
        if (best < 0 || it->state == State::Ok)
            best = i;
    }
    return best;
}

// CSV field: quoted when it holds a comma, a quote or a line end.
QString csvField(const QString &text)
{
    // Quoting doubles every quote inside, so a,"b becomes "a,""b".
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')) &&
        !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

// The rows of the window: the figures of one object each.
class AvailabilityModel : public QAbstractTableModel
{
public:
    using QAbstractTableModel::QAbstractTableModel;

    // The figures shown, one per row; the delegate and the form read them directly.
    std::vector<Figures> rows;
    std::vector<QUuid> ids; // beside rows: the history's identity, or null

    void setRows(std::vector<Figures> &&next, std::vector<QUuid> &&nextIds)
    {
        // With the same row count and identities, dataChanged keeps the current row, selection and
        // scroll position. Otherwise the model is reset, which emits modelReset and makes the form
        // update the chart.
        if (next.size() == rows.size() && nextIds == ids) {
            rows = std::move(next);
            if (!rows.empty())
                emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
            return;
        }
        beginResetModel();
        rows = std::move(next);
        ids = std::move(nextIds);
        endResetModel();
    }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(rows.size());
    }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : TAvailabilityForm::ColumnCount;
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        const Figures &f = rows[size_t(index.row())];
        // The percentage column and every column after it are right-aligned.
        if (role == Qt::TextAlignmentRole && index.column() >= TAvailabilityForm::PercentColumn)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        // The percentage's tooltip gives the time behind it as durations.
        if (role == Qt::ToolTipRole && index.column() == TAvailabilityForm::PercentColumn)
            return QStringLiteral("OK %1, failing %2, no data %3")
                .arg(durationText(f.okSeconds), durationText(f.failingSeconds), durationText(f.noDataSeconds));
        if (role != Qt::DisplayRole)
            return {};
        switch (index.column()) {
        case TAvailabilityForm::HostColumn:
            return f.host;
        case TAvailabilityForm::MethodColumn:
            return f.method;
        case TAvailabilityForm::PercentColumn:
            return percentText(f.percentOk);
        case TAvailabilityForm::FailuresColumn:
            return f.failures;
        case TAvailabilityForm::OutageColumn:
            return durationText(f.longestOutage);
        default:
            return {};
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        // titles is indexed by section, so its order has to follow the column numbers.
        static const char *const titles[] = {"Host", "Test method", "Timeline", "OK", "Failures", "Longest outage"};
        return section >= 0 && section < TAvailabilityForm::ColumnCount ? QString::fromLatin1(titles[section])
                                                                           : QVariant();
    }
};

namespace
{

// Paints the timeline cell and answers the tooltip of the stretch under the
// mouse.
class TimelineDelegate : public QStyledItemDelegate
{
public:
    TimelineDelegate(TAvailabilityForm *form, AvailabilityModel *model)
        : QStyledItemDelegate(form), m_form(form), m_model(model)
    {
    }

    // The bar is inset 2 pixels at the sides and 3 at top and bottom. The tooltip and double-click
    // map the mouse through this same rectangle.
    static QRect barRect(const QRect &cell) { return cell.adjusted(2, 3, -2, -3); }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (index.column() != TAvailabilityForm::TimelineColumn) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const Figures &f = m_model->rows[size_t(index.row())];
        const QRect bar = barRect(option.rect);
        // pixelStates is recomputed on every paint at the bar's current width, so resizing the
        // column keeps one state per pixel.
        const std::vector<State> px = pixelStates(f, bar.width());
        painter->save();
        int x = 0;
        // Each run of equal columns is filled with a single rectangle.
        while (x < int(px.size())) {
            int end = x + 1;
            while (end < int(px.size()) && px[size_t(end)] == px[size_t(x)])
                ++end;
            painter->fillRect(QRect(bar.left() + x, bar.top(), end - x, bar.height()), stateColor(px[size_t(x)]));
            x = end;
        }
        // The frame takes the palette's Mid colour; save and restore keep this pen from reaching
        // other cells.
        painter->setPen(option.palette.color(QPalette::Mid));
        painter->drawRect(bar.adjusted(0, 0, -1, -1));
        painter->restore();
    }

    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override
    {
        // Only tooltips over the timeline column are handled here; other events and columns go to
        // the base class.
        if (event->type() != QEvent::ToolTip || index.column() != TAvailabilityForm::TimelineColumn)
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        const QRect bar = barRect(option.rect);
        // x is made relative to the bar's left edge, as stretchAt expects.
        const QString tip = m_form->timelineToolTip(index.row(), event->pos().x() - bar.left(), bar.width());
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(event->globalPos(), tip, view->viewport(), option.rect);
        // Returning true marks the event handled, also when the tip is hidden because no stretch
        // lies under the mouse.
        return true;
    }

private:
    TAvailabilityForm *m_form;
    AvailabilityModel *m_model;
};

} // namespace

TAvailabilityForm::TAvailabilityForm(const EventLog &log, UserPrompt *prompt, QWidget *parent)
    : QDialog(parent), m_log(log), m_prompt(prompt)
{
    setObjectName(QStringLiteral("AvailabilityForm"));
    setWindowTitle(QStringLiteral("Availability"));
    setSizeGripEnabled(true);

    SpanBox = new QComboBox(this);
    SpanBox->setObjectName(QStringLiteral("SpanBox"));
    // Each entry stores its Span as int data; span() and setSpan read and find it there.
    for (Span s : {Span::Day, Span::Week, Span::Month})
        SpanBox->addItem(QStringLiteral("Last ") + spanText(s), int(s));
    auto *spanLabel = new QLabel(QStringLiteral("Show"), this);
    spanLabel->setBuddy(SpanBox);
    auto *top = new QHBoxLayout;
    top->addWidget(spanLabel);
    top->addWidget(SpanBox);
    top->addStretch();
    // The colours' legend.
    for (State s : {State::Ok, State::Failing, State::NoData}) {
        auto *swatch = new QLabel(this);
        QPixmap pm(12, 12);
        pm.fill(stateColor(s));
        swatch->setPixmap(pm);
        top->addWidget(swatch);
        top->addWidget(new QLabel(s == State::Ok ? QStringLiteral("OK")
                                  : s == State::Failing ? QStringLiteral("failing")
                                                        : QStringLiteral("no data"),
                                  this));
        top->addSpacing(8);
    }

    m_model = new AvailabilityModel(this);
    AvailabilityView = new QTableView(this);
    AvailabilityView->setObjectName(QStringLiteral("AvailabilityView"));
    AvailabilityView->setModel(m_model);
    AvailabilityView->setItemDelegate(new TimelineDelegate(this, m_model));
    AvailabilityView->setSelectionBehavior(QAbstractItemView::SelectRows);
    AvailabilityView->setSelectionMode(QAbstractItemView::SingleSelection);
    AvailabilityView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    AvailabilityView->setWordWrap(false);
    AvailabilityView->setMouseTracking(true);
    AvailabilityView->verticalHeader()->hide();
    AvailabilityView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows have a fixed height: the font's line height plus 8 pixels.
    AvailabilityView->verticalHeader()->setDefaultSectionSize(AvailabilityView->fontMetrics().height() + 8);
    QHeaderView *header = AvailabilityView->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    // The timeline column takes all the width the other columns leave.
    header->setSectionResizeMode(TimelineColumn, QHeaderView::Stretch);
    AvailabilityView->setColumnWidth(HostColumn, 180);
    AvailabilityView->setColumnWidth(MethodColumn, 110);
    AvailabilityView->setColumnWidth(PercentColumn, 70);
    AvailabilityView->setColumnWidth(FailuresColumn, 70);
    AvailabilityView->setColumnWidth(OutageColumn, 110);

    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    CsvBtn = new QPushButton(QStringLiteral("Export CSV"), this);
    CsvBtn->setObjectName(QStringLiteral("CsvBtn"));
    CsvBtn->setAutoDefault(false);
    PngBtn = new QPushButton(QStringLiteral("Export PNG"), this);
    PngBtn->setObjectName(QStringLiteral("PngBtn"));
    PngBtn->setAutoDefault(false);
    CloseBtn = new QPushButton(QStringLiteral("Close"), this);
    CloseBtn->setObjectName(QStringLiteral("CloseBtn"));
    CloseBtn->setDefault(true);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(StatusLabel, 1);
    bottom->addWidget(CsvBtn);
    bottom->addWidget(PngBtn);
    bottom->addWidget(CloseBtn);

    ChartForm = new TResponseChartForm(this);
    // The details form is created on first use in showEventDetails.
    DetailsForm = nullptr;
    auto *split = new QSplitter(Qt::Vertical, this);
    split->setObjectName(QStringLiteral("AvailabilitySplitter"));
    split->setChildrenCollapsible(false);
    split->addWidget(AvailabilityView);
    split->addWidget(ChartForm);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);

    auto *main = new QVBoxLayout(this);
    main->addLayout(top);
    main->addWidget(split, 1);
    main->addLayout(bottom);
    resize(900, 640);
    // The filter on the viewport catches double-clicks before the view handles them; see
    // eventFilter.
    AvailabilityView->viewport()->installEventFilter(this);
    connect(AvailabilityView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &TAvailabilityForm::selectionChanged);
    // modelReset also runs selectionChanged, since a reset changes the rows under the current
    // index.
    connect(m_model, &QAbstractItemModel::modelReset, this, &TAvailabilityForm::selectionChanged);
    connect(ChartForm, &TResponseChartForm::failureActivated, this, [this](const QUuid &id, qint64 from, qint64 to) {
        // The chart's failure is shown with the current row's host and method; with no current row
        // both are empty.
        const int row = AvailabilityView->currentIndex().row();
        const QString name = row >= 0 ? m_model->rows[size_t(row)].host : QString();
        const QString method = row >= 0 ? m_model->rows[size_t(row)].method : QString();
        showEventDetails(id, name, method, from, to, QStringLiteral("failed"));
    });

    // m_work is single-shot with interval 0. Each start runs one workSlice once pending events are
    // processed, and workSlice starts it again while work remains.
    m_work = new QTimer(this);
    m_work->setSingleShot(true);
    m_work->setInterval(0);
    connect(m_work, &QTimer::timeout, this, &TAvailabilityForm::workSlice);
    m_watch = new QTimer(this);
    m_watch->setInterval(1000);
    connect(m_watch, &QTimer::timeout, this, &TAvailabilityForm::checkForNewLines);
    // m_slide recomputes the figures every minute so the window's end follows the clock.
    m_slide = new QTimer(this);
    m_slide->setInterval(60000);
    connect(m_slide, &QTimer::timeout, this, &TAvailabilityForm::startFigures);

    connect(SpanBox, &QComboBox::currentIndexChanged, this, &TAvailabilityForm::SpanBoxChange);
    connect(CsvBtn, &QPushButton::clicked, this, &TAvailabilityForm::CsvBtnClick);
    connect(PngBtn, &QPushButton::clicked, this, &TAvailabilityForm::PngBtnClick);
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::accept);
    // Sets a first status text before anything is read.
    updateStatus();
}

TAvailabilityForm::~TAvailabilityForm() = default;

void TAvailabilityForm::setClock(std::function<QDateTime()> clock)
{
    // The chart gets the same clock, so both read the same time.
    m_clock = clock;
    ChartForm->setClock(std::move(clock));
}

void TAvailabilityForm::setHistory(HistoryStore *store)
{
    m_history = store;
    ChartForm->setStore(store);
    // History problems are kept and appended to the status text.
    if (store)
        connect(store, &HistoryStore::problem, this, [this](const QString &message) {
            m_historyProblem = message;
            updateStatus();
        });
    // A visible window recomputes at once; a hidden one does not recompute here.
    if (isVisible())
        startFigures();
}

QUuid TAvailabilityForm::rowObject(int row) const
{
    // Rows out of range give a null id, as do rows without history.
    return row >= 0 && row < int(m_model->ids.size()) ? m_model->ids[size_t(row)] : QUuid();
}

QDateTime TAvailabilityForm::now() const
{
    // Without a clock set, the system's local time is used.
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

Span TAvailabilityForm::span() const
{
    return Span(SpanBox->currentData().toInt());
}

void TAvailabilityForm::setSpan(Span span)
{
    // Changing the index emits currentIndexChanged and so recomputes the figures; choosing the
    // span already shown does nothing.
    SpanBox->setCurrentIndex(SpanBox->findData(int(span)));
}

const std::vector<Figures> &TAvailabilityForm::rows() const
{
    return m_model->rows;
}

void TAvailabilityForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Timers start on each showing and the log is checked at once, so figures appear without
    // waiting a second.
    m_watch->start();
    m_slide->start();
    checkForNewLines();
}

void TAvailabilityForm::hideEvent(QHideEvent *event)
{
    // A hidden window reads nothing; the next showing goes on from here.
    m_watch->stop();
    m_slide->stop();
    QDialog::hideEvent(event);
}

void TAvailabilityForm::restart()
{
    // Forgets every line read and the figures' progress, so the next slice reads the log from its
    // first line.
    m_parsed.clear();
    m_fed = 0;
    m_lastFed.clear();
    m_ready = false;
    m_computing = false;
}

void TAvailabilityForm::checkForNewLines()
{
    const int count = m_log.count();
    // A log that is shorter, or whose line at the last position read is not
    // the one read there, was cleared (and perhaps written anew): read it
    // all again.
    if (count < m_fed || (m_fed > 0 && m_log.rawLine(m_fed - 1) != QByteArrayView(m_lastFed)))
        restart();
    // Nothing to do when no line is new and figures are shown, being computed, or waiting only for
    // the history's answer.
    if (count == m_fed && (m_ready || m_computing || (m_logReady && !m_historyReady)))
        return;
    // Clearing m_computing sends the next slice to reading, which ends by calling startFigures.
    m_ready = false;
    m_computing = false;
    m_work->start();
    updateStatus();
}

void TAvailabilityForm::SpanBoxChange()
{
    startFigures();
}

void TAvailabilityForm::startFigures()
{
    // The window is [now - span, now) in wall seconds, the unit of the log's times.
    m_to = wallSeconds(now());
    m_from = m_to - spanSeconds(span());
    // Computing restarts from the first object, since startFigures may run while an earlier
    // computation is half done.
    m_next.clear();
    m_next.reserve(size_t(m_parsed.objectCount()));
    m_computing = true;
    m_ready = false;
    m_logReady = false;
    // Without a history store there is nothing to wait for.
    m_historyReady = !m_history;
    if (m_history) {
        // Each request gets a new number, so an answer to an older request arriving after a newer
        // start is dropped.
        const quint64 request = ++m_historyRequest;
        m_history->readFigures(m_from, m_to, this, [this, request](const History::Figures &figures) {
            if (request != m_historyRequest)
                return;
            m_historyFigures = figures;
            m_historyReady = true;
            finishRows();
        });
    }
    m_work->start();
}

void TAvailabilityForm::finishRows()
{
    // Called once from each source per computation; only the call that finds both ready builds
    // rows.
    if (!m_logReady || !m_historyReady)
        return;
    std::vector<Figures> rows;
    std::vector<QUuid> ids;
    if (m_history) {
        // With a store, History::mergeFigures combines the log's rows with the history's and gives
        // each row its identity.
        for (History::Row &r : History::mergeFigures(m_logRows, m_historyFigures)) {
            rows.push_back(std::move(r.figures));
            ids.push_back(r.id);
        }
    } else {
        rows = m_logRows;
        ids.assign(rows.size(), QUuid());
    }
    m_model->setRows(std::move(rows), std::move(ids));
    // Without a current row the first one is selected, so the chart shows an object.
    if (!AvailabilityView->currentIndex().isValid() && m_model->rowCount() > 0)
        AvailabilityView->setCurrentIndex(m_model->index(0, HostColumn));
    m_ready = true;
    updateStatus();
    // ready is emitted after each completed computation.
    emit ready();
}

void TAvailabilityForm::selectionChanged()
{
    const int row = AvailabilityView->currentIndex().row();
    // No valid row clears the chart.
    if (row < 0 || row >= m_model->rowCount()) {
        ChartForm->showObject(QUuid(), QString(), QString());
        return;
    }
    const Figures &f = m_model->rows[size_t(row)];
    const QUuid id = m_model->ids[size_t(row)];
    // The chart is reloaded only when the row's identity changes, or always for a null identity,
    // since null ids do not tell rows apart.
    if (id != ChartForm->object() || id.isNull())
        ChartForm->showObject(id, f.host, f.method);
}

void TAvailabilityForm::workSlice()
{
    // The clock starts before any work, so both phases stop after kSliceNs.
    QElapsedTimer clock;
    clock.start();
    if (!m_computing) {
        // Reading the lines not read yet.
        const int count = m_log.count();
        while (m_fed < count) {
            // Lines are fed in batches of 4096 between clock checks, so reading the time costs
            // little per line.
            const int end = std::min(count, m_fed + 4096);
            for (; m_fed < end; ++m_fed)
                m_parsed.feed(m_log.rawLine(m_fed));
            if (clock.nsecsElapsed() > kSliceNs)
                break;
        }
        // A copy of the last line read lets checkForNewLines tell a rewritten log from a grown
        // one.
        if (m_fed > 0)
            m_lastFed = m_log.rawLine(m_fed - 1).toByteArray();
        if (m_fed < count) {
            updateStatus();
            m_work->start();
            return;
        }
        // With all lines read, the figures are computed from the next slice on.
        startFigures();
        return;
    }
    // Computing the figures, object by object.
    while (int(m_next.size()) < m_parsed.objectCount()) {
        // At least one object is computed per slice, so the computation always advances.
        m_next.push_back(m_parsed.figures(int(m_next.size()), m_from, m_to));
        if (clock.nsecsElapsed() > kSliceNs) {
            m_work->start();
            return;
        }
    }
    m_computing = false;
    m_logRows = std::move(m_next);
    m_next = {};
    m_logReady = true;
    finishRows();
    // finishRows sets m_ready only when the history has answered too; until then the status says
    // it is waiting.
    if (!m_ready)
        StatusLabel->setText(QStringLiteral("Reading the history..."));
}

void TAvailabilityForm::updateStatus()
{
    // Reading takes precedence in the status; once every line is read but figures are not ready,
    // it shows "Computing...".
    if (!m_ready && m_fed < m_log.count()) {
        StatusLabel->setText(QStringLiteral("Reading the event log: %1 of %2 lines").arg(m_fed).arg(m_log.count()));
        return;
    }
    if (!m_ready) {
        StatusLabel->setText(QStringLiteral("Computing..."));
        return;
    }
    // The window's ends are shown as wall text, as the log writes its times.
    QString text = QStringLiteral("%1 objects from %2 lines, %3 to %4")
                       .arg(m_parsed.objectCount())
                       .arg(m_parsed.linesFed())
                       .arg(wallText(m_from), wallText(m_to));
    if (m_parsed.linesSkipped() > 0)
        text += QStringLiteral("; %1 lines without a date or fields skipped").arg(m_parsed.linesSkipped());
    if (m_history)
        text += QStringLiteral("; %1 objects with history").arg(m_historyFigures.objects.size());
    if (!m_historyProblem.isEmpty())
        text += QStringLiteral("\n") + m_historyProblem;
    StatusLabel->setText(text);
}

QString TAvailabilityForm::timelineToolTip(int row, int x, int width) const
{
    // A row out of range, or a column with no stretch, gives an empty tip and so hides the
    // tooltip.
    if (row < 0 || row >= int(m_model->rows.size()))
        return {};
    const Figures &f = m_model->rows[size_t(row)];
    const int i = stretchAt(f, x, width);
    if (i < 0)
        return {};
    const Stretch &s = f.stretches[size_t(i)];
    // The end shown is excluded from the stretch.
    return QStringLiteral("From: %1\nTo: %2 (%3)\nStatus: %4")
        .arg(wallText(s.start), wallText(s.end), durationText(s.end - s.start), s.status);
}

QString TAvailabilityForm::csvText() const
{
    // Lines end with CR LF; a percentOk of -1 exports as an empty field.
    QString out = QStringLiteral("Host,Test method,From,To,OK %,Failures,Longest outage (s),OK (s),Failing (s),No data (s)\r\n");
    for (const Figures &f : m_model->rows) {
        const QStringList fields = {
            csvField(f.host),
            csvField(f.method),
            wallText(f.from),
            wallText(f.to),
            f.percentOk < 0 ? QString() : QString::number(f.percentOk, 'f', 2),
            QString::number(f.failures),
            QString::number(f.longestOutage),
            QString::number(f.okSeconds),
            QString::number(f.failingSeconds),
            QString::number(f.noDataSeconds),
        };
        out += fields.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    // The chart's own CSV, when it has any, follows after an empty line.
    const QString chart = ChartForm->csvText();
    if (!chart.isEmpty())
        out += QStringLiteral("\r\n") + chart;
    return out;
}

bool TAvailabilityForm::eventFilter(QObject *watched, QEvent *event)
{
    // A double-click anywhere on a row opens failure details. On the timeline the stretch under
    // the mouse is chosen; elsewhere -1 asks for the row's latest failure.
    if (watched == AvailabilityView->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        const QPoint pos = static_cast<QMouseEvent *>(event)->position().toPoint();
        const QModelIndex index = AvailabilityView->indexAt(pos);
        if (index.isValid()) {
            int stretch = -1;
            if (index.column() == TimelineColumn) {
                const QRect bar = TimelineDelegate::barRect(AvailabilityView->visualRect(index));
                stretch = stretchAt(m_model->rows[size_t(index.row())], pos.x() - bar.left(), bar.width());
            }
            showFailureDetails(index.row(), stretch);
            // Returning true keeps the view from handling the double-click itself.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TAvailabilityForm::showFailureDetails(int row, int stretch)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    const Figures &f = m_model->rows[size_t(row)];
    if (stretch < 0) {
        // Searches backward for the latest failing stretch.
        for (int i = int(f.stretches.size()) - 1; i >= 0 && stretch < 0; --i)
            if (f.stretches[size_t(i)].state == State::Failing)
                stretch = i;
    }
    // Nothing opens when the row has no failing stretch or the stretch under the mouse is not
    // failing.
    if (stretch < 0 || stretch >= int(f.stretches.size()) || f.stretches[size_t(stretch)].state != State::Failing)
        return;
    // A failing stretch may follow another of a different text: its failure
    // began at the first of them.
    while (stretch > 0 && f.stretches[size_t(stretch - 1)].state == State::Failing &&
           f.stretches[size_t(stretch - 1)].end == f.stretches[size_t(stretch)].start)
        --stretch;
    const Stretch &s = f.stretches[size_t(stretch)];
    // Stretch times are wall seconds; read as local date-times they give the epoch seconds
    // showEventDetails takes. to is kept at least from + 1 so the range is never empty.
    const qint64 from = fromWallSeconds(s.start).toSecsSinceEpoch();
    const qint64 to = fromWallSeconds(s.end).toSecsSinceEpoch();
    showEventDetails(m_model->ids[size_t(row)], f.host, f.method, from, std::max(to, from + 1), s.status);
}

void TAvailabilityForm::showEventDetails(const QUuid &object, const QString &name, const QString &method,
                                         qint64 fromUtc, qint64 toUtc, const QString &status)
{
    // The details form is made once and reused for every event.
    if (!DetailsForm)
        DetailsForm = new TFailureDetailsForm(this);
    auto show = [this, name, method](const QDateTime &when, const QString &shownStatus, const QString &cause,
                                     const QString &details) {
        DetailsForm->setEvent(name, method, when, shownStatus, cause, details);
        DetailsForm->show();
        DetailsForm->raise();
    };
    // Without a store or an identity, only the stretch's own start and status can be shown.
    if (object.isNull() || !m_history) {
        show(QDateTime::fromSecsSinceEpoch(fromUtc), status, QString(), QString());
        return;
    }
    // The change to failing kept nearest the failure's start (a test takes
    // a moment; the stretch may begin before the window).
    m_history->readEvents(object, fromUtc - 300, toUtc, this,
                          [show, fromUtc, status](const std::vector<History::StoredEvent> &events) {
                              // Picks the stored event whose time is nearest fromUtc, the first of
                              // equal distances; with none, falls back to the stretch's start and
                              // status.
                              const History::StoredEvent *best = nullptr;
                              for (const History::StoredEvent &e : events)
                                  if (!best || std::llabs(e.time - fromUtc) < std::llabs(best->time - fromUtc))
                                      best = &e;
                              if (best)
                                  show(QDateTime::fromSecsSinceEpoch(best->time), best->status, best->cause,
                                       best->details);
                              else
                                  show(QDateTime::fromSecsSinceEpoch(fromUtc), status, QString(), QString());
                          });
}

void TAvailabilityForm::CsvBtnClick()
{
    // Without a prompt there is no way to ask for a file, so nothing is exported.
    if (!m_prompt)
        return;
    const QString path =
        m_prompt->saveFileName(QStringLiteral("CSV Files (*.csv);;All Files (*)"), QStringLiteral("csv"));
    if (path.isEmpty())
        return;
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any old file as it was.
    QSaveFile file(path);
    const QByteArray bytes = csvText().toUtf8();
    // The text is saved as UTF-8. A failed open, a short write or a failed commit reports the file
    // and QSaveFile's error text.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        m_prompt->message(QStringLiteral("Error"),
                          QStringLiteral("Cannot write the file \"%1\": %2").arg(path, file.errorString()));
}

void TAvailabilityForm::PngBtnClick()
{
    if (!m_prompt)
        return;
    const QString path =
        m_prompt->saveFileName(QStringLiteral("PNG Images (*.png);;All Files (*)"), QStringLiteral("png"));
    if (path.isEmpty())
        return;
    // The picture is the dialog as currently drawn, table, chart and buttons included.
    const QImage picture = grab().toImage();
    QSaveFile file(path);
    // Encodes into the save file, then commits; any step failing reports the error.
    if (!file.open(QIODevice::WriteOnly) || !picture.save(&file, "PNG") || !file.commit())
        m_prompt->message(QStringLiteral("Error"),
                          QStringLiteral("Cannot write the file \"%1\": %2").arg(path, file.errorString()));
}
