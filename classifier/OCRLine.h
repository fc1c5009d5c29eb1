#pragma once

#include <string>
#include <vector>

namespace scenewright {

// Rectangle normalised to 0...1 of an image, origin at the bottom-left (y grows upwards).
struct NormalizedRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    double maxY() const { return y + height; }

    bool operator==(const NormalizedRect&) const = default;
};

struct OCRLine {
    std::string text;
    std::string normalized;
    std::string compact;
    float confidence = 0;
    NormalizedRect boundingBox;

    bool operator==(const OCRLine&) const = default;
};

// One text line as the recogniser reports it, before ordering and normalisation.
struct TextObservation {
    std::string text;
    float confidence = 0;
    NormalizedRect boundingBox;
};

// Orders observations top to bottom (rows within 0.01 of height count as one row), then
// left to right, and turns them into lines, dropping those whose normalised text is empty
// or that are lower than `minimumHeight` of the image.
std::vector<OCRLine> linesFromObservations(std::vector<TextObservation> observations, double minimumHeight);

OCRLine makeLine(std::string text, float confidence, NormalizedRect box);

} // namespace scenewright
