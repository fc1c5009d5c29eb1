// Draws the bundle's hero picture, KestrelynHero.png: a night-lit hexagonal board seen at a
// low angle, a few glowing pieces on it in the brand's colours, under a dusk sky. The left
// third stays dark and calm, because the window writes the hero's title there. Everything
// is drawn here from geometry, with fixed seeds, so each build makes the same picture.
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int width = 2240;
constexpr int height = 600;

QColor rgb(double r, double g, double b, double a = 1.0) { return QColor::fromRgbF(float(r), float(g), float(b), float(a)); }

// The board's plane seen in perspective: (u, v) on the board, v = 0 at the front edge.
struct Camera {
    double horizon = height * 0.30;
    double centreX = width * 0.68;
    double focal = 520;
    double eyeHeight = 2.1;
    double near = 1.4;

    QPointF project(double u, double v) const
    {
        const double depth = near + v;
        return {centreX + u * focal / depth, horizon + eyeHeight * focal / depth};
    }
    double scaleAt(double v) const { return focal / (near + v); }
};

void sky(QPainter &p)
{
    QLinearGradient fall(0, 0, 0, height);
    fall.setColorAt(0.0, rgb(0.030, 0.030, 0.085));
    fall.setColorAt(0.45, rgb(0.080, 0.045, 0.150));
    fall.setColorAt(1.0, rgb(0.010, 0.016, 0.034));
    p.fillRect(0, 0, width, height, fall);

    // A dusk glow behind the board, violet into rose.
    QRadialGradient glow(QPointF(width * 0.70, height * 0.33), width * 0.42);
    glow.setColorAt(0.0, rgb(0.62, 0.30, 0.86, 0.55));
    glow.setColorAt(0.35, rgb(0.46, 0.22, 0.80, 0.22));
    glow.setColorAt(1.0, rgb(0.10, 0.05, 0.20, 0.0));
    p.fillRect(0, 0, width, height, glow);

    QRandomGenerator stars(7);
    for (int i = 0; i < 260; ++i) {
        const double x = stars.bounded(width);
        const double y = stars.bounded(height * 0.42);
        const double r = 0.6 + stars.bounded(1.6);
        p.setPen(Qt::NoPen);
        p.setBrush(rgb(1, 1, 1, 0.15 + stars.bounded(0.55)));
        p.drawEllipse(QPointF(x, y), r, r);
    }
}

QPolygonF hexagon(const Camera &camera, double u, double v, double radius)
{
    QPolygonF corners;
    for (int k = 0; k < 6; ++k) {
        const double angle = M_PI / 6 + k * M_PI / 3;
        corners << camera.project(u + radius * std::cos(angle), v + radius * std::sin(angle) * 0.9);
    }
    return corners;
}

void board(QPainter &p, const Camera &camera)
{
    const double radius = 0.52;
    const double across = radius * std::sqrt(3.0);
    QRandomGenerator tint(11);
    for (int row = 7; row >= 0; --row) {
        const double v = row * radius * 1.5 * 0.9;
        for (int column = -9; column <= 9; ++column) {
            const double u = column * across + (row % 2 ? across / 2 : 0);
            const QPolygonF cell = hexagon(camera, u, v, radius * 0.94);
            const double fade = std::clamp(1.0 - row / 8.5, 0.15, 1.0);
            const bool lit = tint.bounded(100) < 14;
            QLinearGradient fill(cell.boundingRect().topLeft(), cell.boundingRect().bottomLeft());
            fill.setColorAt(0, rgb(0.07, 0.10, 0.17, 0.95));
            fill.setColorAt(1, lit ? rgb(0.20, 0.12, 0.34, 0.95) : rgb(0.035, 0.060, 0.105, 0.95));
            p.setBrush(fill);
            p.setPen(QPen(rgb(0.69, 0.37, 0.98, 0.22 + 0.38 * fade), 1.4 * fade + 0.4));
            p.drawPolygon(cell);
        }
    }
}

// A game piece: a glowing disc on the board with a faceted crystal standing on it.
void piece(QPainter &p, const Camera &camera, double u, double v, const QColor &colour, double size)
{
    const QPointF base = camera.project(u, v);
    const double s = camera.scaleAt(v) * size;

    QRadialGradient pool(base, s * 1.6);
    pool.setColorAt(0, QColor(colour.red(), colour.green(), colour.blue(), 150));
    pool.setColorAt(1, QColor(colour.red(), colour.green(), colour.blue(), 0));
    p.setPen(Qt::NoPen);
    p.setBrush(pool);
    p.drawEllipse(base, s * 1.6, s * 0.55);

    QPainterPath crystal;
    const QPointF top = base + QPointF(0, -s * 1.9);
    crystal.moveTo(base + QPointF(-s * 0.42, -s * 0.35));
    crystal.lineTo(top);
    crystal.lineTo(base + QPointF(s * 0.42, -s * 0.35));
    crystal.lineTo(base + QPointF(0, 0));
    crystal.closeSubpath();
    QLinearGradient light(top, base);
    light.setColorAt(0, colour.lighter(160));
    light.setColorAt(1, colour.darker(140));
    p.setBrush(light);
    p.setPen(QPen(QColor(255, 255, 255, 110), std::max(1.0, s * 0.03)));
    p.drawPath(crystal);
    // The lit facet.
    QPainterPath facet;
    facet.moveTo(top);
    facet.lineTo(base + QPointF(s * 0.42, -s * 0.35));
    facet.lineTo(base);
    facet.closeSubpath();
    p.setBrush(QColor(255, 255, 255, 40));
    p.setPen(Qt::NoPen);
    p.drawPath(facet);
}

// The left of the picture fades into the window's own colour, under the title.
void titleShade(QPainter &p)
{
    QLinearGradient shade(0, 0, width * 0.62, 0);
    shade.setColorAt(0.0, rgb(0.006, 0.012, 0.024, 0.94));
    shade.setColorAt(0.55, rgb(0.006, 0.012, 0.024, 0.62));
    shade.setColorAt(1.0, rgb(0.006, 0.012, 0.024, 0.0));
    p.fillRect(0, 0, width, height, shade);
    QLinearGradient floor(0, height * 0.72, 0, height);
    floor.setColorAt(0, rgb(0.006, 0.012, 0.024, 0.0));
    floor.setColorAt(1, rgb(0.006, 0.012, 0.024, 0.55));
    p.fillRect(0, 0, width, height, floor);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const Camera camera;
    sky(p);
    board(p, camera);
    const QColor violet = rgb(0.69, 0.37, 0.98), rose = rgb(1.0, 0.35, 0.78), mint = rgb(0.29, 0.96, 0.58),
                 gold = rgb(0.78, 0.65, 0.36), indigo = rgb(0.48, 0.36, 1.0);
    // Back to front, so nearer pieces cover farther ones.
    const struct { double u, v, size; QColor colour; } pieces[] = {
        {1.9, 8.1, 0.34, mint}, {-0.4, 7.4, 0.34, gold}, {3.4, 5.6, 0.36, indigo}, {-2.3, 4.6, 0.36, rose},
        {0.9, 3.4, 0.38, violet}, {2.9, 1.7, 0.40, mint}, {-1.2, 1.2, 0.40, gold},
    };
    for (const auto &one : pieces)
        piece(p, camera, one.u, one.v, one.colour, one.size);
    titleShade(p);
    p.end();
    if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
