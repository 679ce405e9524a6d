#pragma once

#include "core/prompt.h"

#include <QPointer>
#include <QWidget>

// The real questions and dialogs: message boxes, the input box and the file
// dialogs, each modal over the owner window. Every text shows as plain
// text, exactly as given: nothing in it is taken for markup.
class QtPrompt : public UserPrompt
{
public:
    explicit QtPrompt(QWidget *parent = nullptr) : m_parent(parent) {}
    void setParentWidget(QWidget *parent) { m_parent = parent; }

    Answer confirm(const QString &title, const QString &text) override;
    bool okCancel(const QString &title, const QString &text) override;
    void message(const QString &title, const QString &text) override;
    bool inputText(const QString &caption, const QString &prompt, QString &value) override;
    QString openFileName(const QString &filter, const QString &defaultSuffix, const QString &initialName) override;
    QString saveFileName(const QString &filter, const QString &defaultSuffix) override;

    // Closes every open modal box and dialog, innermost first (their exec()
    // loops return as soon as the stack unwinds), every popup, and the boxes
    // of the owner that do not wait for an answer (notices, alert messages).
    static void closeEveryBox(QWidget *owner);

private:
    QPointer<QWidget> m_parent;
};
