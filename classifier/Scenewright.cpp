/*
 * Runs the command line: picks a mode from the single argument, obtains an image, recognises its
 * text and reports the classification as JSON. runScenewright answers self-test, usage and help
 * itself and leaves the rest to classifyScreenshot, which calls readImage, recognizeScreen and one
 * of the two result builders. Failures travel up as exceptions and are turned into a RunResult in
 * one place, so the output form depends on the mode. deadlineExceededResult gives a timeout that
 * same form without running anything.
 */
#include "Scenewright.h"

#include "ClassifierError.h"
#include "EvidenceMatcher.h"
#include "PixelMeasures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace scenewright {

namespace {

// normal reads a file; the other two read standard input, and diagnostics also reports errors as
// JSON.
enum class Mode { normal, telemetry, diagnostics };

constexpr std::string_view errorPrefix = "scenewright: ";

} // namespace

// Joins the full-image pass with two further passes. Their lines are appended in pass order,
// neither sorted again nor checked for repeats, so the same text can occur twice and the list as a
// whole is not in reading order.
std::vector<OCRLine> recognizeScreen(TextRecognizer& recognizer, const RgbaImage& image)
{
    std::vector<OCRLine> lines = recognizer.recognizeText(image);
    for (auto* pass : {recognizeTopStageText, recognizeBoardOccupancyText}) {
        std::vector<OCRLine> more = pass(recognizer, image);
        lines.insert(lines.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    return lines;
}

bool debugRequested(const char* value)
{
    return value && std::string_view(value) == "1";
}

// A null value means the setting is absent and gives the default; an empty result means it was
// given but is unacceptable. Callers must keep the two apart.
std::optional<std::chrono::duration<double>> recognitionDeadlineRequested(const char* value)
{
    if (value == nullptr)
        return defaultRecognitionDeadline;
    // Plain decimal seconds only ("2", "0.5"): no signs, exponents, spaces or units.
    const std::string_view text(value);
    // The empty test has to come first, as front and back need at least one character. \"5.\",
    // \".5\" and \"1.2.3\" are all refused.
    if (text.empty() || text.size() > 16 || text.find_first_not_of("0123456789.") != std::string_view::npos ||
        text.front() == '.' || text.back() == '.' || std::count(text.begin(), text.end(), '.') > 1)
        return std::nullopt;
    const double seconds = std::strtod(value, nullptr);
    // Refuses zero, which the character check lets through as \"0\" or \"0.0\"; exactly 3600 is
    // still accepted.
    if (!(seconds > 0) || seconds > 3600)
        return std::nullopt;
    return std::chrono::duration<double>(seconds);
}

std::string debugListing(const std::vector<OCRLine>& lines)
{
    std::string out;
    for (const auto& line : lines) {
        char numbers[128];
        // Only the numbers go through the fixed buffer. The text is appended separately, so a long
        // line is not cut off.
        std::snprintf(numbers, sizeof numbers, "ocr confidence=%.3f x=%.3f y=%.3f text=", static_cast<double>(line.confidence),
                      line.boundingBox.minX(), line.boundingBox.minY());
        out += numbers;
        out += line.text;
        out += '\n';
    }
    return out;
}

// Reports the classification along with the raw measurements behind it. Values that could not be
// determined stay in the object as null, so its set of keys is the same for each image.
JsonValue normalModeResult(const RgbaImage& image, const std::vector<OCRLine>& lines)
{
    const Classification classification = classify(lines);
    const CyanMetrics cyan = combatCyanMetrics(image);
    const EvidenceMatcher matcher(lines);
    // The same flag decides whether card colours are read at all, so without REROLL in the text
    // shop_costs is an empty array.
    const bool shopOpen = matcher.has("REROLL");
    const auto board = boardOccupancy(lines);
    const auto phase = battlePhase(classification, lines, cyan.pixels, cyan.longestRun, image.width, image.height);

    JsonValue::Object result;
    result["board_capacity"] = board ? JsonValue(board->capacity) : JsonValue();
    result["board_units"] = board ? JsonValue(board->units) : JsonValue();
    result["combat_banner_visible"] = matcher.has("COMBAT");
    result["combat_cyan_longest_run"] = cyan.longestRun;
    result["combat_cyan_pixels"] = cyan.pixels;
    result["evidence"] = JsonValue::strings(classification.evidence);
    result["fight_button_visible"] = matcher.has("FIGHT");
    result["height"] = image.height;
    // JsonValue has no constructor for size_t, and an implicit conversion would be ambiguous.
    result["ocr_count"] = static_cast<std::int64_t>(lines.size());
    result["phase"] = JsonValue::optional(phase);
    result["reason"] = classification.reason;
    result["shop_costs"] = JsonValue::integers(shopCosts(image, shopOpen));
    result["shop_open"] = shopOpen;
    result["stage"] = JsonValue::optional(classification.stage);
    result["state"] = std::string(rawValue(classification.state));
    result["width"] = image.width;
    return result;
}

// Uses the same classification and cyan measurements as normalModeResult, so phase, stage and
// state agree between modes for the same image and lines.
JsonValue telemetryResult(const RgbaImage& image, const std::vector<OCRLine>& lines, bool diagnostics)
{
    const Classification classification = classify(lines);
    const CyanMetrics cyan = combatCyanMetrics(image);
    const auto phase = battlePhase(classification, lines, cyan.pixels, cyan.longestRun, image.width, image.height);

    JsonValue::Object result;
    result["phase"] = JsonValue::optional(phase);
    result["stage"] = JsonValue::optional(classification.stage);
    result["state"] = std::string(rawValue(classification.state));
    if (diagnostics) {
        // Reported beside the classification's own stage, so a reader can compare the two.
        const auto observed = observedStage(lines);
        result["battle_hud"] = EvidenceMatcher(lines).hasAny(battleHUDMarkers());
        result["diagnostics_version"] = 1;
        result["dimensions"] = dimensionKey(image.width, image.height);
        result["observed_stage"] = JsonValue::optional(observed);
        result["stage_read"] = observed.has_value();
    }
    return result;
}

JsonValue telemetryErrorResult(const std::string& error, const std::string& dimensions)
{
    return JsonValue::Object{{"diagnostics_version", 1}, {"dimensions", dimensions}, {"error", error}};
}

namespace {

RgbaImage readImage(Mode mode, const std::string& argument, const RunEnvironment& environment)
{
    if (mode == Mode::normal)
        return loadImage(argument);
    std::vector<std::uint8_t> bytes;
    try {
        bytes = readStandardInput(environment.standardInput);
    } catch (const std::system_error& e) {
        // Names the failing input in the message. It is not a ClassifierError, so runScenewright
        // reports it as otherError, or as helper_failed in diagnostics mode.
        throw std::runtime_error("standard input could not be read: " + e.code().message());
    }
    return decodeImage(bytes, true);
}

// The image is decoded before a recogniser is made, so unusable input fails without that cost.
RunResult classifyScreenshot(Mode mode, const std::string& argument, const RunEnvironment& environment)
{
    RunResult result;
    const RgbaImage image = readImage(mode, argument, environment);
    const std::unique_ptr<TextRecognizer> recognizer = environment.makeRecognizer();
    if (!recognizer)
        throw ClassifierError::recognitionFailed("no text recogniser is available");
    // Must be set before recognizeScreen, which starts the first pass at once.
    recognizer->setDeadline(environment.recognitionDeadline);
    const std::vector<OCRLine> lines = recognizeScreen(*recognizer, image);

    if (mode == Mode::normal) {
        // Debug lines go to standard error, so standard output stays pure JSON. The telemetry
        // modes ignore the flag.
        if (environment.debug)
            result.standardError = debugListing(lines);
        const auto text = normalModeResult(image, lines).serialized();
        if (!text)
            throw ClassifierError::recognitionFailed("could not encode JSON output");
        result.standardOutput = *text + "\n";
        return result;
    }
    const auto text = telemetryResult(image, lines, mode == Mode::diagnostics).serialized();
    if (!text)
        throw std::runtime_error("could not encode JSON output");
    // Unlike normal mode, no newline follows the JSON.
    result.standardOutput = *text;
    return result;
}

// Kinds without a name of their own, such as a missing signature or oversized input, are reported
// as invalid_image.
std::string diagnosticsErrorName(const ClassifierError& error)
{
    switch (error.kind()) {
    case ClassifierError::Kind::wrongDimensions: return "unsupported_dimensions";
    case ClassifierError::Kind::recognitionFailed: return "ocr_failed";
    default: return "invalid_image";
    }
}

// Leaves exitCode at its default, so a diagnostics caller learns of the failure from the JSON's
// error key.
RunResult diagnosticsError(const std::string& error, const std::string& dimensions)
{
    RunResult result;
    // Nothing at all is printed when even the error cannot be encoded.
    result.standardOutput = telemetryErrorResult(error, dimensions).serialized().value_or("");
    return result;
}

RunResult failure(ExitCode code, const std::string& message)
{
    RunResult result;
    result.exitCode = static_cast<int>(code);
    result.standardError = std::string(errorPrefix) + message + "\n";
    return result;
}

// Needs an exact match. Any other argument counts as a file path, including an empty one.
Mode modeOf(const std::string& argument)
{
    return argument == "--telemetry-diagnostics-stdin" ? Mode::diagnostics
        : argument == "--telemetry-stdin"              ? Mode::telemetry
                                                       : Mode::normal;
}

// Shared by caught errors and deadlineExceededResult. Diagnostics mode gets JSON on standard
// output, with dimensions set to \"other\" for an unsupported size and empty otherwise; the other
// modes get a message on standard error and an exit code.
RunResult classifierFailure(Mode mode, const ClassifierError& error)
{
    if (mode == Mode::diagnostics)
        return diagnosticsError(diagnosticsErrorName(error),
                                error.kind() == ClassifierError::Kind::wrongDimensions ? "other" : "");
    return failure(ExitCode::classifierError, error.description());
}

} // namespace

RunResult runScenewright(const std::vector<std::string>& arguments, const RunEnvironment& environment)
{
    // Handled before modeOf, which would otherwise take the option for a file name.
    if (arguments.size() == 1 && arguments[0] == "--self-test") {
        RunResult result;
        if (classifierSelfTest()) {
            result.standardOutput = "scenewright self-test: OK\n";
        } else {
            result.exitCode = static_cast<int>(ExitCode::selfTestFailed);
            result.standardError = "scenewright: self-test failed\n";
        }
        return result;
    }
    if (arguments.size() != 1) {
        RunResult result;
        result.exitCode = static_cast<int>(ExitCode::usage);
        result.standardError = std::string(usageText);
        return result;
    }
    const std::string& argument = arguments[0];
    // Prints the same text as a usage error but leaves the exit code at its default.
    if (argument == "-h" || argument == "--help") {
        RunResult result;
        result.standardError = std::string(usageText);
        return result;
    }
    const Mode mode = modeOf(argument);
    try {
        return classifyScreenshot(mode, argument, environment);
    } catch (const ClassifierError& error) {
        // Comes before the general handler because the error's kind is needed to choose the
        // diagnostics name.
        return classifierFailure(mode, error);
    } catch (const std::exception& error) {
        if (mode == Mode::diagnostics)
            return diagnosticsError("helper_failed", "");
        return failure(ExitCode::otherError, error.what());
    }
}

// Without arguments the mode falls back to normal, since front must not be called on an empty
// vector.
RunResult deadlineExceededResult(const std::vector<std::string>& arguments, std::chrono::duration<double> deadline)
{
    return classifierFailure(modeOf(arguments.empty() ? std::string() : arguments.front()),
                             deadlineExceededError(deadline));
}

} // namespace scenewright
