/*
 * Shows one failure in a dialog. setEvent fills a selectable summary label and a read-only details
 * pane, and text() joins the two. The Copy button puts that joined text on the clipboard, and
 * Close accepts the dialog. Both parts stay empty until setEvent is called, so it comes before the
 * dialog is shown or copied from.
 */
#include "failuredetailsform.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

TFailureDetailsForm::TFailureDetailsForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FailureDetailsForm"));
    setWindowTitle(QStringLiteral("Why did it fail?"));
    setSizeGripEnabled(true);
    SummaryLabel = new QLabel(this);
    SummaryLabel->setObjectName(QStringLiteral("SummaryLabel"));
    // Plain text, so markup in an object name, status or cause shows as typed instead of being
    // rendered.
    SummaryLabel->setTextFormat(Qt::PlainText);
    SummaryLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    SummaryLabel->setWordWrap(true);
    DetailsEdit = new QPlainTextEdit(this);
    DetailsEdit->setObjectName(QStringLiteral("DetailsEdit"));
    DetailsEdit->setReadOnly(true);
    // No wrapping and a fixed-width font keep multi-line details in their columns; long lines
    // scroll sideways instead.
    DetailsEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    DetailsEdit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    CopyBtn = new QPushButton(QStringLiteral("Copy"), this);
    CopyBtn->setObjectName(QStringLiteral("CopyBtn"));
    // With Copy not auto-default and Close the default button, Enter closes the dialog rather than
    // copying.
    CopyBtn->setAutoDefault(false);
    CloseBtn = new QPushButton(QStringLiteral("Close"), this);
    CloseBtn->setObjectName(QStringLiteral("CloseBtn"));
    CloseBtn->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(CopyBtn);
    buttons->addWidget(CloseBtn);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(SummaryLabel);
    layout->addWidget(DetailsEdit, 1);
    layout->addLayout(buttons);
    resize(560, 360);
    connect(CopyBtn, &QPushButton::clicked, this, &TFailureDetailsForm::CopyBtnClick);
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::accept);
}

void TFailureDetailsForm::setEvent(const QString &object, const QString &method, const QDateTime &when,
                                   const QString &status, const QString &cause, const QString &details)
{
    QString summary = QStringLiteral("%1 (%2)\nFailed at %3: %4")
                          .arg(object, method, when.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")), status);
    // The cause is added only when it says more than the status: status "timeout" with cause
    // "timeout" gets no bracket.
    if (!cause.isEmpty() && cause != status)
        summary += QStringLiteral(" (") + cause + QLatin1Char(')');
    SummaryLabel->setText(summary);
    // Empty details get a sentence saying why, so the pane is never blank.
    DetailsEdit->setPlainText(details.isEmpty()
                                  ? QStringLiteral("No details were kept for this failure: it happened before the "
                                                   "history was kept, or the test gave none.")
                                  : details);
}

QString TFailureDetailsForm::text() const
{
    return SummaryLabel->text() + QStringLiteral("\n\n") + DetailsEdit->toPlainText();
}

void TFailureDetailsForm::CopyBtnClick()
{
    QApplication::clipboard()->setText(text());
}
