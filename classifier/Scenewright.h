#pragma once

#include "Classification.h"
#include "Image.h"
#include "Json.h"
#include "OCRLine.h"
#include "TextRecognizer.h"

#include <functional>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace scenewright {

enum class ExitCode : int {
    success = 0,
    selfTestFailed = 1,
    usage = 64,
    classifierError = 65,
    otherError = 70,
};

using RecognizerFactory = std::function<std::unique_ptr<TextRecognizer>()>;

struct RunEnvironment {
    int standardInput = 0;
    bool debug = false; // SCENEWRIGHT_DEBUG=1
    // SCENEWRIGHT_OCR_DEADLINE, in seconds of processor time.
    std::chrono::duration<double> recognitionDeadline = defaultRecognitionDeadline;
    RecognizerFactory makeRecognizer = makeTesseractRecognizer;
};

struct RunResult {
    int exitCode = 0;
    std::string standardOutput;
    std::string standardError;
};

// One whole run: arguments after the program name in, what to print and the exit code out.
RunResult runScenewright(const std::vector<std::string>& arguments, const RunEnvironment& environment);

// What a run given these arguments prints and exits with when its recognition runs out
// of processor time (main's last resort, prepared before the run starts).
RunResult deadlineExceededResult(const std::vector<std::string>& arguments, std::chrono::duration<double> deadline);

// The whole image, then the top strip, then the board area, each in its own order.
std::vector<OCRLine> recognizeScreen(TextRecognizer& recognizer, const RgbaImage& image);

JsonValue normalModeResult(const RgbaImage& image, const std::vector<OCRLine>& lines);
JsonValue telemetryResult(const RgbaImage& image, const std::vector<OCRLine>& lines, bool diagnostics);
JsonValue telemetryErrorResult(const std::string& error, const std::string& dimensions);

// SCENEWRIGHT_DEBUG switches the line dump on with exactly "1".
bool debugRequested(const char* value);

// SCENEWRIGHT_OCR_DEADLINE: unset gives the default; otherwise a number of seconds above
// 0 and at most an hour, or nothing when the value is not one.
std::optional<std::chrono::duration<double>> recognitionDeadlineRequested(const char* value);

// The line-by-line dump SCENEWRIGHT_DEBUG asks for.
std::string debugListing(const std::vector<OCRLine>& lines);

bool classifierSelfTest();

} // namespace scenewright
