/*
 * Builds the program's icons and small images from pictures compiled in under ":/icons/", and
 * draws three status images with QPainter. statusImage builds each of its four images once, on
 * first use, and keeps it in a function-local hash that later calls reuse. Image 2 comes from a
 * resource file and the others are drawn. statusIcon wraps the same cached pixmap in an icon.
 * appIcon puts four sizes into one icon so Qt can choose the size closest to what it needs.
 */
#include "sentrovaicons.h"

#include <QHash>
#include <QPainter>

namespace SentrovaIcons
{

QIcon icon(const QString &name)
{
    // The name is used as given, so "save" becomes ":/icons/save.png".
    return QIcon(QStringLiteral(":/icons/%1.png").arg(name));
}

namespace
{

// The drawn row images: a red disc with a cross (failing), a green disc with
// a tick (OK), and a grey ring with a bar (neither OK nor failing).
QPixmap drawStatusImage(int index)
{
    QPixmap pm(16, 16);
    // The canvas starts transparent so the corners outside the disc stay see-through.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The disc spans 1.5 to 14.5 inside the 16-pixel square, so a 1-pixel outline centred on those
    // half-pixel edges stays inside the image.
    const QRectF disc(1.5, 1.5, 13, 13);
    QPen mark(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // statusImage sends only indices 0, 1 and 3 here, so 3 falls to the default ring.
    switch (index) {
    case 0:
        p.setPen(QPen(QColor(0x9a, 0x1b, 0x1b), 1));
        p.setBrush(QColor(0xd3, 0x2f, 0x2f));
        p.drawEllipse(disc);
        p.setPen(mark);
        p.drawLine(QPointF(5.2, 5.2), QPointF(10.8, 10.8));
        p.drawLine(QPointF(10.8, 5.2), QPointF(5.2, 10.8));
        break;
    case 1: {
        p.setPen(QPen(QColor(0x1b, 0x6e, 0x26), 1));
        p.setBrush(QColor(0x2e, 0x9d, 0x3a));
        p.drawEllipse(disc);
        p.setPen(mark);
        const QPointF tick[] = {{4.6, 8.3}, {7.0, 10.6}, {11.4, 5.6}};
        p.drawPolyline(tick, 3);
        break;
    }
    default:
        p.setPen(QPen(QColor(0x80, 0x80, 0x80), 1.6));
        p.setBrush(QColor(0xe4, 0xe4, 0xe4));
        // The ring is inset half a pixel on each side so its thicker 1.6 pen stays within the same
        // bounds as the discs.
        p.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));
        p.setPen(QPen(QColor(0x80, 0x80, 0x80), 2.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(5.0, 8.0), QPointF(11.0, 8.0));
        break;
    }
    return pm;
}

} // namespace

QPixmap statusImage(int index)
{
    static QHash<int, QPixmap> cache;
    // Any index outside 0 to 3 shows image 0, so -1 and 7 both give the first picture and the
    // cache never holds more than four entries.
    if (index < 0 || index > 3)
        index = 0;
    auto it = cache.find(index);
    if (it == cache.end())
        it = cache.insert(index, index == 2 ? QPixmap(QStringLiteral(":/icons/status2.png")) : drawStatusImage(index));
    return *it;
}

QIcon statusIcon(int index)
{
    return QIcon(statusImage(index));
}

QIcon appIcon()
{
    QIcon icon;
    // Each size names its own file, for example 32 gives ":/icons/app32.png" registered for 32 x
    // 32.
    for (int size : {16, 32, 64, 128})
        icon.addFile(QStringLiteral(":/icons/app%1.png").arg(size), QSize(size, size));
    return icon;
}

QIcon kindIcon(int kind)
{
    // The kind is not checked, so 3 gives ":/icons/kind3.png".
    return QIcon(QStringLiteral(":/icons/kind%1.png").arg(kind));
}

} // namespace SentrovaIcons
