#include "observerlist.h"

#include "core/engine.h"
#include "sentrovaicons.h"
#include "widgets/hottrack.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTimer>

namespace
{

// Draws a row of the main list: the status image before the row caption
// (ItemsListViewCustomDrawItem), the underline of the row under the mouse,
// and the row of a disabled object greyed.
class ObserverRowDelegate : public HotTrackDelegate
{
public:
    ObserverRowDelegate(const MonitorEngine &engine, QObject *parent) : HotTrackDelegate(parent), m_engine(engine) {}

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        HotTrackDelegate::initStyleOption(option, index);
        const ObserverObject *o = m_engine.object(index.row());
        if (o && !o->record.Enabled) {
            option->state &= ~QStyle::State_Enabled;
            option->palette.setCurrentColorGroup(QPalette::Disabled);
        }
        if (index.column() == ObserverRowModel::HostColumn) {
            option->features |= QStyleOptionViewItem::HasDecoration;
            option->icon = SentrovaIcons::statusIcon(index.data(ObserverRowModel::StatusImageRole).toInt());
            option->decorationSize = QSize(16, 16);
        }
    }

private:
    const MonitorEngine &m_engine;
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
    setModel(engine.model());
    auto *delegate = new ObserverRowDelegate(engine, this);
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
            emit rowActivated(index.row());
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
    header->setSectionsClickable(false); // no sorting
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
    ObserverRowModel *rowModel = engine.model();
    connect(rowModel, &QAbstractItemModel::rowsInserted, fit, changed);
    connect(rowModel, &QAbstractItemModel::dataChanged, fit, changed);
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
    for (int column : {int(ObserverRowModel::HostColumn), int(ObserverRowModel::LastTestColumn)}) {
        const int want = qMax(horizontalHeader()->sectionSizeHint(column), sizeHintForColumn(column));
        if (want > columnWidth(column))
            setColumnWidth(column, want);
    }
}

int ObserverListView::selectedRow() const
{
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.constFirst().row();
}

void ObserverListView::selectRow(int row)
{
    if (row < 0) {
        clearSelection();
        return;
    }
    QTableView::selectRow(row);
}
