#pragma once

#include "ClassifierError.h"
#include "Image.h"
#include "OCRLine.h"

#include <chrono>
#include <memory>
#include <vector>

namespace scenewright {

// One text-recognition pass over an image: lines in reading order, boxes normalised to
// that image with the origin at the bottom-left. Failures are recognitionFailed errors.
class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;
    virtual std::vector<OCRLine> recognizeText(const RgbaImage& image) = 0;
    // Bounds the run's processor time, counted from the program's start: a pass still
    // working when it runs out ends with deadlineExceededError. Recognisers that cannot
    // be interrupted ignore it.
    virtual void setDeadline(std::chrono::duration<double> processorTime) { (void)processorTime; }
};

// How much processor time a run's recognition may take unless told otherwise: ample for
// any real screenshot (about a second at 3840x2160), short enough that a pathological
// image (pure noise can take a minute) ends promptly.
inline constexpr std::chrono::duration<double> defaultRecognitionDeadline{8.0};

// The recognitionFailed error of a run that ran out of processor time.
ClassifierError deadlineExceededError(std::chrono::duration<double> processorTime);

// The top strip that holds the stage counter; every line lands in the 0.94-0.98 band.
std::vector<OCRLine> recognizeTopStageText(TextRecognizer& recognizer, const RgbaImage& image);

// The area above the board's middle that holds the units-over-capacity counter.
std::vector<OCRLine> recognizeBoardOccupancyText(TextRecognizer& recognizer, const RgbaImage& image);

// Tesseract LSTM with English and Russian; the engine loads on first use and then serves
// every pass of the run.
std::unique_ptr<TextRecognizer> makeTesseractRecognizer();

} // namespace scenewright
