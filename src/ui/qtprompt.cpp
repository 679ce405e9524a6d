/*
 * Implements the UserPrompt questions with Qt message boxes, the input dialog and the file
 * dialogs. Each one is built on the stack and run modally with exec() over m_parent, so a call
 * blocks until the user answers, and the dialog is gone when it returns. closeEveryBox is static
 * and works without a prompt instance: it tears down whatever modal dialogs, popups and owner
 * message boxes are open.
 */
#include "qtprompt.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>

UserPrompt::Answer QtPrompt::confirm(const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                    m_parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::Cancel);
    // Any result other than Yes or No becomes Cancel. That includes Esc and the title bar's close
    // button, which both give the escape button.
    switch (box.exec()) {
    case QMessageBox::Yes:
        return Yes;
    case QMessageBox::No:
        return No;
    default:
        return Cancel;
    }
}

bool QtPrompt::okCancel(const QString &title, const QString &text)
{
    // The report's overwrite question ("Attention") has the information icon.
    const auto icon = title == QLatin1String("Attention") ? QMessageBox::Information : QMessageBox::Warning;
    QMessageBox box(icon, title, text, QMessageBox::Ok | QMessageBox::Cancel, m_parent);
    box.setTextFormat(Qt::PlainText);
    // Cancel is the default button, so pressing Enter does not confirm; only an explicit Ok click
    // returns true.
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

void QtPrompt::message(const QString &title, const QString &text)
{
    // Only the exact title "Error" gets the critical icon; every other title gets the information
    // icon.
    const auto icon = title == QLatin1String("Error") ? QMessageBox::Critical : QMessageBox::Information;
    QMessageBox box(icon, title, text, QMessageBox::Ok, m_parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool QtPrompt::inputText(const QString &caption, const QString &prompt, QString &value)
{
    bool ok = false;
    // value is both input and output: it seeds the line edit and is overwritten only when the user
    // accepts, so on Cancel the caller's text is unchanged.
    const QString text = QInputDialog::getText(m_parent, caption, prompt, QLineEdit::Normal, value, &ok);
    if (ok)
        value = text;
    return ok;
}

QString QtPrompt::openFileName(const QString &filter, const QString &defaultSuffix, const QString &initialName)
{
    QFileDialog dialog(m_parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(defaultSuffix);
    // With an earlier name, the dialog opens in that file's folder with the file preselected. A
    // relative name is resolved against the current folder by absolutePath().
    if (!initialName.isEmpty()) {
        const QFileInfo last(initialName);
        dialog.setDirectory(last.absolutePath());
        dialog.selectFile(last.fileName());
    }
    // An empty string means the dialog was cancelled or nothing was chosen; callers take it as "no
    // file".
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

QString QtPrompt::saveFileName(const QString &filter, const QString &defaultSuffix)
{
    QFileDialog dialog(m_parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(defaultSuffix);
    // The program asks its own "File already exists. Owerwrite?" question.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

void QtPrompt::closeEveryBox(QWidget *owner)
{
    // The loop is capped at 100 rounds because a modal widget that ignores reject, close and hide
    // would stay the active modal widget forever.
    for (int guard = 0; guard < 100; ++guard) {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            break;
        // reject() makes a waiting exec() return Rejected, so the prompt that is blocked in it
        // returns its cancel answer.
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
        // If the widget is still active after closing (for example, its close event was ignored),
        // hiding it takes it off the modal stack so the next round reaches the one beneath.
        if (QApplication::activeModalWidget() == modal)
            modal->hide();
    }
    while (QWidget *popup = QApplication::activePopupWidget())
        popup->close();
    // Boxes shown without exec() are not on the modal stack, so they are found as the owner's
    // children instead.
    for (QMessageBox *box : owner->findChildren<QMessageBox *>())
        if (box->isVisible())
            box->close();
}
