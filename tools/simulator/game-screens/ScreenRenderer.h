#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>

#include <vector>

namespace gamescreens {

// A text label placed in reference pixels (2560x1440, origin top-left).
struct Label {
    QString text;
    double x = 0;
    double y = 0; // top of the text
    double pixelSize = 32;
    QColor color = QColor(236, 232, 220);
    bool bold = true;
};

// A filled rectangle in reference pixels, or in image pixels when `absolute`.
struct Panel {
    QRectF rect;
    QColor color;
    bool absolute = false;
};

// A game screen as the tests draw it: dark art, panels, labels.
struct Screen {
    int width = 2560;
    int height = 1440;
    std::vector<Panel> panels;
    std::vector<Label> labels;
    bool plain = false; // black, without the painted backdrop
};

// Needs a QGuiApplication (the offscreen platform will do) for fonts.
QImage renderScreen(const Screen& screen);
QByteArray encodePng(const QImage& image);

} // namespace gamescreens
