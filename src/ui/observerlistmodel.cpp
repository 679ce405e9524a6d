/*
 * ObserverListModel mirrors the engine's row model row for row, passing its inserts, removals,
 * resets and changes straight on, and adds its own columns after the engine's plus roles for the
 * status image, the problem flag, the engine position and a sort key. It also tracks whether any
 * object has a Comment and emits commentsChanged when that flips. Removals and cleared comments
 * can turn the flag off, so they set m_recount and lead to a full scan. ObserverSortModel sits
 * above it. It sorts by SortRole, can put problem rows first and can hide the other rows, and rows
 * with equal keys keep their source order.
 */
#include "observerlistmodel.h"

#include "core/engine.h"
#include "trendcache.h"

#include <QCollator>
#include <QVariant>

ObserverListModel::ObserverListModel(MonitorEngine &engine, QObject *parent)
    : QAbstractTableModel(parent), m_engine(engine)
{
    // Row for row the engine's model, each change passed on at once.
    ObserverRowModel *rows = engine.model();
    // rowCount reads the engine directly, so each begin call has to run while the engine still
    // reports the old rows and each end call right after, or views would see the count change
    // without notice.
    connect(rows, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this](const QModelIndex &, int first, int last) { beginInsertRows(QModelIndex(), first, last); });
    connect(rows, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
        endInsertRows();
        rowsChangedInEngine(first, last);
    });
    connect(rows, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this](const QModelIndex &, int first, int last) {
        // During AboutToBeRemoved the objects still exist, so their comments can be checked here,
        // and the full recount waits until after endRemoveRows.
        beginRemoveRows(QModelIndex(), first, last);
        // The objects are still there: the Name column may go with them.
        bool lost = false;
        for (int r = first; r <= last; ++r) {
            const ObserverObject *o = m_engine.object(r);
            lost = lost || (o && !o->record.Comment.isEmpty());
        }
        m_recount = m_recount || lost;
    });
    connect(rows, &QAbstractItemModel::rowsRemoved, this, [this] {
        endRemoveRows();
        if (m_recount)
            recountComments();
    });
    connect(rows, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
    connect(rows, &QAbstractItemModel::modelReset, this, [this] {
        endResetModel();
        // After a reset any set of objects may be present, so the flag is recomputed from scratch.
        recountComments();
    });
    connect(rows, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &from, const QModelIndex &to) { rowsChangedInEngine(from.row(), to.row()); });
}

void ObserverListModel::setTrends(TrendCache *trends)
{
    m_trends = trends;
    if (!trends)
        return;
    // A trend read from the store repaints its row.
    connect(trends, &TrendCache::loaded, this, [this](const QUuid &identity) {
        // An identity the engine no longer holds gives a negative row and is ignored.
        const int row = m_engine.positionOfIdentity(identity);
        if (row >= 0)
            emit dataChanged(index(row, TrendColumn), index(row, TrendColumn));
    });
}

// Only the changed rows are checked. A comment among them turns the flag on at once. If none of
// them has one while the flag is on, a comment may have been cleared, so one full scan is queued,
// and m_recount keeps many changes in one event loop pass to a single scan.
void ObserverListModel::rowsChangedInEngine(int first, int last)
{
    if (first < 0 || last < first)
        return;
    bool comment = false;
    for (int r = first; r <= last && !comment; ++r) {
        const ObserverObject *o = m_engine.object(r);
        comment = o && !o->record.Comment.isEmpty();
    }
    if (comment && !m_hasComments) {
        m_hasComments = true;
        emit commentsChanged(true);
    } else if (!comment && m_hasComments) {
        // A comment may have been cleared: counted again, later, once.
        if (!m_recount) {
            m_recount = true;
            QMetaObject::invokeMethod(this, &ObserverListModel::recountComments, Qt::QueuedConnection);
        }
    }
    // The whole row is reported, because derived cells such as the Response text and the status
    // image come from the same object.
    emit dataChanged(index(first, 0), index(last, ColumnCount - 1));
}

void ObserverListModel::recountComments()
{
    m_recount = false;
    bool any = false;
    // The scan stops at the first object with a comment.
    for (int r = 0; r < m_engine.count() && !any; ++r)
        any = !m_engine.object(r)->record.Comment.isEmpty();
    if (any != m_hasComments) {
        m_hasComments = any;
        emit commentsChanged(any);
    }
}

bool ObserverListModel::hasComments() const
{
    return m_hasComments;
}

int ObserverListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_engine.count();
}

int ObserverListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

bool ObserverListModel::isProblem(const ObserverObject &object)
{
    // An empty status means never tested, and such a row is never a problem.
    return !object.status.isEmpty() && ObserverRowModel::statusImageIndex(object) == FailImage;
}

// The schedule name is returned only for an object with a schedule, in TEST status, with no test
// in flight, that the gate does not allow to test now; otherwise the result is empty, and it is
// also empty without a gate.
QString ObserverListModel::scheduleHold(int position) const
{
    const ObserverObject *o = m_engine.object(position);
    if (!o || !m_gate || o->record.ScheduleName.isEmpty() || o->status != QLatin1String("TEST") ||
        m_engine.isTestInFlight(position))
        return {};
    return m_gate->isTestAllowedNow(position) ? QString() : o->record.ScheduleName;
}

int ObserverListModel::statusImage(int position) const
{
    const ObserverObject *o = m_engine.object(position);
    if (!o || o->status.isEmpty())
        return NeutralImage; // never tested
    const int image = ObserverRowModel::statusImageIndex(*o);
    // An object waiting on its schedule shows the neutral image, not the test image.
    if (image == TestImage && !scheduleHold(position).isEmpty())
        return NeutralImage;
    return image;
}

QString ObserverListModel::hostText(const ObserverObject &object)
{
    const TcpConnectParams *tcp = object.record.params<TcpConnectParams>();
    if (!tcp)
        return object.caption;
    const QString port = QLatin1Char(':') + QString::number(tcp->Port);
    // For example, port 25 leaves the caption "host:25" as it is and turns "host" into "host:25".
    return object.caption.endsWith(port) ? object.caption : object.caption + port;
}

QVariant ObserverListModel::data(const QModelIndex &index, int role) const
{
    const int row = index.row();
    const ObserverObject *o = m_engine.object(row);
    if (!o || !index.isValid())
        return {};
    const int column = index.column();
    switch (role) {
    case StatusImageRole:
        return statusImage(row);
    case ProblemRole:
        return isProblem(*o);
    case PositionRole:
        return row;
    case Qt::ToolTipRole:
        if (column == StatusColumn) {
            const QString schedule = scheduleHold(row);
            if (!schedule.isEmpty())
                return QStringLiteral("not tested today: schedule '%1'").arg(schedule);
        } else if (column == TrendColumn && m_trends) {
            const TrendCache::Trend trend = m_trends->trend(o->record.Identity);
            int tests = 0;
            for (const TrendCache::Slot &s : trend)
                tests += s.tests;
            return QStringLiteral("Last 24 hours: %1 tests, %2 failed").arg(tests).arg(TrendCache::failures(trend));
        }
        // Other columns take their tooltip from the engine's model, but only the columns it has.
        return column < ObserverRowModel::ColumnCount ? m_engine.model()->data(m_engine.model()->index(row, column), role)
                                                      : QVariant();
    case SortRole:
        switch (column) {
        case StatusColumn:
            // Failing first, then under test or neither, then OK.
            return QStringLiteral("%1 %2").arg(isProblem(*o) ? 0 : statusImage(row) == OkImage ? 2 : 1).arg(o->status);
        case LastTestColumn: return o->lastTestTime;
        case IntervalColumn: return o->record.intervalMs();
        case ResponseColumn: return o->responseMs;
        case TrendColumn: return m_trends ? TrendCache::failures(m_trends->trend(o->record.Identity)) : 0;
        // Any other column sorts by its display text.
        default: return data(index, Qt::DisplayRole);
        }
    case Qt::DisplayRole:
        switch (column) {
        case HostColumn: return hostText(*o);
        case StatusColumn: return o->status;
        case LastTestColumn: return o->lastTest;
        case IntervalColumn: return o->interval;
        case MethodColumn: return o->method;
        case NameColumn: return o->record.Comment;
        // A negative response time shows as an empty cell.
        case ResponseColumn: return o->responseMs >= 0 ? QStringLiteral("%1 ms").arg(o->responseMs) : QString();
        default: return {};
        }
    default:
        return {};
    }
}

QVariant ObserverListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // The engine's columns take their headings from the engine's model.
    if (section < ObserverRowModel::ColumnCount)
        return m_engine.model()->headerData(section, orientation, role);
    switch (section) {
    case NameColumn: return QStringLiteral("Name");
    case ResponseColumn: return QStringLiteral("Response");
    case TrendColumn: return QStringLiteral("24 hours");
    default: return {};
    }
}

// ---- sorted and filtered --------------------------------------------------------

ObserverSortModel::ObserverSortModel(QObject *parent) : QSortFilterProxyModel(parent)
{
    setSortRole(ObserverListModel::SortRole);
    // The proxy re-sorts and refilters as source rows change, so a row that starts failing moves
    // or appears at once.
    setDynamicSortFilter(true);
}

void ObserverSortModel::setProblemsFirst(bool on)
{
    if (on == m_problemsFirst)
        return;
    m_problemsFirst = on;
    resort();
}

void ObserverSortModel::setOnlyProblems(bool on)
{
    if (on == m_onlyProblems)
        return;
    m_onlyProblems = on;
    invalidateFilter();
}

void ObserverSortModel::sortBy(int column, Qt::SortOrder order)
{
    m_column = column;
    m_order = order;
    resort();
}

void ObserverSortModel::resort()
{
    // Without a heading, "Problems first" still sorts: by the engine's
    // order within the problems and within the rest.
    if (m_column < 0 && !m_problemsFirst) {
        // sort(-1) brings back the source order.
        sort(-1);
        invalidate();
        return;
    }
    invalidate();
    // With "Problems first" and no heading, column 0 ascending is used only so that lessThan runs.
    // lessThan then compares by problem flag and source row, because m_column is negative.
    sort(m_column < 0 ? 0 : m_column, m_column < 0 ? Qt::AscendingOrder : m_order);
}

bool ObserverSortModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const bool ascending = sortOrder() == Qt::AscendingOrder;
    if (m_problemsFirst) {
        const bool l = left.data(ObserverListModel::ProblemRole).toBool();
        const bool r = right.data(ObserverListModel::ProblemRole).toBool();
        // The proxy reverses the comparison for a descending sort; problems
        // stay on top either way.
        if (l != r)
            return ascending ? l : r;
    }
    if (m_column < 0)
        return ascending ? left.row() < right.row() : left.row() > right.row();
    const QVariant a = left.data(ObserverListModel::SortRole);
    const QVariant b = right.data(ObserverListModel::SortRole);
    // Strings are compared case-insensitively in numeric mode, so "host2" sorts before "host10".
    if (a.typeId() == QMetaType::QString) {
        // The collator is built once and shared by every comparison.
        static const QCollator collator = [] {
            QCollator c;
            c.setCaseSensitivity(Qt::CaseInsensitive);
            c.setNumericMode(true);
            return c;
        }();
        const int c = collator.compare(a.toString(), b.toString());
        if (c != 0)
            return c < 0;
    } else {
        // Non-string keys use QVariant::compare. Equal or unordered keys fall through to the
        // source row order.
        const QPartialOrdering order = QVariant::compare(a, b);
        if (order == QPartialOrdering::Less)
            return true;
        if (order == QPartialOrdering::Greater)
            return false;
    }
    // Equal keys keep the engine's order.
    return ascending ? left.row() < right.row() : left.row() > right.row();
}

bool ObserverSortModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (!m_onlyProblems)
        return true;
    // ProblemRole depends only on the row, so column 0 is enough to test it.
    return sourceModel()->index(sourceRow, 0, sourceParent).data(ObserverListModel::ProblemRole).toBool();
}
