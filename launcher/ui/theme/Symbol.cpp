/*
 * Turns a symbol name, two colours and a weight into a vector drawing. A setter that changes
 * something emits changed(), which schedules a repaint; the base class then calls drawing(), which
 * looks the name up in the catalogue, replaces the placeholders in its markup and wraps a parsed
 * SVG renderer in a SymbolDrawing. Renderers are kept in one process-wide table, so items with
 * equal settings share a single parse. One mutex guards both that table and the rendering itself,
 * because a shared renderer may be wanted by more than one thread.
 */
#include "Symbol.h"

#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QSvgRenderer>

namespace kestrelyn::ui {

namespace {

// Each symbol is SVG markup in a 24 by 24 box. {S} strokes in the symbol's
// colour ({S3}, {S1}: at a fixed width), {F} fills with it, {K} and {KF}
// stroke and fill in the knockout colour.
const QHash<QString, QString> &catalogue()
{
    // Built on first use and not changed afterwards, so iterators into it stay valid. A
    // placeholder must be one that Symbol::drawing() replaces; anything else stays in the markup
    // as written. Markup next to {S} or {K} must not repeat an attribute they already bring, such
    // as stroke-linejoin, because XML forbids duplicates; {F} leaves that one free. Very short
    // strokes such as "M12 16.9 V17" come out as dots, thanks to the round line caps.
    static const QHash<QString, QString> symbols{
        {"checkmark", R"(<path {S} d="M5 12.5 L10 17.5 L19.5 6.5"/>)"},
        {"xmark", R"(<path {S} d="M6.5 6.5 L17.5 17.5 M17.5 6.5 L6.5 17.5"/>)"},
        {"chevron.down", R"(<path {S} d="M6.5 9.5 L12 15 L17.5 9.5"/>)"},
        {"chevron.left", R"(<path {S} d="M14.5 6.5 L9 12 L14.5 17.5"/>)"},
        {"folder", R"(<path {S} d="M3.5 7 V17.5 A2 2 0 0 0 5.5 19.5 H18.5 A2 2 0 0 0 20.5 17.5 V10 A2 2 0 0 0 18.5 8 H11.5 L9.5 5 H5.5 A2 2 0 0 0 3.5 7 Z"/>)"},
        // Eight square-ended teeth on a ring with a round hole: reads as a gear down to 14 points.
        {"gearshape.fill",
         R"(<path {F} fill-rule="evenodd" d="M10.34 4.28 L10.59 1.49 A10.6 10.6 0 0 1 13.41 1.49 L13.66 4.28 A7.9 7.9 0 0 1 16.29 5.36 L18.43 3.57 A10.6 10.6 0 0 1 20.43 5.57 L18.64 7.71 A7.9 7.9 0 0 1 19.72 10.34 L22.51 10.59 A10.6 10.6 0 0 1 22.51 13.41 L19.72 13.66 A7.9 7.9 0 0 1 18.64 16.29 L20.43 18.43 A10.6 10.6 0 0 1 18.43 20.43 L16.29 18.64 A7.9 7.9 0 0 1 13.66 19.72 L13.41 22.51 A10.6 10.6 0 0 1 10.59 22.51 L10.34 19.72 A7.9 7.9 0 0 1 7.71 18.64 L5.57 20.43 A10.6 10.6 0 0 1 3.57 18.43 L5.36 16.29 A7.9 7.9 0 0 1 4.28 13.66 L1.49 13.41 A10.6 10.6 0 0 1 1.49 10.59 L4.28 10.34 A7.9 7.9 0 0 1 5.36 7.71 L3.57 5.57 A10.6 10.6 0 0 1 5.57 3.57 L7.71 5.36 A7.9 7.9 0 0 1 10.34 4.28 Z M15.3 12 A3.3 3.3 0 1 0 8.7 12 A3.3 3.3 0 1 0 15.3 12 Z"/>)"},
        {"pause.circle.fill", R"(<circle {F} cx="12" cy="12" r="10"/><path {K} d="M9.7 8.3 V15.7 M14.3 8.3 V15.7"/>)"},
        {"arrow.down.circle.fill",
         R"(<circle {F} cx="12" cy="12" r="10"/><path {K} d="M12 6.8 V16.6 M8.2 12.8 L12 16.6 L15.8 12.8"/>)"},
        {"arrow.down.circle",
         R"(<circle {S} cx="12" cy="12" r="9.5"/><path {S} d="M12 7 V16.5 M8.3 12.8 L12 16.5 L15.7 12.8"/>)"},
        {"checkmark.circle.fill", R"(<circle {F} cx="12" cy="12" r="10"/><path {K} d="M7.6 12.4 L10.6 15.4 L16.4 8.8"/>)"},
        {"exclamationmark.circle.fill",
         R"(<circle {F} cx="12" cy="12" r="10"/><path {K} d="M12 6.8 V13 M12 16.9 V17"/>)"},
        {"exclamationmark.triangle.fill",
         R"(<path {F} stroke-linejoin="round" d="M10.3 3.6 Q12 1 13.7 3.6 L21.6 17.6 Q23 20.5 19.8 20.5 H4.2 Q1 20.5 2.4 17.6 Z"/>)"
         R"(<path {K} d="M12 8.4 V13.6 M12 17 V17.1"/>)"},
        {"externaldrive",
         R"(<path {S} d="M3 10 L5.6 5 H18.4 L21 10 V17 Q21 19 19 19 H5 Q3 19 3 17 Z M3 12.5 H21 M16.8 15.8 H17"/>)"},
        {"cpu",
         R"(<rect {S} x="6" y="6" width="12" height="12" rx="2"/><rect {S} x="9.5" y="9.5" width="5" height="5" rx="0.8"/>)"
         R"(<path {S} d="M9.5 2.5 V6 M14.5 2.5 V6 M9.5 18 V21.5 M14.5 18 V21.5 M2.5 9.5 H6 M2.5 14.5 H6 M18 9.5 H21.5 M18 14.5 H21.5"/>)"},
        {"display", R"(<rect {S} x="2.8" y="4" width="18.4" height="12.5" rx="2"/><path {S} d="M12 16.5 V20 M8.5 20.2 H15.5"/>)"},
        {"lock.shield",
         R"(<path {S} d="M12 2.8 L19.5 5.8 V11.2 Q19.5 17.4 12 21.2 Q4.5 17.4 4.5 11.2 V5.8 Z"/>)"
         R"(<rect {F} x="9" y="11.2" width="6" height="4.8" rx="1"/><path {S1} d="M10.3 11.4 V9.9 Q10.3 8.2 12 8.2 Q13.7 8.2 13.7 9.9 V11.4"/>)"},
        {"lock.fill",
         R"(<rect {F} x="5" y="10.5" width="14" height="10.5" rx="2.2"/><path {S} d="M8 10.8 V7.6 Q8 3.4 12 3.4 Q16 3.4 16 7.6 V10.8"/>)"},
        {"play.fill", R"(<path {F} stroke-linejoin="round" d="M7.2 4.2 Q6 3.6 6 5 V19 Q6 20.4 7.2 19.8 L19.4 12.9 Q20.6 12 19.4 11.1 Z"/>)"},
        {"app", R"(<rect {S} x="3.5" y="3.5" width="17" height="17" rx="4.5"/>)"},
        {"app.badge", R"(<path {S} d="M13 3.5 H8 Q3.5 3.5 3.5 8 V16 Q3.5 20.5 8 20.5 H16 Q20.5 20.5 20.5 16 V11"/><circle {F} cx="18.5" cy="5.5" r="3.3"/>)"},
        {"circle.dotted",
         R"(<g {F}><circle cx="12" cy="2.8" r="1.2"/><circle cx="16.6" cy="4" r="1.2"/><circle cx="20" cy="7.4" r="1.2"/>)"
         R"(<circle cx="21.2" cy="12" r="1.2"/><circle cx="20" cy="16.6" r="1.2"/><circle cx="16.6" cy="20" r="1.2"/>)"
         R"(<circle cx="12" cy="21.2" r="1.2"/><circle cx="7.4" cy="20" r="1.2"/><circle cx="4" cy="16.6" r="1.2"/>)"
         R"(<circle cx="2.8" cy="12" r="1.2"/><circle cx="4" cy="7.4" r="1.2"/><circle cx="7.4" cy="4" r="1.2"/></g>)"},
        {"keyboard",
         R"(<rect {S} x="2.5" y="6" width="19" height="12" rx="2.2"/>)"
         R"(<path {S} d="M6 9.6 H6.1 M9.3 9.6 H9.4 M12.6 9.6 H12.7 M15.9 9.6 H16 M18 9.6 H18.1 M6 12.4 H6.1 M18 12.4 H18.1 M8.5 14.8 H15.5"/>)"},
        {"arrow.up.left.and.arrow.down.right",
         R"(<path {S} d="M4.5 4.5 L10 10 M4.5 4.5 H9.5 M4.5 4.5 V9.5 M19.5 19.5 L14 14 M19.5 19.5 H14.5 M19.5 19.5 V14.5"/>)"},
        {"slider.horizontal.3",
         R"(<path {S} d="M3.5 6 H20.5 M3.5 12 H20.5 M3.5 18 H20.5"/>)"
         R"(<circle {F} cx="8" cy="6" r="2.4"/><circle {F} cx="15.5" cy="12" r="2.4"/><circle {F} cx="10" cy="18" r="2.4"/>)"},
        {"chart.bar.doc.horizontal",
         R"(<path {S} d="M6 2.8 H14.2 L19 7.6 V19.2 Q19 21.2 17 21.2 H7 Q5 21.2 5 19.2 V4.8 Q5 2.8 7 2.8 Z M14 3 V7.8 H18.8"/>)"
         R"(<path {S} d="M8.5 11.5 H15 M8.5 14.5 H12.5 M8.5 17.5 H14"/>)"},
        {"heart", R"(<path {S} d="M12 20 Q3 14.3 3 8.6 Q3 4.6 7 4.6 Q10 4.6 12 7.6 Q14 4.6 17 4.6 Q21 4.6 21 8.6 Q21 14.3 12 20 Z"/>)"},
        {"lightbulb",
         R"(<path {S} d="M9 16.5 Q9 14.3 7.4 12.8 Q5.4 10.8 5.6 8.2 Q6.2 3 12 3 Q17.8 3 18.4 8.2 Q18.6 10.8 16.6 12.8 Q15 14.3 15 16.5 Z"/>)"
         R"(<path {S} d="M9.3 19 H14.7 M10.3 21.3 H13.7"/>)"},
        {"link",
         R"(<path {S} d="M10.2 13.8 Q8.4 12 10.2 10.2 L13.4 7 Q15.2 5.2 17 7 Q18.8 8.8 17 10.6 L15.6 12"/>)"
         R"(<path {S} d="M13.8 10.2 Q15.6 12 13.8 13.8 L10.6 17 Q8.8 18.8 7 17 Q5.2 15.2 7 13.4 L8.4 12"/>)"},
    };
    return symbols;
}

// The result includes its own quotes, for example "#ffffff", so the templates write stroke=%1
// without any. Alpha is dropped here and has to be passed separately as an opacity attribute.
QString svgColor(const QColor &color)
{
    return QStringLiteral("\"%1\"").arg(color.name(QColor::HexRgb));
}

// Weight 400 gives 1.7, 700 gives 1.7 + 0.55 = 2.25 and 100 gives 1.15. The clamp stops the change
// below 100 and above 900, where the width stays at about 2.62.
qreal strokeWidthFor(int weight)
{
    // Regular 1.7 units in the 24-unit box, thickening towards bold.
    return 1.7 + std::clamp(weight - 400, -300, 500) / 300.0 * 0.55;
}

// Parsed symbols are shared by every item drawing the same one in the same
// colours. Painting may run on a render thread, hence the lock.
QMutex &rendererMutex()
{
    static QMutex mutex;
    return mutex;
}

// The document is parsed only when the key is new and is otherwise ignored, so the key has to
// cover everything that shapes the markup. Entries stay for the life of the process, which makes
// returning to an earlier colour free of parsing.
std::shared_ptr<QSvgRenderer> sharedRenderer(const QString &key, const QString &document)
{
    static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    QMutexLocker lock(&rendererMutex());
    // For a new key operator[] inserts a null pointer, which the next step fills through this
    // reference. The lock has to span both, since another insertion could move the entry.
    auto &renderer = renderers[key];
    if (!renderer)
        renderer = std::make_shared<QSvgRenderer>(document.toUtf8());
    return renderer;
}

} // namespace

Symbol::Symbol(QQuickItem *parent) : VectorItem(parent)
{
    setImplicitSize(m_pointSize, m_pointSize);
    // This one connection serves all the setters: each of them emits changed() and needs no
    // repaint call of its own.
    connect(this, &Symbol::changed, this, [this] { update(); });
}

Symbol::~Symbol() = default;

QStringList Symbol::names()
{
    // The order is that of the hash, which is unspecified; sort the list where order matters.
    return catalogue().keys();
}

bool Symbol::known() const
{
    // An exact, case-sensitive match, the same lookup that decides in drawing() whether there is
    // anything to paint.
    return catalogue().contains(m_name);
}

namespace {

// Holds what painting needs without referring to the Symbol. Its share in the renderer keeps that
// alive for as long as the scene graph keeps the drawing.
class SymbolDrawing : public Drawing {
public:
    explicit SymbolDrawing(std::shared_ptr<QSvgRenderer> renderer) : m_renderer(std::move(renderer)) {}
    void paint(QPainter *painter, const QSizeF &size) const override
    {
        // The symbol gets the largest centred square, so it is not stretched: an item of 40 by 24
        // draws 24 by 24, starting 8 from the left.
        const qreal side = std::min(size.width(), size.height());
        // The mutex is not recursive. This works because sharedRenderer() has released it before a
        // drawing exists; nothing called under this lock may ask for a renderer again.
        QMutexLocker lock(&rendererMutex());
        m_renderer->render(painter, QRectF((size.width() - side) / 2, (size.height() - side) / 2, side, side));
    }

private:
    std::shared_ptr<QSvgRenderer> m_renderer;
};

} // namespace

std::shared_ptr<const Drawing> Symbol::drawing() const
{
    const auto it = catalogue().constFind(m_name);
    if (it == catalogue().constEnd())
        return nullptr;
    // With the default colours and weight, "checkmark" gives "checkmark/#ffffffff/#ff000000/400".
    // The three strings go in together, which leaves %4 for the weight. Item size is left out
    // because one parsed symbol can be rendered at any size.
    const QString key = QStringLiteral("%1/%2/%3/%4").arg(m_name, m_color.name(QColor::HexArgb),
                                                         m_knockoutColor.name(QColor::HexArgb)).arg(m_weight);
    const QString width = QString::number(strokeWidthFor(m_weight));
    // Still a template: each use below fills in colour, opacity and width, in that order.
    const QString stroke = QStringLiteral(
        "fill=\"none\" stroke=%1 stroke-opacity=\"%2\" stroke-width=\"%3\" "
        "stroke-linecap=\"round\" stroke-linejoin=\"round\"");
    QString body = *it;
    // The braces are part of the search text, so "{S}" does not match inside "{S1}" and "{K}" does
    // not match inside "{KF}". The replacements can therefore run in any order.
    body.replace(QLatin1String("{S}"), stroke.arg(svgColor(m_color)).arg(m_color.alphaF()).arg(width));
    // Fixed-width strokes for details that must not thicken with the weight.
    body.replace(QLatin1String("{S3}"), stroke.arg(svgColor(m_color)).arg(m_color.alphaF()).arg(3.4));
    body.replace(QLatin1String("{S1}"), stroke.arg(svgColor(m_color)).arg(m_color.alphaF()).arg(1.5));
    body.replace(QLatin1String("{K}"), stroke.arg(svgColor(m_knockoutColor)).arg(m_knockoutColor.alphaF()).arg(width));
    body.replace(QLatin1String("{F}"), QStringLiteral("fill=%1 fill-opacity=\"%2\" stroke=\"none\"")
                                           .arg(svgColor(m_color)).arg(m_color.alphaF()));
    body.replace(QLatin1String("{KF}"), QStringLiteral("fill=%1 fill-opacity=\"%2\" stroke=\"none\"")
                                            .arg(svgColor(m_knockoutColor)).arg(m_knockoutColor.alphaF()));
    // The viewBox makes the catalogue's 24-unit coordinates independent of the rectangle that
    // paint() later renders into.
    const QString document = QStringLiteral(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" width=\"24\" height=\"24\">%1</svg>").arg(body);
    return std::make_shared<SymbolDrawing>(sharedRenderer(key, document));
}

void Symbol::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    Q_EMIT changed();
}

void Symbol::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    Q_EMIT changed();
}

void Symbol::setKnockoutColor(const QColor &color)
{
    if (color == m_knockoutColor)
        return;
    m_knockoutColor = color;
    Q_EMIT changed();
}

void Symbol::setWeight(int weight)
{
    // The weight is stored as given and limited only when a stroke width is worked out: 950 reads
    // back as 950 but draws like 900.
    if (weight == m_weight)
        return;
    m_weight = weight;
    Q_EMIT changed();
}

void Symbol::setPointSize(qreal size)
{
    if (qFuzzyCompare(size, m_pointSize))
        return;
    m_pointSize = size;
    // Changes the implicit size alone. Where QML sets an explicit width or height, that wins, and
    // the symbol scales to the item's real size.
    setImplicitSize(size, size);
    Q_EMIT changed();
}

} // namespace kestrelyn::ui
