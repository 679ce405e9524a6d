#include "desktop.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QStandardPaths>

#include "sentrovaicons.h"

SystemDesktop::SystemDesktop(QObject *parent) : DesktopActions(parent)
{
    // The notifications carry the program's icon: the installed theme icon,
    // else a copy of the built-in one in the runtime folder.
    if (!QIcon::hasThemeIcon(QStringLiteral("sentrova"))) {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        const QString file = folder + QStringLiteral("/sentrova-icon.png");
        if (!folder.isEmpty() && (QFileInfo::exists(file) || SentrovaIcons::appIcon().pixmap(64).save(file)))
            notifier().setIcon(file);
    }
}

void SystemDesktop::showBox(const QString &caption, const QString &text, const QString &key)
{
    if (!key.isEmpty()) {
        if (QMessageBox *open = m_boxes.value(key)) {
            // The newest text of the same object and side replaces the older.
            open->setWindowTitle(caption);
            open->setText(text);
            return;
        }
    }
    auto *box = new QMessageBox(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, m_parent);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->setWindowModality(Qt::NonModal);
    if (key.isEmpty()) {
        m_unkeyed.removeAll(nullptr);
        m_unkeyed << box;
    } else {
        m_boxes.insert(key, box);
        // Forgets the key once the box is gone. Queued: while destroyed() is
        // emitted the box is only a QWidget any more and its pointer still
        // set; a box opened for the same key meanwhile keeps its entry.
        connect(
            box, &QObject::destroyed, this,
            [this, key] {
                if (m_boxes.value(key).isNull())
                    m_boxes.remove(key);
            },
            Qt::QueuedConnection);
    }
    box->show();
}

void SystemDesktop::openDocument(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}

QList<QMessageBox *> SystemDesktop::openBoxes() const
{
    QList<QMessageBox *> out;
    for (const QPointer<QMessageBox> &b : m_boxes)
        if (b)
            out << b.data();
    for (const QPointer<QMessageBox> &b : m_unkeyed)
        if (b)
            out << b.data();
    return out;
}

void SystemDesktop::closeBoxes()
{
    for (QMessageBox *b : openBoxes())
        b->close();
}
