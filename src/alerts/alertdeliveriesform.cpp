/*
 * Shows an AlertDeliveries store in a read-only table and a modeless dialog. AlertDeliveriesModel
 * reverses the store's order so that row 0 is the last record. It keeps its own row count and
 * changes it only inside the insert and reset notices, so a view never sees a count ahead of them.
 * TAlertDeliveriesForm puts that model under a state line and a mail-queue line. updateState
 * rewrites both lines whenever the store records, its failure text changes or the queue reports a
 * change. The queue is held by a QPointer, so a deleted queue reads as no queue.
 */
#include "alerts/alertdeliveriesform.h"

#include "alerts/mailqueue.h"
#include "core/formats.h"

#include <QBrush>
#include <QColor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

AlertDeliveriesModel::AlertDeliveriesModel(AlertDeliveries &deliveries, QObject *parent)
    : QAbstractTableModel(parent), m_deliveries(deliveries), m_rows(int(deliveries.records().size()))
{
    // The store appends at its end, and the reversed mapping in delivery() shows that end as row
    // 0, so the new row is inserted at the top.
    connect(&deliveries, &AlertDeliveries::recorded, this, [this] {
        // The newest record is the first row.
        beginInsertRows(QModelIndex(), 0, 0);
        // The count changes between begin and end, so the view sees the old count before the
        // notice and the new one after it.
        m_rows = int(m_deliveries.records().size());
        endInsertRows();
    });
    // A reset notice means the records were replaced as a whole, so the model resets instead of
    // working out which rows changed.
    connect(&deliveries, &AlertDeliveries::recordsReset, this, [this] {
        beginResetModel();
        m_rows = int(m_deliveries.records().size());
        endResetModel();
    });
}

int AlertDeliveriesModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat: no row has children.
    return parent.isValid() ? 0 : m_rows;
}

int AlertDeliveriesModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

const AlertDelivery &AlertDeliveriesModel::delivery(int row) const
{
    const auto &records = m_deliveries.records();
    // Row 0 maps to the last record. With 5 records, row 0 reads records[4] and row 4 reads
    // records[0]. The row is not checked here; data() checks it before calling.
    return records[records.size() - 1 - size_t(row)];
}

QVariant AlertDeliveriesModel::data(const QModelIndex &index, int role) const
{
    // rowCount() with its default parent returns m_rows, so only rows the view has been told of
    // are read.
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return QVariant();
    const AlertDelivery &d = delivery(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case TimeColumn:
            return Formats::eventTime(d.time);
        case ObjectColumn:
            return d.object;
        case SideColumn:
            return d.sideText();
        case ActionColumn:
            return d.actionText();
        case TargetColumn:
            return d.target;
        case OutcomeColumn:
            return d.outcomeText();
        }
        // A column outside the enum shows nothing.
        break;
    case Qt::ToolTipRole:
        // A retrying outcome shows its reason as the tooltip instead of repeating the outcome
        // text.
        if (index.column() == OutcomeColumn && d.state == AlertDelivery::Retrying)
            return d.reason;
        // Only the three free-text columns, which may be cut off, repeat their text as a tooltip.
        // Time, side and action have none.
        if (index.column() == TargetColumn || index.column() == OutcomeColumn || index.column() == ObjectColumn)
            return data(index, Qt::DisplayRole);
        break;
    case Qt::ForegroundRole:
        // Only the outcome column is coloured: one colour for Failed, one for Retrying, one shared
        // by Muted and Held. Every other state keeps the view's default colour.
        if (index.column() == OutcomeColumn && d.state == AlertDelivery::Failed)
            return QBrush(QColor(0xb0, 0x00, 0x20));
        if (index.column() == OutcomeColumn && d.state == AlertDelivery::Retrying)
            return QBrush(QColor(0x9a, 0x5b, 0x00));
        if (index.column() == OutcomeColumn && (d.state == AlertDelivery::Muted || d.state == AlertDelivery::Held))
            return QBrush(QColor(0x60, 0x60, 0x60));
        break;
    default:
        break;
    }
    return QVariant();
}

QVariant AlertDeliveriesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only horizontal display captions are given. The vertical header is hidden by the form.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    static const char *const captions[] = {"Time", "Object", "Side", "Action", "Recipient or program", "Outcome"};
    // The captions follow the Column enum order, so a section outside 0 to 5 gets no caption.
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(captions[section]) : QVariant();
}

TAlertDeliveriesForm::TAlertDeliveriesForm(AlertDeliveries &deliveries, MailQueue *queue, QWidget *parent)
    : QDialog(parent), m_deliveries(deliveries), m_queue(queue)
{
    setObjectName(QStringLiteral("AlertDeliveriesForm"));
    setWindowTitle(QStringLiteral("Alert deliveries"));
    // Hides the "?" context-help button in the title bar.
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(false);
    resize(820, 420);

    StateLabel = new QLabel(this);
    StateLabel->setObjectName(QStringLiteral("StateLabel"));
    StateLabel->setWordWrap(true);
    // Plain text, so a failure message containing '<' or a path is never read as rich text.
    StateLabel->setTextFormat(Qt::PlainText);

    QueueLabel = new QLabel(this);
    QueueLabel->setObjectName(QStringLiteral("QueueLabel"));
    QueueLabel->setTextFormat(Qt::PlainText);
    RetryButton = new QPushButton(QStringLiteral("Retry now"), this);
    RetryButton->setObjectName(QStringLiteral("RetryButton"));
    // Not auto-default, so Enter activates the Close button, which is the default, and not Retry.
    RetryButton->setAutoDefault(false);

    m_model = new AlertDeliveriesModel(deliveries, this);
    DeliveriesView = new QTableView(this);
    DeliveriesView->setObjectName(QStringLiteral("DeliveriesView"));
    DeliveriesView->setModel(m_model);
    DeliveriesView->setSelectionBehavior(QAbstractItemView::SelectRows);
    DeliveriesView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DeliveriesView->setAlternatingRowColors(true);
    DeliveriesView->setWordWrap(false);
    DeliveriesView->verticalHeader()->hide();
    // Rows are as tall as a line of the view's font plus 6 pixels.
    DeliveriesView->verticalHeader()->setDefaultSectionSize(DeliveriesView->fontMetrics().height() + 6);
    QHeaderView *header = DeliveriesView->horizontalHeader();
    // The last column, the outcome, takes the width left over.
    header->setStretchLastSection(true);
    header->setSectionResizeMode(QHeaderView::Interactive);
    const QFontMetrics fm = DeliveriesView->fontMetrics();
    // The time column is as wide as a sample timestamp in the view's font plus padding. The side
    // and action columns below are sized the same way from their longest word.
    DeliveriesView->setColumnWidth(AlertDeliveriesModel::TimeColumn,
                                   fm.horizontalAdvance(QStringLiteral("00.00.0000 00:00:00")) + 16);
    DeliveriesView->setColumnWidth(AlertDeliveriesModel::ObjectColumn, 150);
    DeliveriesView->setColumnWidth(AlertDeliveriesModel::SideColumn,
                                   fm.horizontalAdvance(QStringLiteral("Alive")) + 24);
    DeliveriesView->setColumnWidth(AlertDeliveriesModel::ActionColumn,
                                   fm.horizontalAdvance(QStringLiteral("net message")) + 24);
    DeliveriesView->setColumnWidth(AlertDeliveriesModel::TargetColumn, 170);

    CloseButton = new QPushButton(QStringLiteral("Close"), this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    CloseButton->setDefault(true);

    auto *queueRow = new QHBoxLayout;
    queueRow->addWidget(QueueLabel, 1);
    queueRow->addWidget(RetryButton);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(CloseButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(StateLabel);
    layout->addLayout(queueRow);
    layout->addWidget(DeliveriesView, 1);
    layout->addLayout(buttons);

    connect(CloseButton, &QPushButton::clicked, this, &QDialog::close);
    // m_queue is checked because the queue may have been passed as none or deleted since; the
    // QPointer then reads as null.
    connect(RetryButton, &QPushButton::clicked, this, [this] {
        if (m_queue)
            m_queue->retryNow();
    });
    // All three triggers call the same method, which rebuilds both lines from scratch.
    connect(&deliveries, &AlertDeliveries::failureTextChanged, this, &TAlertDeliveriesForm::updateState);
    connect(&deliveries, &AlertDeliveries::recorded, this, &TAlertDeliveriesForm::updateState);
    // Without a queue there is nothing to follow, and the queue line keeps saying no mail is
    // waiting.
    if (queue)
        connect(queue, &MailQueue::changed, this, &TAlertDeliveriesForm::updateState);
    // Fills the lines once before any signal arrives.
    updateState();
}

void TAlertDeliveriesForm::updateState()
{
    const QString failing = m_deliveries.failureText();
    // A failure text takes the state line over and turns it red. The other branch clears the style
    // sheet so the red does not stay after the failure ends.
    if (!failing.isEmpty()) {
        StateLabel->setText(failing);
        StateLabel->setStyleSheet(QStringLiteral("color: #b00020;"));
    } else {
        StateLabel->setText(m_deliveries.records().empty() ? QStringLiteral("No alert has been delivered yet.")
                                                           : QStringLiteral("Alert deliveries are working."));
        StateLabel->setStyleSheet(QString());
    }
    // A missing queue counts as 0 waiting, so the else branch runs only when m_queue is set.
    const int waiting = m_queue ? m_queue->waiting() : 0;
    if (waiting == 0) {
        QueueLabel->setText(QStringLiteral("No mail is waiting."));
    } else {
        const QDateTime next = m_queue->nextAttempt();
        // For example, 3 mails with the next attempt at 14:05 read "3 mails waiting, next attempt
        // at 14:05"; a single one reads "1 mail waiting, …". Only the time of day is shown.
        QueueLabel->setText(QStringLiteral("%1 waiting, next attempt at %2")
                                .arg(waiting == 1 ? QStringLiteral("1 mail") : QStringLiteral("%1 mails").arg(waiting),
                                     next.toString(QStringLiteral("hh:mm"))));
    }
    // Retry is offered only while at least one mail waits.
    RetryButton->setEnabled(waiting > 0);
}
