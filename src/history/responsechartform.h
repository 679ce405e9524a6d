#pragma once

#include "history/historychart.h"
#include "history/historytypes.h"

#include <QDateTime>
#include <QUuid>
#include <QWidget>

#include <functional>

class HistoryStore;
class QComboBox;
class QLabel;
class QPushButton;

// A chart of one object's response times: the median as a line in a band
// from the minimum to the maximum, failures marked in red, ping loss in a
// strip under the chart, the times the workstation slept in grey. Drag
// across it to zoom in; the values under the mouse show beside it; a
// double-click on a failure asks for its details.
class ResponseChart : public QWidget
{
    Q_OBJECT
public:
    explicit ResponseChart(QWidget *parent = nullptr);

    // The series (kept by the caller while shown) and the window shown.
    void setSeries(const History::Series *series, qint64 from, qint64 to);
    void setView(qint64 from, qint64 to);
    qint64 viewFrom() const { return m_from; }
    qint64 viewTo() const { return m_to; }
    // Said in place of a chart when there is nothing to draw.
    void setMessage(const QString &message);

    // The area the data is drawn in, and its buckets: one per pixel column
    // pair.
    QRect plotRect() const;
    std::vector<HistoryChart::Bucket> buckets() const;
    // The bucket under the x coordinate of the widget; -1 outside the plot.
    int bucketAt(int x) const;
    // What the chart tells about the point under the mouse (empty outside).
    QString valuesAt(int x) const;
    // Shows the values at a point as if the mouse were there.
    void hoverAt(int x);

signals:
    void zoomed(qint64 from, qint64 to);
    // A double-click on a bucket with failures.
    void failureActivated(qint64 from, qint64 to);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    qint64 timeAt(int x) const;

    const History::Series *m_series = nullptr;
    qint64 m_from = 0, m_to = 0;
    QString m_message;
    std::vector<HistoryChart::Bucket> m_buckets;
    qint64 m_joinSeconds = 0;
    int m_hoverX = -1;
    int m_dragFrom = -1, m_dragTo = -1;
};

// The chart with its title and the choice of range (1 hour to 1 year),
// loading the selected object's series from the history store.
class TResponseChartForm : public QWidget
{
    Q_OBJECT
public:
    explicit TResponseChartForm(QWidget *parent = nullptr);

    // The store is borrowed; without one the chart says there is no history.
    void setStore(HistoryStore *store);
    void setClock(std::function<QDateTime()> clock);
    QDateTime now() const;

    // Shows an object (a null identity: an object the history does not know).
    void showObject(const QUuid &id, const QString &name, const QString &method);
    QUuid object() const { return m_object; }
    HistoryChart::Range range() const;
    void setRange(HistoryChart::Range range);
    // True once the series of the present object and range is shown.
    bool isLoaded() const { return m_loaded; }
    const History::Series &series() const { return m_series; }
    // The view's buckets as CSV, under a line naming the object and window.
    QString csvText() const;

    QLabel *TitleLabel;
    QComboBox *RangeBox;
    QPushButton *ResetZoomBtn;
    ResponseChart *Chart;

    void RangeBoxChange();
    void ResetZoomBtnClick();

signals:
    void loaded();
    void failureActivated(const QUuid &object, qint64 from, qint64 to);

private:
    void reload();

    HistoryStore *m_store = nullptr;
    std::function<QDateTime()> m_clock;
    QUuid m_object;
    QString m_name, m_method;
    History::Series m_series;
    quint64 m_request = 0;
    bool m_loaded = false;
};
