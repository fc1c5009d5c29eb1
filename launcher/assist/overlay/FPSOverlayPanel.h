#pragma once

#include <QList>
#include <QPoint>
#include <QRasterWindow>
#include <QRect>
#include <QRectF>
#include <QString>

#include <optional>

// The badge: 62 × 20 points, frameless, click-through, never activated, above other windows.
class FPSOverlayPanel : public QRasterWindow {
public:
    static constexpr int width = 62;
    static constexpr int height = 20;

    FPSOverlayPanel();

    QString value() const { return m_value; }
    // "<n> FPS", or "— FPS" without a rate.
    void setFPS(std::optional<int> fps);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_value = QStringLiteral("— FPS");
};

// Where the badge goes for an emulator window (global coordinates, y downwards): 10 points in
// from its right edge and 5 below its top, on the screen holding the larger part of the
// window. None when the window is on no screen.
std::optional<QPoint> fpsBadgeOrigin(const QRectF &window, const QList<QRect> &screens);
