#include "observerlist.h"

#include "core/engine.h"
#include "observerlistmodel.h"
#include "sentrovaicons.h"
#include "trendcache.h"
#include "widgets/hottrack.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace
{

// Draws a row of the main list: the status image before the row caption
// (ItemsListViewCustomDrawItem), the underline of the row under the mouse,
// the row of a disabled object greyed, a failing row tinted, and the trend
// column as a small chart of the last 24 hours.
class ObserverRowDelegate : public HotTrackDelegate
{
public:
    ObserverRowDelegate(const MonitorEngine &engine, TrendCache &trends, QObject *parent)
        : HotTrackDelegate(parent), m_engine(engine), m_trends(trends)
    {
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        HotTrackDelegate::paint(painter, option, index);
        if (index.column() != ObserverListModel::TrendColumn)
            return;
        const ObserverObject *o = m_engine.object(index.data(ObserverListModel::PositionRole).toInt());
        if (o)
            paintTrend(painter, option.rect.adjusted(3, 3, -3, -3), m_trends.trend(o->record.Identity));
    }

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        HotTrackDelegate::initStyleOption(option, index);
        const ObserverObject *o = m_engine.object(index.data(ObserverListModel::PositionRole).toInt());
        if (o && !o->record.Enabled) {
            option->state &= ~QStyle::State_Enabled;
            option->palette.setCurrentColorGroup(QPalette::Disabled);
        }
        if (index.data(ObserverListModel::ProblemRole).toBool())
            option->backgroundBrush = QColor(0xd3, 0x2f, 0x2f, 48);
        if (index.column() == ObserverListModel::HostColumn) {
            option->features |= QStyleOptionViewItem::HasDecoration;
            option->icon = SentrovaIcons::statusIcon(index.data(ObserverListModel::StatusImageRole).toInt());
            option->decorationSize = QSize(16, 16);
        }
    }

private:
    // The mean response time of each half-hour as a line, scaled to the
    // day's slowest; a half-hour with failures as a red bar from the foot.
    static void paintTrend(QPainter *p, const QRect &r, const TrendCache::Trend &trend)
    {
        if (r.width() < 8 || r.height() < 4)
            return;
        double top = 1;
        for (const TrendCache::Slot &s : trend)
            top = qMax(top, s.meanMs());
        const double step = double(r.width()) / TrendCache::Slots;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        QPainterPath line;
        bool open = false;
        for (int i = 0; i < TrendCache::Slots; ++i) {
            const TrendCache::Slot &s = trend[size_t(i)];
            const double x = r.left() + step * (i + 0.5);
            if (s.failures > 0) {
                const double h = qMax(3.0, r.height() * double(s.failures) / s.tests);
                p->fillRect(QRectF(x - step / 2, r.bottom() + 1 - h, qMax(1.5, step - 0.5), h), QColor(0xd3, 0x2f, 0x2f));
            }
            if (s.meanMs() < 0) {
                open = false;
                continue;
            }
            const QPointF point(x, r.bottom() - (r.height() - 1) * s.meanMs() / top);
            if (open)
                line.lineTo(point);
            else
                line.moveTo(point);
            open = true;
        }
        p->setPen(QPen(QColor(0x1e, 0x6f, 0xc8), 1.2));
        p->setBrush(Qt::NoBrush);
        p->drawPath(line);
        p->restore();
    }

    const MonitorEngine &m_engine;
    TrendCache &m_trends;
};

// The column headings. The view lays itself out again after every row added
// or removed and asks the headings for their size each time; measuring the
// five captions anew cost more than the row itself (reading a project of
// 20,000 objects spent a quarter of its time there). The size is kept until
// the captions, the columns, the font or the style change.
class ItemsHeader : public QHeaderView
{
public:
    explicit ItemsHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
    {
        connect(this, &QHeaderView::sectionCountChanged, this, [this] { m_hint = QSize(); });
    }
    QSize sizeHint() const override
    {
        if (!m_hint.isValid())
            m_hint = QHeaderView::sizeHint();
        return m_hint;
    }
    void setModel(QAbstractItemModel *model) override
    {
        if (this->model())
            disconnect(this->model(), nullptr, this, nullptr);
        QHeaderView::setModel(model);
        m_hint = QSize();
        if (!model)
            return;
        const auto forget = [this] { m_hint = QSize(); };
        connect(model, &QAbstractItemModel::headerDataChanged, this, forget);
        connect(model, &QAbstractItemModel::modelReset, this, forget);
        connect(model, &QAbstractItemModel::layoutChanged, this, forget);
    }

protected:
    void changeEvent(QEvent *e) override
    {
        if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange)
            m_hint = QSize();
        QHeaderView::changeEvent(e);
    }
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::Polish || e->type() == QEvent::LocaleChange)
            m_hint = QSize();
        return QHeaderView::event(e);
    }

private:
    mutable QSize m_hint;
};

} // namespace

ObserverListView::ObserverListView(MonitorEngine &engine, QWidget *parent) : QTableView(parent), m_engine(engine)
{
    setObjectName(QStringLiteral("ItemsListView"));
    setHorizontalHeader(new ItemsHeader(this));
    m_trends = new TrendCache(this);
    m_trends->setClock([&engine] { return engine.now(); });
    m_rows = new ObserverListModel(engine, this);
    m_rows->setTrends(m_trends);
    m_sorted = new ObserverSortModel(this);
    m_sorted->setSourceModel(m_rows);
    setModel(m_rows);
    // Every result joins its object's trend as it comes.
    connect(&engine, &MonitorEngine::outcomeReported, m_trends,
            [this](int position, const Outcome &outcome, bool) {
                if (const ObserverObject *o = m_engine.object(position))
                    m_trends->add(o->record.Identity, o->lastTestEpochMs / 1000, outcome.pass, outcome.responseMs);
            });
    connect(m_rows, &ObserverListModel::commentsChanged, this, &ObserverListView::applyColumnVisibility);
    auto *delegate = new ObserverRowDelegate(engine, *m_trends, this);
    setItemDelegate(delegate);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setSortingEnabled(false);
    setWordWrap(false);
    setTabKeyNavigation(false);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    // A cell whose text does not fit its column shows the whole text as a
    // tooltip.
    auto *hotTrack = new HotTrackFilter(this, delegate);
    hotTrack->setCellToolTips(true);
    viewport()->installEventFilter(hotTrack);
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        if (index.isValid())
            emit rowActivated(positionOf(index));
    });
    setIconSize(QSize(16, 16));
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);
    // The selection stays visible when the list loses the focus.
    QPalette pal = palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(pal);

    QHeaderView *rows = verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(qMax(20, QFontMetrics(bold).height() + 4));

    QHeaderView *header = horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    connect(header, &QHeaderView::sectionClicked, this, &ObserverListView::headingClicked);
    header->setHighlightSections(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Only the visible rows are measured when a column is sized to fit (by
    // default the toolkit measures 1,000 rows each time).
    header->setResizeContentsPrecision(0);
    setColumnWidth(ObserverRowModel::HostColumn, 160);
    setColumnWidth(ObserverRowModel::StatusColumn, 80);
    setColumnWidth(ObserverRowModel::LastTestColumn, 160);
    setColumnWidth(ObserverRowModel::IntervalColumn, 80);
    setColumnWidth(ObserverListModel::MethodColumn, 110);
    setColumnWidth(ObserverListModel::ResponseColumn, 70);
    setColumnWidth(ObserverListModel::TrendColumn, 110);
    applyColumnVisibility();

    // Sized to fit: at once, then at most every 200 ms while changes come.
    auto *fit = new QTimer(this);
    fit->setSingleShot(true);
    fit->setInterval(200);
    connect(fit, &QTimer::timeout, this, [this] {
        if (m_fitPending) {
            m_fitPending = false;
            fitColumns();
        }
    });
    auto changed = [this, fit] {
        if (fit->isActive()) {
            m_fitPending = true;
            return;
        }
        fitColumns();
        fit->start();
    };
    ObserverListModel *rowModel = m_rows;
    connect(rowModel, &QAbstractItemModel::rowsInserted, fit, changed);
    // Only a change of a measured cell (not a trend read from the store).
    connect(rowModel, &QAbstractItemModel::dataChanged, fit, [changed](const QModelIndex &from) {
        if (from.column() <= ObserverListModel::LastTestColumn)
            changed();
    });
    connect(rowModel, &QAbstractItemModel::modelReset, fit, changed);

    // Every test lets pending events run, and each change of a row asks the
    // list to repaint. The first change paints at once, later ones within
    // the pause only mark the list for one repaint at its end. Without this,
    // reading a project of thousands of objects spends almost all its time
    // painting.
    m_paintPause = new QTimer(this);
    m_paintPause->setSingleShot(true);
    m_paintPause->setInterval(40);
    connect(m_paintPause, &QTimer::timeout, this, [this] {
        if (!m_paintHeld)
            return;
        m_paintHeld = false;
        setUpdatesEnabled(true); // repaints the whole list
        m_paintPause->start();
    });
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(rowModel, signal, this, &ObserverListView::holdRepaints);
    connect(rowModel, &QAbstractItemModel::dataChanged, this, &ObserverListView::holdRepaints);
    connect(rowModel, &QAbstractItemModel::modelReset, this, &ObserverListView::holdRepaints);
}

void ObserverListView::setLoading(bool loading)
{
    // While a project is read the list is repainted a few times a second
    // (the status bar shows how far the load is), from its first row on:
    // each repaint of the whole list costs as much as the tests of many
    // rows. Once it has been read, the list is repainted at the end of the
    // usual pause, after the last rows' first outcomes.
    m_paintPause->setInterval(loading ? 250 : 40);
    if (loading && !m_paintHeld) {
        m_paintHeld = true;
        setUpdatesEnabled(false);
    }
    if (loading || m_paintHeld)
        m_paintPause->start();
}

void ObserverListView::holdRepaints()
{
    if (!m_paintPause->isActive()) {
        m_paintPause->start();
    } else if (!m_paintHeld) {
        m_paintHeld = true;
        setUpdatesEnabled(false);
    }
}

void ObserverListView::showEvent(QShowEvent *e)
{
    QTableView::showEvent(e);
    fitColumns();
}

void ObserverListView::fitColumns()
{
    // A hidden list (the window in the tray) would be measured row by row
    // in full; it is fitted when it is shown again.
    if (!isVisible())
        return;
    for (int column : {int(ObserverListModel::HostColumn), int(ObserverListModel::LastTestColumn)}) {
        const int want = qMax(horizontalHeader()->sectionSizeHint(column), sizeHintForColumn(column));
        if (want > columnWidth(column))
            setColumnWidth(column, want);
    }
}

int ObserverListView::positionOf(const QModelIndex &shown) const
{
    if (!shown.isValid())
        return -1;
    return shown.data(ObserverListModel::PositionRole).toInt();
}

QModelIndex ObserverListView::shownIndex(int position, int column) const
{
    const QModelIndex source = m_rows->index(position, column);
    if (!source.isValid())
        return {};
    return model() == m_sorted ? m_sorted->mapFromSource(source) : source;
}

int ObserverListView::selectedRow() const
{
    // Asked on every change of a row: with nothing selected, no list is built.
    if (!selectionModel() || !selectionModel()->hasSelection())
        return -1;
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : positionOf(rows.constFirst());
}

void ObserverListView::selectRow(int row)
{
    const QModelIndex shown = shownIndex(row);
    if (row < 0 || !shown.isValid()) {
        clearSelection();
        return;
    }
    QTableView::selectRow(shown.row());
    scrollTo(shown);
}

void ObserverListView::headingClicked(int column)
{
    // The first click sorts ascending, each further click on the same
    // heading reverses the order.
    const ObserverSortModel *s = m_sorted;
    const Qt::SortOrder order = s->sortedColumn() == column && s->sortOrder() == Qt::AscendingOrder
                                    ? Qt::DescendingOrder
                                    : Qt::AscendingOrder;
    sortByColumn(column, order);
}

void ObserverListView::sortByColumn(int column, Qt::SortOrder order)
{
    m_sorted->sortBy(column, order);
    horizontalHeader()->setSortIndicatorShown(column >= 0);
    if (column >= 0)
        horizontalHeader()->setSortIndicator(column, order);
    useSortModel();
}

void ObserverListView::setProblemsFirst(bool on)
{
    m_sorted->setProblemsFirst(on);
    useSortModel();
}

void ObserverListView::setOnlyProblems(bool on)
{
    m_sorted->setOnlyProblems(on);
    useSortModel();
}

void ObserverListView::useSortModel()
{
    // The proxy only while it changes something: a list in the engine's
    // order takes the rows as they come, without the proxy's bookkeeping.
    QAbstractItemModel *want = m_sorted->isActive() ? static_cast<QAbstractItemModel *>(m_sorted) : m_rows;
    if (model() == want)
        return;
    const int selected = selectedRow();
    QHeaderView *header = horizontalHeader();
    QList<int> widths;
    for (int c = 0; c < ObserverListModel::ColumnCount; ++c)
        widths << header->sectionSize(c);
    setModel(want);
    for (int c = 0; c < ObserverListModel::ColumnCount; ++c)
        header->resizeSection(c, widths.at(c));
    applyColumnVisibility();
    selectRow(selected);
}

void ObserverListView::setColumnHidden(int column, bool hide)
{
    m_hiddenColumns.removeAll(column);
    if (hide)
        m_hiddenColumns << column;
    applyColumnVisibility();
}

bool ObserverListView::isColumnChosen(int column) const
{
    return !m_hiddenColumns.contains(column);
}

void ObserverListView::applyColumnVisibility()
{
    for (int c = 0; c < ObserverListModel::ColumnCount; ++c) {
        bool hide = m_hiddenColumns.contains(c);
        if (c == ObserverListModel::NameColumn && !m_rows->hasComments())
            hide = true;
        QTableView::setColumnHidden(c, hide);
    }
}

void ObserverListView::detach()
{
    setModel(nullptr);
    m_sorted->setSourceModel(nullptr);
}

void ObserverListView::contextMenuEvent(QContextMenuEvent *e)
{
    const QModelIndex at = indexAt(viewport()->mapFromGlobal(e->globalPos()));
    int row = -1;
    if (e->reason() == QContextMenuEvent::Mouse) {
        row = positionOf(at);
        if (row >= 0)
            selectRow(row);
    } else {
        row = selectedRow();
    }
    emit contextMenuWanted(row, e->globalPos());
    e->accept();
}
