#pragma once

#include "alerts/deliveries.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QPointer>

class MailQueue;
class QLabel;
class QPushButton;
class QTableView;

// The recorded delivery outcomes as table rows, newest first: "Time",
// "Object", "Side", "Action", "Recipient or program", "Outcome". It follows
// the store as records come.
class AlertDeliveriesModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { TimeColumn, ObjectColumn, SideColumn, ActionColumn, TargetColumn, OutcomeColumn, ColumnCount };

    explicit AlertDeliveriesModel(AlertDeliveries &deliveries, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The record shown in a row (row 0 is the newest).
    const AlertDelivery &delivery(int row) const;

private:
    AlertDeliveries &m_deliveries;
    // Rows the view knows of; it catches up with the store inside the
    // insert and reset notices.
    int m_rows = 0;
};

// "Alert deliveries": every outcome of the alert mails, programs, network
// messages and desktop notifications, newest first, with what is failing
// now above them and the mails that wait for their next attempt ("Retry
// now" tries them at once). Modeless; it follows the store while it is open.
class TAlertDeliveriesForm : public QDialog
{
    Q_OBJECT
public:
    // Both are borrowed; the queue may be none.
    TAlertDeliveriesForm(AlertDeliveries &deliveries, MailQueue *queue, QWidget *parent = nullptr);

    AlertDeliveriesModel *model() const { return m_model; }

    QLabel *StateLabel;
    QLabel *QueueLabel;
    QPushButton *RetryButton;
    QTableView *DeliveriesView;
    QPushButton *CloseButton;

    // Brings the state and queue lines up to date.
    void updateState();

private:
    AlertDeliveries &m_deliveries;
    QPointer<MailQueue> m_queue;
    AlertDeliveriesModel *m_model;
};
