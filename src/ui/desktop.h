#pragma once

#include "app/desktopactions.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

class QMessageBox;

// The alert actions on the desktop: everything DesktopActions does, with the
// boxes as windows and documents opened by the desktop.
// - a box is a modeless QMessageBox with one OK button, its text plain (never
//   guessed as rich text); one box per key, a newer message replacing the
//   text of the box still open;
// - a document or an address goes to QDesktopServices::openUrl (web
//   addresses, "MailTo:" links, documents);
// - notifications carry the program's icon.
class SystemDesktop : public DesktopActions
{
    Q_OBJECT
public:
    explicit SystemDesktop(QObject *parent = nullptr);

    // Owner window of the message boxes (the main window).
    void setParentWidget(QWidget *parent) { m_parent = parent; }

    // The alert boxes open now (for tests and the screenshot tool).
    QList<QMessageBox *> openBoxes() const;
    // Closes every alert box (the program's end).
    void closeBoxes();

protected:
    void showBox(const QString &caption, const QString &text, const QString &key) override;
    void openDocument(const QUrl &url) override;

private:
    QPointer<QWidget> m_parent;
    QHash<QString, QPointer<QMessageBox>> m_boxes;
    QList<QPointer<QMessageBox>> m_unkeyed;
};
