/*
 * Paints small pictures with QPainter instead of loading image files. Blank makes the transparent
 * pixmap, and the drawing functions then work in plain picture coordinates whatever the density of
 * the screen. The priority and attachment marks are kept in function-local statics after the first
 * drawing, while ToolIcon draws its picture at each call. QPixmap needs a running QGuiApplication
 * and belongs to the GUI thread, so the statics are filled on first use and have no lock.
 */
#include "ui/message_pictures.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <algorithm>
#include <array>
#include <map>

namespace nollex::ui {

namespace {

// A transparent picture of this many pixels, made with as many device
// pixels as the screen has to each of them: drawn in pixel coordinates, it
// stays sharp on a screen of higher density instead of being enlarged.
QPixmap Blank(int width, int height) {
    // The ratio is never below 1, and is 1 without an application object. A mark of 11 at a ratio
    // of 1.5 needs 16.5 device pixels, which is rounded up to 17 so that no edge is cut off.
    const qreal ratio = std::max<qreal>(qApp ? qApp->devicePixelRatio() : 1.0, 1.0);
    QPixmap pixmap(qCeil(width * ratio), qCeil(height * ratio));
    pixmap.setDevicePixelRatio(ratio);
    // A new QPixmap has undefined contents, so it must be cleared before anything is drawn.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// An arrow pointing up (towards higher priority) or down, `count` times.
QPixmap PriorityArrows(bool up, int count, const QColor& colour) {
    QPixmap pixmap = Blank(MarkSize, MarkSize);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    for (int i = 0; i < count; ++i) {
        // One arrow sits in the middle, from 3 to 7.5. Two start at 1 and 6 and end at 5.5 and
        // 10.5, which just fits a mark of 11; a third would start at 11, outside it.
        qreal y = count == 1 ? 3 : 1 + i * 5;
        QPolygonF triangle;
        if (up) {
            triangle << QPointF(5.5, y) << QPointF(10, y + 4.5) << QPointF(1, y + 4.5);
        } else {
            triangle << QPointF(1, y) << QPointF(10, y) << QPointF(5.5, y + 4.5);
        }
        painter.drawPolygon(triangle);
    }
    return pixmap;
}

QPixmap DrawTool(ToolPicture picture) {
    QPixmap pixmap = Blank(16, 16);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(40, 40, 40), 1.5);
    painter.setPen(pen);
    // The head strokes go back from the tip. Left: the shaft runs from 14 to 3 and the head ends
    // at 7; right: from 2 to 13, with the head at 9. The coloured pen stays set afterwards.
    auto arrow = [&](bool left, qreal y, const QColor& colour) {
        painter.setPen(QPen(colour, 2));
        qreal from = left ? 14 : 2, to = left ? 3 : 13;
        painter.drawLine(QPointF(from, y), QPointF(to, y));
        qreal head = left ? 4 : -4;
        painter.drawLine(QPointF(to, y), QPointF(to + head, y - 4));
        painter.drawLine(QPointF(to, y), QPointF(to + head, y + 4));
    };
    switch (picture) {
        case ToolPicture::Trash:
            painter.setBrush(QColor(160, 160, 160));
            painter.drawRect(QRectF(4, 5, 8, 10));
            painter.drawLine(QPointF(2, 4), QPointF(14, 4));
            painter.drawLine(QPointF(6, 2), QPointF(10, 2));
            break;
        case ToolPicture::Reply:
            arrow(true, 8, QColor(30, 90, 180));
            break;
        case ToolPicture::ReplyAll:
            arrow(true, 5, QColor(30, 90, 180));
            arrow(true, 11, QColor(30, 90, 180));
            break;
        case ToolPicture::Forward:
            arrow(false, 8, QColor(30, 140, 60));
            break;
        case ToolPicture::Redirect:
            arrow(false, 5, QColor(160, 90, 20));
            arrow(false, 11, QColor(160, 90, 20));
            break;
        case ToolPicture::Print:
            painter.setBrush(Qt::white);
            painter.drawRect(QRectF(4, 1.5, 8, 5));
            painter.setBrush(QColor(120, 120, 120));
            painter.drawRect(QRectF(1.5, 6.5, 13, 6));
            painter.setBrush(Qt::white);
            painter.drawRect(QRectF(4, 10.5, 8, 4));
            break;
        case ToolPicture::ShowAllHeaders:
            for (int i = 0; i < 4; ++i) {
                // The lines lie at 3, 6.5, 10 and 13.5, long and short in turn.
                painter.drawLine(QPointF(2, 3 + i * 3.5), QPointF(i % 2 ? 10 : 14, 3 + i * 3.5));
            }
            break;
    }
    return pixmap;
}

}  // namespace

QPixmap PriorityPicture(std::uint16_t priority) {
    // Priorities without a mark are cached too, as null pixmaps, so callers must be ready to get
    // one.
    static std::map<std::uint16_t, QPixmap> cache;
    auto found = cache.find(priority);
    if (found != cache.end())
        return found->second;
    QPixmap pixmap;
    switch (priority) {
        case 1:
            pixmap = PriorityArrows(true, 2, QColor(200, 20, 20));
            break;
        case 2:
            pixmap = PriorityArrows(true, 1, QColor(200, 20, 20));
            break;
        case 4:
            pixmap = PriorityArrows(false, 1, QColor(40, 80, 200));
            break;
        case 5:
            pixmap = PriorityArrows(false, 2, QColor(40, 80, 200));
            break;
        default:
            break;
    }
    cache.emplace(priority, pixmap);
    return pixmap;
}

QPixmap AttachmentPicture() {
    static QPixmap pixmap = [] {
        QPixmap clip = Blank(MarkSize, MarkSize);
        QPainter painter(&clip);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(60, 60, 60), 1.2));
        painter.setBrush(Qt::NoBrush);
        // A paper clip: two nested rounded loops.
        painter.drawRoundedRect(QRectF(2.5, 0.5, 6, 10), 3, 3);
        painter.drawRoundedRect(QRectF(4.5, 2.5, 2.5, 6), 1.2, 1.2);
        return clip;
    }();
    return pixmap;
}

QIcon ToolIcon(ToolPicture picture) {
    return QIcon(DrawTool(picture));
}

}  // namespace nollex::ui
