#pragma once

#include <QTableView>

class MonitorEngine;
class ObserverListModel;
class ObserverSortModel;
class QTimer;
class TrendCache;

// The main list (ItemsListView): one row per observer object, in the
// engine's order, with the status image before the row caption, the row
// under the mouse underlined with a hand pointer, disabled objects greyed, a
// cut cell's whole text as its tooltip and a double click that asks for the
// row's object to be edited. Whole rows are selected, the list is read-only,
// shows grid lines, uses a bold font and keeps the selection visible when it
// loses the focus.
//
// The rows are those of ObserverListModel (the engine's cells, Name, Response
// and the 24-hour trend). A failing row has a red image and a tinted
// background. A click on a heading sorts by that column, a second click
// reverses it; with "Problems first" the failing rows come first, with "Only
// problems" only they are shown. Sorting and filtering go through a proxy, so
// the engine's positions stay as they are: every row number this class takes
// or gives is an engine position.
//
// The Host and Last Test columns are "sized to fit": they grow to their
// widest visible cell whenever the list changes, at once and then at most a
// few times a second. While rows change in quick succession (a large project
// being read, Refresh all) the list is repainted at most every 40 ms, and
// while a project is read at most every 250 ms.
class ObserverListView : public QTableView
{
    Q_OBJECT
public:
    explicit ObserverListView(MonitorEngine &engine, QWidget *parent = nullptr);

    // Row of the selected object, -1 when none is selected; -1 selects none.
    int selectedRow() const;
    void selectRow(int row);
    // The engine position of a row as shown, and the reverse (-1: not shown).
    int positionOf(const QModelIndex &shown) const;
    QModelIndex shownIndex(int position, int column = 0) const;

    ObserverListModel *listModel() const { return m_rows; }
    ObserverSortModel *sortModel() const { return m_sorted; }
    TrendCache *trends() const { return m_trends; }

    // The heading's sort (-1: the engine's order), "Problems first" and
    // "Only problems".
    void sortByColumn(int column, Qt::SortOrder order);
    void setProblemsFirst(bool on);
    void setOnlyProblems(bool on);
    // The columns the user hid (View > Columns); the Name column is also
    // hidden while no object has a Comment.
    void setColumnHidden(int column, bool hide);
    bool isColumnChosen(int column) const;
    // Lets go of the engine's model (before the engine goes).
    void detach();

    // Widens the Host and Last Test columns to their widest visible cell.
    void fitColumns();

    // A project is being read (Open, Append): the list is repainted less
    // often meanwhile.
    void setLoading(bool loading);

signals:
    // A double click on a row.
    void rowActivated(int row);
    // A right click on a row (or none: -1), at a global position.
    void contextMenuWanted(int row, const QPoint &global);

protected:
    void showEvent(QShowEvent *e) override;

    void contextMenuEvent(QContextMenuEvent *e) override;

private:
    void holdRepaints();
    void headingClicked(int column);
    void useSortModel();
    void applyColumnVisibility();

    MonitorEngine &m_engine;
    QTimer *m_paintPause = nullptr;
    bool m_fitPending = false;
    bool m_paintHeld = false;
    ObserverListModel *m_rows = nullptr;
    ObserverSortModel *m_sorted = nullptr;
    TrendCache *m_trends = nullptr;
    QList<int> m_hiddenColumns;
};
