#include "OCRLine.h"

#include "TextNormalization.h"

#include <cmath>

namespace scenewright {

namespace {

// True when `a` belongs before `b`: higher rows first, then left to right within a row.
bool readsBefore(const TextObservation& a, const TextObservation& b)
{
    const double ay = a.boundingBox.midY();
    const double by = b.boundingBox.midY();
    if (std::abs(ay - by) > 0.01)
        return ay > by;
    return a.boundingBox.minX() < b.boundingBox.minX();
}

} // namespace

OCRLine makeLine(std::string text, float confidence, NormalizedRect box)
{
    OCRLine line;
    line.normalized = normalizedText(text);
    line.compact = compactText(line.normalized);
    line.text = std::move(text);
    line.confidence = confidence;
    line.boundingBox = box;
    return line;
}

std::vector<OCRLine> linesFromObservations(std::vector<TextObservation> observations, double minimumHeight)
{
    // Insertion sort: stable, and well defined although the row tolerance makes the
    // order non-transitive (a library sort may misbehave with such a comparison).
    for (std::size_t i = 1; i < observations.size(); ++i) {
        for (std::size_t j = i; j > 0 && readsBefore(observations[j], observations[j - 1]); --j)
            std::swap(observations[j], observations[j - 1]);
    }
    std::vector<OCRLine> lines;
    lines.reserve(observations.size());
    for (auto& observation : observations) {
        if (observation.boundingBox.height < minimumHeight)
            continue;
        OCRLine line = makeLine(std::move(observation.text), observation.confidence, observation.boundingBox);
        if (line.normalized.empty())
            continue;
        lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace scenewright
