#pragma once

#include "Image.h"
#include "OCRLine.h"

#include <memory>
#include <vector>

namespace scenewright {

// One text-recognition pass over an image: lines in reading order, boxes normalised to
// that image with the origin at the bottom-left. Failures are recognitionFailed errors.
class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;
    virtual std::vector<OCRLine> recognizeText(const RgbaImage& image) = 0;
};

// The top strip that holds the stage counter; every line lands in the 0.94-0.98 band.
std::vector<OCRLine> recognizeTopStageText(TextRecognizer& recognizer, const RgbaImage& image);

// The area above the board's middle that holds the units-over-capacity counter.
std::vector<OCRLine> recognizeBoardOccupancyText(TextRecognizer& recognizer, const RgbaImage& image);

// Tesseract LSTM with English and Russian; the engine loads on first use and then serves
// every pass of the run.
std::unique_ptr<TextRecognizer> makeTesseractRecognizer();

} // namespace scenewright
