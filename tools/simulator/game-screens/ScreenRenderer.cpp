/*
 * Draws a screen description into an image and turns images into PNG bytes. renderScreen works
 * from back to front: backdrop, glows, panels in list order, then labels, so text ends up over the
 * panels and a later panel covers an earlier one. Positions are scaled from the 2560x1440
 * reference to the requested size, with separate factors for width and height.
 */
#include "ScreenRenderer.h"

#include <QBuffer>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

namespace gamescreens {

QImage renderScreen(const Screen& screen)
{
    QImage image(screen.width, screen.height, QImage::Format_RGB32);
    // A 3840x2160 screen gives 1.5 for both factors, so a 44-pixel label is drawn at 66 pixels.
    const double sx = screen.width / 2560.0;
    const double sy = screen.height / 1440.0;
    if (screen.plain) {
        image.fill(Qt::black);
        return image;
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    // Dark backdrop with soft blotches of colour, like the game's painted scenery.
    QLinearGradient backdrop(0, 0, 0, screen.height);
    backdrop.setColorAt(0, QColor(18, 22, 38));
    backdrop.setColorAt(1, QColor(6, 8, 16));
    painter.fillRect(image.rect(), backdrop);
    const struct { double x, y, r; QColor c; } blotches[] = {
        {400, 900, 500, QColor(40, 30, 70, 120)},
        {1900, 400, 600, QColor(20, 50, 60, 110)},
        {1300, 1200, 450, QColor(60, 35, 25, 100)},
    };
    for (const auto& b : blotches) {
        // The radius follows the width factor alone, so a blotch stays a circle when the aspect
        // ratio differs.
        QRadialGradient glow(b.x * sx, b.y * sy, b.r * sx);
        glow.setColorAt(0, b.c);
        glow.setColorAt(1, QColor(0, 0, 0, 0));
        painter.fillRect(image.rect(), glow);
    }

    for (const auto& panel : screen.panels) {
        const QRectF r = panel.absolute
            ? panel.rect
            : QRectF(panel.rect.x() * sx, panel.rect.y() * sy, panel.rect.width() * sx, panel.rect.height() * sy);
        painter.fillRect(r, panel.color);
    }

    for (const auto& label : screen.labels) {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(qMax(1, qRound(label.pixelSize * sy)));
        font.setBold(label.bold);
        painter.setFont(font);
        painter.setPen(label.color);
        const QRectF box(label.x * sx, label.y * sy, screen.width, label.pixelSize * sy * 1.5);
        painter.drawText(box, Qt::AlignLeft | Qt::AlignTop, label.text);
    }
    // Painting has to end before the image is returned, as the painter would otherwise still be
    // active on it.
    painter.end();
    return image;
}

QByteArray encodePng(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Light compression: these files live for one test.
    image.convertToFormat(QImage::Format_RGB888).save(&buffer, "PNG", 80);
    return bytes;
}

} // namespace gamescreens
