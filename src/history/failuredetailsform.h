#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// "Why did it fail?": what the probe saw when an object turned to failing
// (the addresses tried, the times of each step, the answer's first lines),
// as it was kept with the event.
class TFailureDetailsForm : public QDialog
{
    Q_OBJECT
public:
    explicit TFailureDetailsForm(QWidget *parent = nullptr);

    // The event shown. Empty details say that none were kept.
    void setEvent(const QString &object, const QString &method, const QDateTime &when, const QString &status,
                  const QString &cause, const QString &details);
    QString text() const;

    QLabel *SummaryLabel;
    QPlainTextEdit *DetailsEdit;
    QPushButton *CopyBtn;
    QPushButton *CloseBtn;

    void CopyBtnClick();
};
