#pragma once

#include "eventlog/availability.h"
#include "history/historytypes.h"

#include <QByteArray>
#include <QDateTime>
#include <QDialog>
#include <QString>

#include <functional>
#include <vector>

class EventLog;
class HistoryStore;
class TFailureDetailsForm;
class TResponseChartForm;
class QComboBox;
class QLabel;
class QPushButton;
class QTableView;
class QTimer;
class UserPrompt;
class AvailabilityModel;

// The availability window: one row per observed object of the event log
// (host and test method as its lines name them) with a timeline bar of the
// last 24 hours, 7 days or 30 days (OK green, failing red, no data grey),
// the percentage of time OK, the number of failures and the longest outage.
// Hovering the bar shows the stretch under the mouse: its start, end and
// status text. The table can be written as CSV and the window as PNG.
//
// The log is read in slices of a few milliseconds between the window's
// events, so a log of a million lines never blocks the window; until the
// figures are ready the rows of the last reading stay and a line under the
// table says how far the reading is. While the window is open it looks for
// new lines every second and reads only those (the whole log again when it
// was cleared meanwhile), and it moves its time window on every minute.
//
// With a history store, the rows are the objects of the history (one per
// object, whatever its target was edited to, each port of a host its own),
// with the log's figures for the time before an object's history begins and
// the log's rows that no object has had; the times the workstation slept
// are grey. The selected object's response times are charted below the
// table, and a double-click on a failure shows what the probe saw ("Why did
// it fail?").
//
// The event log, the prompt (save dialogs, messages) and the history store
// are borrowed and must outlive the window.
class TAvailabilityForm : public QDialog
{
    Q_OBJECT
public:
    TAvailabilityForm(const EventLog &log, UserPrompt *prompt, QWidget *parent = nullptr);
    ~TAvailabilityForm() override;

    // The history store (none: the figures come from the log alone).
    void setHistory(HistoryStore *store);
    // The identity of a row's object; null for a row of the log alone.
    QUuid rowObject(int row) const;

    // The clock that ends the time window (the local time unless set).
    void setClock(std::function<QDateTime()> clock);
    QDateTime now() const;

    Availability::Span span() const;
    void setSpan(Availability::Span span);

    // True once every line of the log has been read and the figures of the
    // present time window are shown; ready() is emitted then.
    bool isReady() const { return m_ready; }
    // The figures shown, one per row.
    const std::vector<Availability::Figures> &rows() const;
    const Availability::Log &log() const { return m_parsed; }

    // Looks for new lines now instead of at the next second.
    void checkForNewLines();

    // The text of the table as CSV: a title row and one row per object,
    // then the chart's buckets of the selected object.
    QString csvText() const;

    // Shows what was kept about a failing stretch of a row's timeline (by
    // its index in the row's stretches; -1 for the row's last failure).
    void showFailureDetails(int row, int stretch = -1);

    // The tooltip of the timeline of a row at a point in the bar's cell, as
    // the view shows it (empty outside the bar).
    QString timelineToolTip(int row, int x, int width) const;

    QComboBox *SpanBox;
    QTableView *AvailabilityView;
    QLabel *StatusLabel;
    TResponseChartForm *ChartForm;
    TFailureDetailsForm *DetailsForm;
    QPushButton *CsvBtn;
    QPushButton *PngBtn;
    QPushButton *CloseBtn;

    // The handlers, callable as the controls call them.
    void SpanBoxChange();
    void CsvBtnClick();
    void PngBtnClick();

    enum Column { HostColumn, MethodColumn, TimelineColumn, PercentColumn, FailuresColumn, OutageColumn, ColumnCount };

signals:
    void ready();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void restart();
    void workSlice();
    void startFigures();
    void updateStatus();
    void finishRows();
    void selectionChanged();
    void showEventDetails(const QUuid &object, const QString &name, const QString &method, qint64 fromUtc,
                          qint64 toUtc, const QString &status);

    const EventLog &m_log;
    UserPrompt *m_prompt;
    std::function<QDateTime()> m_clock;
    AvailabilityModel *m_model;
    QTimer *m_work;  // the next slice of reading or computing
    QTimer *m_watch; // new lines, every second
    QTimer *m_slide; // the time window moves on, every minute

    Availability::Log m_parsed;
    int m_fed = 0;           // lines of the log read into m_parsed
    QByteArray m_lastFed;    // the last of them, to notice a cleared log
    std::vector<Availability::Figures> m_next; // figures being computed
    std::vector<Availability::Figures> m_logRows; // the log's figures, computed
    HistoryStore *m_history = nullptr;
    History::Figures m_historyFigures;
    quint64 m_historyRequest = 0;
    bool m_historyReady = true;
    bool m_logReady = false;
    QString m_historyProblem;
    qint64 m_from = 0, m_to = 0;
    bool m_computing = false;
    bool m_ready = false;
};
