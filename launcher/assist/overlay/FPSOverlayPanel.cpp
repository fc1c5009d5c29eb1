/*
 * Paints a small translucent frame-rate badge and works out where it belongs on an emulator
 * window. setFPS stores the text and requests a repaint only when that text changes; paintEvent
 * later draws whatever m_value holds.
 */
#include "FPSOverlayPanel.h"

#include <QFont>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

FPSOverlayPanel::FPSOverlayPanel()
{
    // A tool window that takes no focus and lets the mouse through to the game below.
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
             | Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint);
    QSurfaceFormat format;
    // The window needs an alpha channel, or the translucent fill and the cleared corners would
    // come out opaque.
    format.setAlphaBufferSize(8);
    setFormat(format);
    resize(width, height);
    setMinimumSize(QSize(width, height));
    setMaximumSize(QSize(width, height));
    setTitle(QStringLiteral("FPS"));
}

void FPSOverlayPanel::setFPS(std::optional<int> fps)
{
    const QString value = fps ? QString::number(*fps) + QStringLiteral(" FPS") : QStringLiteral("— FPS");
    if (value == m_value)
        return;
    m_value = value;
    requestUpdate();
}

void FPSOverlayPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Source mode replaces the old pixels with transparent ones. Under SourceOver a transparent
    // fill changes nothing, so translucent layers would pile up with each repaint.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRect(0, 0, width, height), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::Antialiasing);

    QPainterPath shape;
    // The half-point inset centres the 1-point outline on 0.5 to 61.5, so its stroke exactly fills
    // 0 to 62 and is not cut off.
    shape.addRoundedRect(QRectF(0.5, 0.5, width - 1, height - 1), 6, 6);
    painter.fillPath(shape, QColor::fromRgbF(0, 0, 0, 0.42f));
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.10f), 1));
    painter.drawPath(shape);

    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(11);
    font.setWeight(QFont::Medium);
    painter.setFont(font);
    painter.setPen(QColor::fromRgbF(1, 1, 1, 0.78f));
    painter.drawText(QRect(0, 0, width, height), Qt::AlignCenter, m_value);
}

std::optional<QPoint> fpsBadgeOrigin(const QRectF &window, const QList<QRect> &screens)
{
    std::optional<QRectF> best;
    double bestArea = 0;
    for (const QRect &screen : screens) {
        const QRectF overlap = QRectF(screen).intersected(window);
        const double area = overlap.width() * overlap.height();
        // Screens that miss the window are skipped, and on equal overlaps the first one stays.
        if (overlap.isEmpty() || area <= bestArea)
            continue;
        best = QRectF(screen);
        bestArea = area;
    }
    if (!best)
        return std::nullopt;
    // A window at x 100, y 40 and 1280 wide gives 100 + 1280 - 62 - 10 = 1308 and 45.
    const double x = window.x() + window.width() - FPSOverlayPanel::width - 10;
    const double y = window.y() + 5;
    return QPoint(int(std::lround(x)), int(std::lround(y)));
}
