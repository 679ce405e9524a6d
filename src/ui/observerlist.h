#pragma once

#include <QTableView>

class MonitorEngine;
class QTimer;

// The main list (ItemsListView): one row per observer object, in the
// engine's order, with the status image before the row caption, the row
// under the mouse underlined with a hand pointer, disabled objects greyed, a
// cut cell's whole text as its tooltip and a double click that asks for the
// row's object to be edited. Whole rows are selected, the list is read-only,
// shows grid lines, uses a bold font and keeps the selection visible when it
// loses the focus; a click on a heading sorts nothing.
//
// The Host and Last Test columns are "sized to fit": they grow to their
// widest visible cell whenever the list changes, at once and then at most a
// few times a second. While rows change in quick succession (a large project
// being read, Refresh all) the list is repainted at most every 40 ms.
class ObserverListView : public QTableView
{
    Q_OBJECT
public:
    explicit ObserverListView(MonitorEngine &engine, QWidget *parent = nullptr);

    // Row of the selected object, -1 when none is selected; -1 selects none.
    int selectedRow() const;
    void selectRow(int row);

    // Widens the Host and Last Test columns to their widest visible cell.
    void fitColumns();

signals:
    // A double click on a row.
    void rowActivated(int row);

protected:
    void showEvent(QShowEvent *e) override;

private:
    void holdRepaints();

    MonitorEngine &m_engine;
    QTimer *m_paintPause = nullptr;
    bool m_fitPending = false;
    bool m_paintHeld = false;
};
