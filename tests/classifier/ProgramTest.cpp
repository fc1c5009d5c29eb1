// The scenewright executable as its callers see it: arguments, standard input, outputs and
// exit codes, with the real Tesseract engine on screenshots drawn at test time.
#include "PngBytes.h"
#include "ProcessRun.h"
#include "Screens.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include <unistd.h>

using namespace scenewright::testing;
using namespace gamescreens;

namespace {

// The build has to define this macro as a string; it becomes the first argument of the runs below.
const std::string program = SCENEWRIGHT_EXECUTABLE;
// Compared byte for byte, final newline included, so a change of wording in the program must be
// repeated here.
const std::string usage = "usage: scenewright <supported-16x9.png> | --self-test\n";
// Only the start of the message: tests append the size found and a newline, as in "1x1\n".
const std::string sizeList = "supported 16:9 dimensions are 2560x1440, 2880x1620, 3200x1800, 3840x2160; got ";

// The folder is made on the first call and the same path is returned afterwards. The process id in
// its name keeps test runs going on at the same time apart, and main removes the folder at the
// end.
std::filesystem::path fixtures()
{
    static const std::filesystem::path folder = [] {
        auto f = std::filesystem::temp_directory_path() / ("scenewright-program-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(f);
        return f;
    }();
    return folder;
}

// Names are shared by the whole program. Two tests write plain.png, which is harmless only because
// both build it from the same specification; give different content a different name.
std::string fixture(const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    const auto path = fixtures() / name;
    writeFile(path.string(), bytes);
    return path.string();
}

// Converts each char to an unsigned byte modulo 256, so values above 127 survive where char is
// signed: the first byte of a PNG, 0x89, is then -119 as a char and becomes 137 again.
std::vector<std::uint8_t> bytesOf(const QByteArray& data)
{
    return std::vector<std::uint8_t>(data.begin(), data.end());
}

// The encodePng chosen here is an overload for the rendered screen that yields a QByteArray, hence
// bytesOf. The one in PngBytes.h takes a PngSpec and already returns a vector.
std::string screenFile(const std::string& name, const Screen& screen)
{
    return fixture(name, bytesOf(encodePng(renderScreen(screen))));
}

// Keeps the default pixel and row key, so the picture is one flat colour without text and just one
// row has to be computed, whatever the size.
PngSpec sized(int width, int height)
{
    PngSpec imageShape;
    imageShape.width = width;
    imageShape.height = height;
    return imageShape;
}

// The numeric values appear in failure messages of the bad-input test: 0 is normal, 1 telemetry
// and 2 diagnostics.
enum class Mode { normal, telemetry, diagnostics };

// Runs scenewright on `input`: as its argument in normal mode, as its standard input otherwise.
ProcessOutcome classify(Mode mode, const std::string& input, const std::map<std::string, std::string>& environment = {})
{
    switch (mode) {
    case Mode::normal: return runProcess({program, input}, "/dev/null", environment);
    case Mode::telemetry: return runProcess({program, "--telemetry-stdin"}, input, environment);
    case Mode::diagnostics: return runProcess({program, "--telemetry-diagnostics-stdin"}, input, environment);
    }
    // Reached only for a value outside the enumeration. The default outcome has exit code -1,
    // which no test expects, so it cannot pass for a real run.
    return {};
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. If parsing fails
// the caller gets an empty object and its field checks go on to report missing values.
QJsonObject json(const std::string& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return document.object();
}

// Builds the exact text diagnostics mode prints on failure, with no newline at the end. For
// example, "ocr_failed" alone gives
// {"diagnostics_version":1,"dimensions":"","error":"ocr_failed"}.
std::string diagnosticsError(const char* error, const char* dimensions = "")
{
    return std::string(R"({"diagnostics_version":1,"dimensions":")") + dimensions + R"(","error":")" + error + "\"}";
}

} // namespace

// Help and misuse print the same text to standard error, so the exit code alone tells them apart:
// 0 against 64. A mode flag followed by an extra argument counts as misuse.
TEST(CommandLine, UsageAndSelfTest)
{
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string standardOutput;
        std::string standardError;
    } cases[] = {
        {{}, 64, "", usage},
        {{"a.png", "b.png"}, 64, "", usage},
        {{"--telemetry-stdin", "x.png"}, 64, "", usage},
        {{"--self-test", "x"}, 64, "", usage},
        {{"--help"}, 0, "", usage},
        {{"-h"}, 0, "", usage},
        {{"--self-test"}, 0, "scenewright self-test: OK\n", ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const ProcessOutcome outcome = runProcess(argv, "/dev/null");
        // The run without arguments has no first element to show, so it needs a label of its own.
        const std::string shown = c.arguments.empty() ? "(none)" : c.arguments.front();
        EXPECT_EQ(outcome.exitCode, c.exitCode) << shown;
        EXPECT_EQ(outcome.standardOutput, c.standardOutput) << shown;
        EXPECT_EQ(outcome.standardError, c.standardError) << shown;
    }
}

// Normal and telemetry modes report bad input through the exit code and standard error.
// Diagnostics mode always exits with 0 here, keeps standard error empty and names the problem in
// its JSON, so its callers must read the output rather than the exit code.
TEST(CommandLine, BadInputInEveryMode)
{
    const std::string missing = (fixtures() / "missing.png").string();
    const std::string folder = (fixtures() / "folder.png").string();
    // A directory with a .png name exists and can be opened, but reading it fails. That separates
    // "not readable" from "does not exist", and on standard input it gives the read error with
    // code 70.
    std::filesystem::create_directories(folder);
    QImage photo(2560, 1440, QImage::Format_RGB32);
    photo.fill(QColor(20, 24, 40));
    QByteArray jpegBytes;
    QBuffer jpegBuffer(&jpegBytes);
    jpegBuffer.open(QIODevice::WriteOnly);
    // Stops the test if Qt cannot write JPEG; otherwise an empty file would take the place of the
    // JPEG and the case would prove something else.
    ASSERT_TRUE(photo.save(&jpegBuffer, "JPG"));
    // JPEG data under a .png name shows that the content decides, not the extension.
    const std::string jpeg = fixture("photo.png", bytesOf(jpegBytes));
    const std::vector<std::uint8_t> whole = encodePng(sized(2560, 1440));
    // The front half still holds the signature and the header, so the input is recognised as PNG
    // with a supported size and fails only while decoding.
    const std::string truncated = fixture("truncated.png", std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)));
    const std::string tiny = fixture("tiny.png", encodePng(sized(1, 1)));
    const std::string zeros = (fixtures() / "zeros.png").string();
    // The empty file has to exist first, because resize_file does not create one. It then grows to
    // 40 * 2^20 = 41943040 bytes.
    fixture("zeros.png", {});
    std::filesystem::resize_file(zeros, 40u << 20); // sparse: reads as zeros
    // Must be refused from the header alone: at three bytes a pixel the declared image would need
    // 30,000,000,000 bytes. The size message, rather than the decoding one, shows that dimensions
    // are checked before the pixel data.
    const std::string huge = fixture("huge.png", pngWithDeclaredSize(100000, 100000));
    // Full HD is refused in normal mode, while diagnostics mode accepts it, as the last
    // recognition test shows.
    const std::string fullHD = fixture("full-hd.png", encodePng(sized(1920, 1080)));
    const std::string hd = fixture("hd.png", encodePng(sized(1280, 720)));

    const std::string notPNG = "scenewright: input is not a PNG file\n";
    const std::string undecodable = "scenewright: PNG cannot be decoded\n";
    struct Case {
        const char* name;
        Mode mode;
        // A path in every mode; classify decides whether it is passed as the argument or opened as
        // standard input.
        std::string input;
        int exitCode;
        std::string standardOutput;
        std::string standardError;
    } cases[] = {
        {"missing file", Mode::normal, missing, 65, "", "scenewright: file does not exist: " + missing + "\n"},
        {"folder", Mode::normal, folder, 65, "", "scenewright: file is not readable: " + folder + "\n"},
        {"no input", Mode::telemetry, "/dev/null", 65, "", notPNG},
        {"no input", Mode::diagnostics, "/dev/null", 0, diagnosticsError("invalid_image"), ""},
        {"unreadable input", Mode::telemetry, folder, 70, "", "scenewright: standard input could not be read: Is a directory\n"},
        {"unreadable input", Mode::diagnostics, folder, 0, diagnosticsError("helper_failed"), ""},
        {"jpeg", Mode::normal, jpeg, 65, "", notPNG},
        {"jpeg", Mode::telemetry, jpeg, 65, "", notPNG},
        {"jpeg", Mode::diagnostics, jpeg, 0, diagnosticsError("invalid_image"), ""},
        {"truncated", Mode::normal, truncated, 65, "", undecodable},
        {"truncated", Mode::telemetry, truncated, 65, "", undecodable},
        {"truncated", Mode::diagnostics, truncated, 0, diagnosticsError("invalid_image"), ""},
        {"1x1", Mode::normal, tiny, 65, "", "scenewright: " + sizeList + "1x1\n"},
        {"1x1", Mode::telemetry, tiny, 65, "", "scenewright: " + sizeList + "1x1\n"},
        {"1x1", Mode::diagnostics, tiny, 0, diagnosticsError("unsupported_dimensions", "other"), ""},
        {"40 MiB file", Mode::normal, zeros, 65, "", notPNG},
        {"huge header", Mode::normal, huge, 65, "", "scenewright: " + sizeList + "100000x100000\n"},
        {"huge header", Mode::telemetry, huge, 65, "", "scenewright: " + sizeList + "100000x100000\n"},
        {"huge header", Mode::diagnostics, huge, 0, diagnosticsError("unsupported_dimensions", "other"), ""},
        {"1920x1080 file", Mode::normal, fullHD, 65, "", "scenewright: " + sizeList + "1920x1080\n"},
        {"1280x720", Mode::normal, hd, 65, "", "scenewright: " + sizeList + "1280x720\n"},
        {"1280x720", Mode::telemetry, hd, 65, "", "scenewright: " + sizeList + "1280x720\n"},
        {"1280x720", Mode::diagnostics, hd, 0, diagnosticsError("unsupported_dimensions", "other"), ""},
    };
    for (const auto& c : cases) {
        const ProcessOutcome outcome = classify(c.mode, c.input);
        // Case names repeat across modes, so the mode number is needed to identify a failing row.
        const std::string shown = std::string(c.name) + " in mode " + std::to_string(static_cast<int>(c.mode));
        // A run that was killed or crashed also has a wrong exit code; checking the deadline and
        // the signal first makes the report say why.
        EXPECT_FALSE(outcome.timedOut) << shown;
        EXPECT_EQ(outcome.signal, 0) << shown;
        EXPECT_EQ(outcome.exitCode, c.exitCode) << shown;
        EXPECT_EQ(outcome.standardOutput, c.standardOutput) << shown;
        EXPECT_EQ(outcome.standardError, c.standardError) << shown;
    }
}

// Here the input has no file size to ask for. Telemetry mode reports these zeros as undecodable,
// while the file of the same length in the test above is reported as not a PNG, so the two
// messages must not be merged.
TEST(CommandLine, FortyMegabytesOfZerosThroughAPipe)
{
    // Both tuples must have the same type for the braced list to work as a loop range, which is
    // why the empty and literal texts are wrapped in std::string.
    for (const auto& [flag, out, err, code] :
         {std::tuple{"--telemetry-stdin", std::string(), std::string("scenewright: PNG cannot be decoded\n"), 65},
          std::tuple{"--telemetry-diagnostics-stdin", diagnosticsError("invalid_image"), std::string(), 0}}) {
        // The program and flag arrive as $0 and $1, so quoting keeps a path with spaces whole. A
        // pipeline returns the status of its last command, so the exit code is the program's own
        // even if head is cut short by a closed pipe.
        const ProcessOutcome outcome =
            runProcess({"/bin/sh", "-c", "head -c 41943040 /dev/zero | exec \"$0\" \"$1\"", program, flag}, "/dev/null");
        EXPECT_FALSE(outcome.timedOut) << flag;
        EXPECT_EQ(outcome.exitCode, code) << flag;
        EXPECT_EQ(outcome.standardOutput, out) << flag;
        EXPECT_EQ(outcome.standardError, err) << flag;
    }
}

TEST(CommandLine, MissingRecognitionModelsInEveryMode)
{
    // A valid picture of a supported size gets the run past the input checks, so that recognition
    // is the step that fails.
    const std::string path = fixture("plain.png", encodePng(sized(2560, 1440)));
    // No test creates this folder, so the engine finds no models there, whatever is installed on
    // the machine.
    const std::map<std::string, std::string> noModels{{"TESSDATA_PREFIX", (fixtures() / "no-models").string()}};
    const std::string message =
        "scenewright: Vision text recognition failed: the English and Russian text recognition models could not be loaded\n";
    for (const Mode mode : {Mode::normal, Mode::telemetry}) {
        const ProcessOutcome outcome = classify(mode, path, noModels);
        EXPECT_EQ(outcome.exitCode, 65);
        EXPECT_EQ(outcome.standardOutput, "");
        EXPECT_EQ(outcome.standardError, message);
    }
    const ProcessOutcome diagnostics = classify(Mode::diagnostics, path, noModels);
    EXPECT_EQ(diagnostics.exitCode, 0);
    EXPECT_EQ(diagnostics.standardOutput, diagnosticsError("ocr_failed"));
    EXPECT_EQ(diagnostics.standardError, "");
}

// A page of noise keeps the recogniser busy for about a minute of processor time. The
// run gives up at its deadline with the recognition failure and prints no result; with a
// one-second deadline it usually ends inside the engine's page analysis, which the
// progress monitor never reaches, so the processor-time limit behind it answers.
TEST(CommandLine, ANoisePageEndsAtTheRecognitionDeadlineWithoutAResult)
{
    PngSpec noise = sized(3840, 2160);
    // A hash of the coordinates gives the same noise on every run. The casts to unsigned come
    // before the multiplications because unsigned overflow wraps, whereas signed overflow would be
    // undefined. The three colours are the lowest three bytes of h; at x = 0, y = 0 the hash stays
    // 0 and the pixel is black.
    noise.pixel = [](int x, int y) {
        std::uint32_t h = static_cast<std::uint32_t>(x) * 0x9e3779b1u ^ static_cast<std::uint32_t>(y) * 0x85ebca77u;
        h = (h ^ (h >> 15)) * 0x2c1b3c6du;
        h ^= h >> 12;
        return Rgba{static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h >> 16), 255};
    };
    // Gives each row its own key. With the default key the first row would be repeated down the
    // page, leaving vertical stripes instead of noise.
    noise.rowKey = [](int y) { return y; };
    const std::string path = fixture("noise-3840.png", encodePng(noise));
    // Kept as text because the message repeats the value as it was given; "2.5" also shows that
    // fractions are accepted.
    for (const char* seconds : {"1", "2.5"}) {
        const ProcessOutcome outcome = classify(Mode::normal, path, {{"SCENEWRIGHT_OCR_DEADLINE", seconds}});
        EXPECT_FALSE(outcome.timedOut) << seconds;
        EXPECT_EQ(outcome.exitCode, 65) << seconds;
        EXPECT_EQ(outcome.standardOutput, "") << seconds;
        EXPECT_EQ(outcome.standardError, "scenewright: Vision text recognition failed: text recognition did not finish "
                                         "within " + std::string(seconds) + " s of processor time\n");
    }
    const ProcessOutcome diagnostics = classify(Mode::diagnostics, path, {{"SCENEWRIGHT_OCR_DEADLINE", "1"}});
    EXPECT_EQ(diagnostics.exitCode, 0);
    EXPECT_EQ(diagnostics.standardOutput, diagnosticsError("ocr_failed"));
    EXPECT_EQ(diagnostics.standardError, "");
}

TEST(CommandLine, AnUnreadableDeadlineIsAUsageError)
{
    const std::string path = fixture("plain.png", encodePng(sized(2560, 1440)));
    // A variable that is set but empty is an error, not a request for the default. "1e3" would be
    // 1000, within the limit, but is refused for its notation, as " 2" is for its leading space;
    // 3601 is just past the maximum.
    for (const char* value : {"", "0", "-1", "abc", "1e3", "3601", " 2"}) {
        const ProcessOutcome outcome = classify(Mode::normal, path, {{"SCENEWRIGHT_OCR_DEADLINE", value}});
        EXPECT_EQ(outcome.exitCode, 64) << value;
        EXPECT_EQ(outcome.standardOutput, "") << value;
        EXPECT_EQ(outcome.standardError,
                  "scenewright: SCENEWRIGHT_OCR_DEADLINE must be a number of seconds above 0, at most 3600\n")
            << value;
    }
}

// A handful of screenshots through the real recogniser.

TEST(Recognition, EnglishLobbyWithDebugListing)
{
    const std::string path = screenFile("english-lobby.png", englishLobby());
    const ProcessOutcome outcome = classify(Mode::normal, path, {{"SCENEWRIGHT_DEBUG", "1"}});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.standardError;
    // Has to stop the test, since back() on an empty string is undefined.
    ASSERT_FALSE(outcome.standardOutput.empty());
    EXPECT_EQ(outcome.standardOutput.back(), '\n');
    const QJsonObject result = json(outcome.standardOutput);
    EXPECT_EQ(result["state"].toString(), "lobby");
    EXPECT_EQ(result["reason"].toString(), "home_navigation");
    EXPECT_EQ(result["width"].toInt(), 2560);
    // isNull is false for a missing key, so this also requires the program to write the field out
    // with a null value.
    EXPECT_TRUE(result["stage"].isNull());
    EXPECT_TRUE(result["phase"].isNull());

    // One debug line per recognised line, in the documented form.
    const std::regex debugLine(R"(ocr confidence=[01]\.\d{3} x=-?\d\.\d{3} y=-?\d\.\d{3} text=.*)");
    std::istringstream err(outcome.standardError);
    std::string text;
    int count = 0;
    bool sawPlay = false;
    while (std::getline(err, text)) {
        EXPECT_TRUE(std::regex_match(text, debugLine)) << text;
        // Matching the end of the line demands that PLAY be the whole recognised text, not the
        // last word of a longer one.
        sawPlay = sawPlay || text.ends_with("text=PLAY");
        ++count;
    }
    // Ties the listing to the result: a recognised line that was skipped, or split over two debug
    // lines, would make the counts differ.
    EXPECT_EQ(count, result["ocr_count"].toInt());
    EXPECT_TRUE(sawPlay) << outcome.standardError;
}

TEST(Recognition, RussianLobbyInTelemetryMode)
{
    const std::string path = screenFile("russian-lobby.png", russianLobby());
    const ProcessOutcome outcome = classify(Mode::telemetry, path);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.standardError;
    // Unlike normal mode, telemetry prints just these three keys and no final newline, so the
    // whole output is compared as text.
    EXPECT_EQ(outcome.standardOutput, R"({"phase":null,"stage":null,"state":"lobby"})");
    EXPECT_EQ(outcome.standardError, "");
}

TEST(Recognition, RussianPatchPromptAt3840)
{
    const std::string path = screenFile("russian-patch.png", russianPatchAvailable());
    const ProcessOutcome outcome = classify(Mode::normal, path);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.standardError;
    const QJsonObject result = json(outcome.standardOutput);
    EXPECT_EQ(result["state"].toString(), "patch_available");
    EXPECT_EQ(result["reason"].toString(), "patch_download_confirmation");
    EXPECT_EQ(result["height"].toInt(), 2160);
    // Only the presence of the two phrases is required here; further evidence or another order is
    // allowed.
    const QJsonArray evidence = result["evidence"].toArray();
    EXPECT_TRUE(evidence.contains(QStringLiteral("ДОСТУПНО ОБНОВЛЕНИЕ"))) << outcome.standardOutput;
    EXPECT_TRUE(evidence.contains(QStringLiteral("СКАЧАТЬ"))) << outcome.standardOutput;
}

TEST(Recognition, MatchFoundAt3840)
{
    const std::string path = screenFile("match-found.png", englishMatchFound());
    const ProcessOutcome outcome = classify(Mode::normal, path);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.standardError;
    const QJsonObject result = json(outcome.standardOutput);
    EXPECT_EQ(result["state"].toString(), "match_found");
    // Compares the whole array, so an additional entry or a different order fails.
    EXPECT_EQ(result["evidence"].toArray(), (QJsonArray{"MATCH FOUND", "ACCEPT"}));
}

TEST(Recognition, PlanningRoundWithShopAndBoard)
{
    const std::string path = screenFile("battle-planning.png", englishBattlePlanning());
    const ProcessOutcome outcome = classify(Mode::normal, path);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.standardError;
    const QJsonObject result = json(outcome.standardOutput);
    EXPECT_EQ(result["state"].toString(), "battle");
    EXPECT_EQ(result["stage"].toString(), "4-6");
    EXPECT_EQ(result["phase"].toString(), "planning");
    EXPECT_EQ(result["board_units"].toInt(), 3);
    EXPECT_EQ(result["board_capacity"].toInt(), 4);
    EXPECT_TRUE(result["shop_open"].toBool());
    EXPECT_EQ(result["shop_costs"].toArray(), (QJsonArray{1, 2, 3, 4}));
    // Zero is expected because the round is in planning, not combat.
    EXPECT_EQ(result["combat_cyan_pixels"].toInt(), 0);
}

TEST(Recognition, RussianCombatRoundAt3840InDiagnosticsMode)
{
    const std::string path = screenFile("battle-combat.png", russianBattleCombat());
    const ProcessOutcome outcome = classify(Mode::diagnostics, path);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.standardError;
    // A successful diagnostics result has no error key and gives the real dimensions. The keys
    // come in alphabetical order, which an exact text comparison depends on.
    EXPECT_EQ(outcome.standardOutput,
              R"({"battle_hud":true,"diagnostics_version":1,"dimensions":"3840x2160","observed_stage":"3-2",)"
              R"("phase":"combat","stage":"3-2","stage_read":true,"state":"battle"})");
}

TEST(Recognition, FullHDIsAcceptedInDiagnosticsMode)
{
    const std::string path = screenFile("lobby-1080.png", englishLobby(1920, 1080));
    const ProcessOutcome outcome = classify(Mode::diagnostics, path);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.standardError;
    // Outside a battle the stage fields are written as null and the two flags as false; they are
    // not left out.
    EXPECT_EQ(outcome.standardOutput,
              R"({"battle_hud":false,"diagnostics_version":1,"dimensions":"1920x1080","observed_stage":null,)"
              R"("phase":null,"stage":null,"stage_read":false,"state":"lobby"})");
}

int main(int argc, char** argv)
{
    // Fonts need a GUI application; nothing is shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Must be built after the platform variable is set, as Qt reads it during construction, and
    // before the tests that draw screens.
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Held back so that the cleanup can run before the process ends with the test result.
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    // The error_code overload does not throw on a file system error, so a failed cleanup cannot
    // change the outcome of the tests.
    std::filesystem::remove_all(fixtures(), ignored);
    return result;
}
