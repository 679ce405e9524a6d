#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>

class MonitorEngine;
class ScheduleGate;
class TrendCache;
struct ObserverObject;

// The main list's rows: the engine's five cells, then "Name" (the object's
// Comment), "Response" (the last response time) and "24 hours" (the trend
// of the last day). It follows the engine's row model row for row, so row i
// is the object at position i.
//
// The Host cell of a TCP object shows its port ("127.0.0.1:22"); the texts
// of the log and the alerts are not touched. The status image tells OK
// (green), failing (red), under test and neither (grey): a paused or
// inconclusive object, one never tested, and one whose schedule keeps it
// from being tested today, whose Status tooltip names the schedule.
class ObserverListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column {
        HostColumn,
        StatusColumn,
        LastTestColumn,
        IntervalColumn,
        MethodColumn,
        NameColumn,
        ResponseColumn,
        TrendColumn,
        ColumnCount
    };
    // The status image index (see SentrovaIcons::statusImage).
    static constexpr int StatusImageRole = Qt::UserRole + 1;
    // True for a failing row.
    static constexpr int ProblemRole = Qt::UserRole + 2;
    // The value a column sorts by.
    static constexpr int SortRole = Qt::UserRole + 3;
    // The object's position in the engine.
    static constexpr int PositionRole = Qt::UserRole + 4;
    static constexpr int FailImage = 0, OkImage = 1, TestImage = 2, NeutralImage = 3;

    ObserverListModel(MonitorEngine &engine, QObject *parent = nullptr);

    // Which objects may not be tested today (none unless set).
    void setScheduleGate(ScheduleGate *gate) { m_gate = gate; }
    void setTrends(TrendCache *trends);
    TrendCache *trends() const { return m_trends; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The image of the object at the position, and whether it is failing:
    // its last outcome is a failure (an error text), not a test under way,
    // a pause, an undecided test or no test yet.
    int statusImage(int position) const;
    static bool isProblem(const ObserverObject &object);
    // Not tested today because of its schedule: the schedule's name, else
    // empty.
    QString scheduleHold(int position) const;
    // The Host cell as the list shows it.
    static QString hostText(const ObserverObject &object);
    // Whether any object has a Comment (the Name column is shown then).
    bool hasComments() const;

signals:
    // hasComments() changed.
    void commentsChanged(bool any);

private:
    void rowsChangedInEngine(int first, int last);
    void recountComments();

    MonitorEngine &m_engine;
    ScheduleGate *m_gate = nullptr;
    TrendCache *m_trends = nullptr;
    bool m_hasComments = false;
    bool m_recount = false;
};

// The list as shown: sorted by a clicked heading (again: reversed), with
// "Problems first" and "Only problems". Without any of them the list keeps
// the engine's order.
class ObserverSortModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit ObserverSortModel(QObject *parent = nullptr);

    void setProblemsFirst(bool on);
    bool problemsFirst() const { return m_problemsFirst; }
    void setOnlyProblems(bool on);
    bool onlyProblems() const { return m_onlyProblems; }
    // A heading's sort, or -1: the engine's order.
    void sortBy(int column, Qt::SortOrder order);
    int sortedColumn() const { return m_column; }
    // Whether the rows differ from the engine's order at all.
    bool isActive() const { return m_column >= 0 || m_problemsFirst || m_onlyProblems; }

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    void resort();

    int m_column = -1;
    Qt::SortOrder m_order = Qt::AscendingOrder;
    bool m_problemsFirst = false;
    bool m_onlyProblems = false;
};
