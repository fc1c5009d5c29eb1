// Whole runs in-process with a scripted recogniser: outputs of every mode from known lines.
#include "ClassifierError.h"
#include "PngBytes.h"
#include "Scenewright.h"
#include "SyntheticLines.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

using namespace scenewright;
using namespace scenewright::testing;

namespace {

// Answers the three passes of a run with prepared lines (boxes relative to the image it
// is given, like a real recogniser) and remembers the images it was shown.
class ScriptedRecognizer : public TextRecognizer {
public:
    // Boxes in whole are fractions of the full image, those in top and board of the cut-out piece,
    // so the code under test has to map the last two back. An empty vector stands for a pass that
    // read nothing.
    struct Script {
        std::vector<OCRLine> whole, top, board;
        std::function<void()> failure; // thrown from the first pass when set
    };
    ScriptedRecognizer(Script script, std::vector<std::pair<int, int>>* seen) : script_(std::move(script)), seen_(seen) {}

    // Notes the image size before anything can throw, so even a failing pass leaves an entry and
    // an empty seen_ means that no pass started.
    std::vector<OCRLine> recognizeText(const RgbaImage& image) override
    {
        if (seen_)
            seen_->push_back({image.width, image.height});
        if (script_.failure)
            script_.failure();
        // The answer depends only on call order: whole image, top strip, board. The counter lasts
        // as long as the object, so one recogniser serves one run.
        switch (call_++) {
        case 0: return script_.whole;
        case 1: return script_.top;
        case 2: return script_.board;
        default: throw std::logic_error("a fourth recognition pass");
        }
    }

private:
    Script script_;
    std::vector<std::pair<int, int>>* seen_;
    int call_ = 0;
};

// Gives each test a scratch folder and an in-process run on a drawn PNG. gtest builds a new
// fixture for each test, so seen_ gathers sizes across the runs of one test but not between tests.
class ScenewrightRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run side by side out of each other's folder,
        // which TearDown deletes whole.
        folder_ = std::filesystem::temp_directory_path() / ("scenewright-run-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // A dark screenshot, optionally with a cyan bar and dark shop-card patches.
    std::string screenshot(int width, int height, bool cyanBar = false, bool shopPatches = false)
    {
        PngSpec imageShape;
        imageShape.width = width;
        imageShape.height = height;
        const double sx = width / 2560.0;
        imageShape.pixel = [=](int x, int y) {
            // At width 2560 the bar covers x 700 to 999 on rows 0 to 9: a run of 300 pixels and
            // 3000 in total, the two cyan figures NormalModeBattleObject expects.
            if (cyanBar && y < 10 && x >= 700 * sx && x < 1000 * sx)
                return Rgba{30, 200, 210, 255};
            if (shopPatches && y >= 300 && y < 360)
                return Rgba{110, 40, 120, 255};
            return Rgba{160, 160, 170, 255};
        };
        // Rows with equal keys have identical pixels. The limits here must match those in pixel,
        // or rows that differ would share a key.
        imageShape.rowKey = [](int y) { return y < 10 ? 0 : (y >= 300 && y < 360) ? 1 : 2; };
        const auto path = folder_ / (std::to_string(width) + "x" + std::to_string(height) + (cyanBar ? "-cyan" : "") +
                                     (shopPatches ? "-shop" : "") + ".png");
        writeFile(path.string(), encodePng(imageShape));
        return path.string();
    }

    // Normal mode names the image in arguments; the stdin modes get it through standardInput,
    // whose default of /dev/null reads as empty.
    RunResult run(const std::vector<std::string>& arguments, ScriptedRecognizer::Script script, bool debug = false,
                  const std::string& standardInput = "/dev/null")
    {
        RunEnvironment environment;
        environment.debug = debug;
        // Each call copies the script into a fresh recogniser, so the pass counter starts at zero
        // and one script can serve several runs.
        environment.makeRecognizer = [this, script] { return std::make_unique<ScriptedRecognizer>(script, &seen_); };
        const int fd = ::open(standardInput.c_str(), O_RDONLY);
        environment.standardInput = fd;
        RunResult result = runScenewright(arguments, environment);
        ::close(fd);
        return result;
    }

    std::filesystem::path folder_;
    std::vector<std::pair<int, int>> seen_;
};

// Boxes are fractions with y growing upwards, so the buttons at 0.04 sit near the bottom edge.
// These lines give a battle at stage 4-6; the picture's cyan bar then decides between combat and
// planning.
ScriptedRecognizer::Script battleScript()
{
    ScriptedRecognizer::Script script;
    script.whole = {line("BUY XP", 0.03, 0.04, 0.08, 0.03), line("REROLL", 0.14, 0.04, 0.08, 0.03),
                    line("ALL/ONE \"TEAM\"", 0.4, 0.3, 0.1, 0.03)};
    // The top strip's line comes back relative to the strip; its mapped box lands in the top band.
    script.top = {line("4-6", 0.45, 0.1, 0.1, 0.8)};
    script.board = {line("3/4", 0.45, 0.4, 0.1, 0.2)};
    return script;
}

} // namespace

// The count of 5 is three lines from the whole image plus one from each cut. The stdin tests use
// the same script on a picture without the bar and expect planning instead of combat.
TEST_F(ScenewrightRun, NormalModeBattleObject)
{
    const RunResult result = run({screenshot(2560, 1440, true, true)}, battleScript());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(result.standardOutput,
              R"({"board_capacity":4,"board_units":3,"combat_banner_visible":false,"combat_cyan_longest_run":300,)"
              R"("combat_cyan_pixels":3000,"evidence":["4-6","BUY XP"],"fight_button_visible":false,"height":1440,)"
              R"("ocr_count":5,"phase":"combat","reason":"top_stage_and_battle_hud","shop_costs":[4,4,4,4],)"
              R"("shop_open":true,"stage":"4-6","state":"battle","width":2560})"
              "\n");
}

// Calls recognizeScreen directly at two image sizes. The strip's 95 rows at height 1440 scale to
// 142.5 at 2160, so the expected 143 pins the rounding; the board's 850 by 350 scales evenly to
// 1275 by 525.
TEST_F(ScenewrightRun, PassesCutTheStripAndTheBoardAndMapTheirBoxesBack)
{
    for (const auto& [w, h, stripH, boardW, boardH] :
         {std::tuple{2560, 1440, 95, 850, 350}, std::tuple{3840, 2160, 143, 1275, 525}}) {
        // Both sizes share one fixture, so the entries of the first must go before the second is
        // compared.
        seen_.clear();
        const RgbaImage image = loadImage(screenshot(w, h));
        ScriptedRecognizer recognizer(battleScript(), &seen_);
        const auto lines = recognizeScreen(recognizer, image);
        const std::vector<std::pair<int, int>> expected{{w, h}, {800 * w / 2560, stripH}, {boardW, boardH}};
        EXPECT_EQ(seen_, expected);
        // Stops on a wrong count, since the indexes below need five lines: 0 to 2 from the whole
        // image, 3 from the strip, 4 from the board.
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[0].text, "BUY XP");
        const double sx = w / 2560.0;
        const NormalizedRect top = lines[3].boundingBox;
        EXPECT_DOUBLE_EQ(top.x, 630 * sx / w + 0.45 * 800 * sx / w);
        // The strip's own y of 0.1 and height of 0.8 do not carry over: the mapped line gets 0.94
        // and 0.04 at both sizes.
        EXPECT_DOUBLE_EQ(top.y, 0.94);
        EXPECT_DOUBLE_EQ(top.width, 0.1 * 800 * sx / w);
        EXPECT_DOUBLE_EQ(top.height, 0.04);
        const NormalizedRect board = lines[4].boundingBox;
        EXPECT_DOUBLE_EQ(board.x, 850 * sx / w + 0.45 * boardW / w);
        // The cut starts 250 reference rows from the top but boxes count from the bottom, hence 1
        // minus its lower edge. At height 1440 this is 1 - 600/1440 + 140/1440 = 980/1440, about
        // 0.681.
        EXPECT_DOUBLE_EQ(board.y, 1 - (250.0 * h / 1440 + boardH) / h + 0.4 * boardH / h);
        EXPECT_DOUBLE_EQ(board.width, 0.1 * boardW / w);
        EXPECT_DOUBLE_EQ(board.height, 0.2 * boardH / h);
    }
}

// Reading nothing is a valid outcome, not an error: the exit code stays 0, unread values are null
// and lists are empty.
TEST_F(ScenewrightRun, NoLinesIsUnknown)
{
    const RunResult result = run({screenshot(3840, 2160)}, {});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardOutput,
              R"({"board_capacity":null,"board_units":null,"combat_banner_visible":false,"combat_cyan_longest_run":0,)"
              R"("combat_cyan_pixels":0,"evidence":[],"fight_button_visible":false,"height":2160,"ocr_count":0,)"
              R"("phase":null,"reason":"insufficient_evidence","shop_costs":[],"shop_open":false,"stage":null,)"
              R"("state":"unknown","width":3840})"
              "\n");
}

TEST_F(ScenewrightRun, EvidenceStringsAreEscaped)
{
    ScriptedRecognizer::Script script;
    script.whole = {line("MATCH FOUND 1/2 \"now\"\\", 0.3, 0.6), line("ACCEPT\t", 0.3, 0.4)};
    const RunResult result = run({screenshot(2560, 1440)}, script);
    EXPECT_NE(result.standardOutput.find(R"("evidence":["MATCH FOUND 1\/2 \"now\"\\","ACCEPT\t"])"), std::string::npos)
        << result.standardOutput;
}

TEST_F(ScenewrightRun, UnencodableEvidenceFailsTheRun)
{
    ScriptedRecognizer::Script script;
    // The byte 0xff cannot occur in UTF-8, so the JSON text cannot be built, and the run fails
    // with empty standard output instead of a partial object.
    script.whole = {line("\xff MATCH FOUND", 0.3, 0.6), line("ACCEPT", 0.3, 0.4)};
    const RunResult result = run({screenshot(2560, 1440)}, script);
    EXPECT_EQ(result.exitCode, 65);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "scenewright: Vision text recognition failed: could not encode JSON output\n");
}

// The listing shows mapped boxes: the strip line's x is (630 + 0.5 * 800) / 2560 = 0.402 and its y
// is 0.940, not the scripted 0.5. Three decimals are printed, so 0.9604 appears as 0.960.
TEST_F(ScenewrightRun, DebugListingInNormalModeOnly)
{
    ScriptedRecognizer::Script script;
    script.whole = {makeLine("PLAY", 0.96f, {0.471, 0.112, 0.05, 0.03})};
    script.top = {makeLine("4-6", 0.9604f, {0.5, 0.5, 0.1, 0.5})};
    const std::string path = screenshot(2560, 1440);
    const RunResult quiet = run({path}, script);
    EXPECT_EQ(quiet.standardError, "");
    const RunResult debug = run({path}, script, true);
    EXPECT_EQ(debug.exitCode, 0);
    EXPECT_EQ(debug.standardError, "ocr confidence=0.960 x=0.471 y=0.112 text=PLAY\n"
                                   "ocr confidence=0.960 x=0.402 y=0.940 text=4-6\n");
    const RunResult telemetry = run({"--telemetry-stdin"}, script, true, path);
    EXPECT_EQ(telemetry.standardError, "");
}

TEST(DebugSwitch, OnlyExactlyOne)
{
    EXPECT_TRUE(debugRequested("1"));
    for (const char* value : {"", "0", "true", "1 ", " 1", "01", "yes"})
        EXPECT_FALSE(debugRequested(value)) << value;
    EXPECT_FALSE(debugRequested(nullptr));
}

// Null and empty differ: null gives the default deadline, while an empty string is refused like
// malformed text. Zero is excluded, 3600 is included, and a decimal point needs digits on both
// sides.
TEST(RecognitionDeadline, PlainPositiveSecondsUpToAnHour)
{
    EXPECT_EQ(recognitionDeadlineRequested(nullptr), defaultRecognitionDeadline);
    for (const auto& [text, seconds] : {std::pair{"2", 2.0}, {"0.5", 0.5}, {"3600", 3600.0}, {"12.25", 12.25}})
        EXPECT_EQ(recognitionDeadlineRequested(text), std::chrono::duration<double>(seconds)) << text;
    for (const char* text : {"", "0", "0.0", "-1", "+1", "1e3", "3600.5", "1.", ".5", "1.2.3", "2s", " 2", "inf", "nan"})
        EXPECT_FALSE(recognitionDeadlineRequested(text).has_value()) << text;
}

TEST_F(ScenewrightRun, TelemetryModeObjectHasNoNewline)
{
    const RunResult result = run({"--telemetry-stdin"}, battleScript(), false, screenshot(2560, 1440));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardOutput, R"({"phase":"planning","stage":"4-6","state":"battle"})");
    EXPECT_EQ(result.standardError, "");
}

TEST_F(ScenewrightRun, DiagnosticsModeObject)
{
    const RunResult result = run({"--telemetry-diagnostics-stdin"}, battleScript(), false, screenshot(2560, 1440));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardOutput,
              R"({"battle_hud":true,"diagnostics_version":1,"dimensions":"2560x1440","observed_stage":"4-6",)"
              R"("phase":"planning","stage":"4-6","stage_read":true,"state":"battle"})");
}

// The added line turns the state to disconnected, which clears stage and phase, while the observed
// values still report what was read. The second run, with no lines, shows them turning null and
// false.
TEST_F(ScenewrightRun, DiagnosticsObservedStageDoesNotDependOnTheState)
{
    ScriptedRecognizer::Script script = battleScript();
    script.whole.push_back(line("CONNECTION LOST"));
    const RunResult result = run({"--telemetry-diagnostics-stdin"}, script, false, screenshot(1920, 1080));
    EXPECT_EQ(result.standardOutput,
              R"({"battle_hud":true,"diagnostics_version":1,"dimensions":"1920x1080","observed_stage":"4-6",)"
              R"("phase":null,"stage":null,"stage_read":true,"state":"disconnected"})");
    const RunResult none = run({"--telemetry-diagnostics-stdin"}, {}, false, screenshot(1920, 1080));
    EXPECT_EQ(none.standardOutput,
              R"({"battle_hud":false,"diagnostics_version":1,"dimensions":"1920x1080","observed_stage":null,)"
              R"("phase":null,"stage":null,"stage_read":false,"state":"unknown"})");
}

// Normal and telemetry runs end with code 65 and a message. Diagnostics mode exits with 0 and puts
// the failure in its object, so there the error key, not the exit code, tells of it.
TEST_F(ScenewrightRun, RecognitionFailuresInEveryMode)
{
    ScriptedRecognizer::Script failing;
    failing.failure = [] { throw ClassifierError::recognitionFailed("engine gave up"); };
    const std::string path = screenshot(2560, 1440);
    const RunResult normal = run({path}, failing);
    EXPECT_EQ(normal.exitCode, 65);
    EXPECT_EQ(normal.standardError, "scenewright: Vision text recognition failed: engine gave up\n");
    EXPECT_EQ(normal.standardOutput, "");
    const RunResult telemetry = run({"--telemetry-stdin"}, failing, false, path);
    EXPECT_EQ(telemetry.exitCode, 65);
    EXPECT_EQ(telemetry.standardError, "scenewright: Vision text recognition failed: engine gave up\n");
    const RunResult diagnostics = run({"--telemetry-diagnostics-stdin"}, failing, false, path);
    EXPECT_EQ(diagnostics.exitCode, 0);
    EXPECT_EQ(diagnostics.standardOutput, R"({"diagnostics_version":1,"dimensions":"","error":"ocr_failed"})");
    EXPECT_EQ(diagnostics.standardError, "");
}

// An exception that is not a ClassifierError gives code 70, and its text goes out without the
// recognition prefix; diagnostics reports helper_failed rather than ocr_failed.
TEST_F(ScenewrightRun, UnexpectedFailuresInEveryMode)
{
    ScriptedRecognizer::Script failing;
    failing.failure = [] { throw std::runtime_error("out of engines"); };
    const std::string path = screenshot(2560, 1440);
    const RunResult normal = run({path}, failing);
    EXPECT_EQ(normal.exitCode, 70);
    EXPECT_EQ(normal.standardError, "scenewright: out of engines\n");
    const RunResult telemetry = run({"--telemetry-stdin"}, failing, false, path);
    EXPECT_EQ(telemetry.exitCode, 70);
    EXPECT_EQ(telemetry.standardError, "scenewright: out of engines\n");
    const RunResult diagnostics = run({"--telemetry-diagnostics-stdin"}, failing, false, path);
    EXPECT_EQ(diagnostics.exitCode, 0);
    EXPECT_EQ(diagnostics.standardOutput, R"({"diagnostics_version":1,"dimensions":"","error":"helper_failed"})");
}

TEST_F(ScenewrightRun, BadInputNeverReachesTheRecogniser)
{
    const RunResult result = run({"--telemetry-stdin"}, battleScript(), false, screenshot(1280, 720));
    EXPECT_EQ(result.exitCode, 65);
    EXPECT_TRUE(seen_.empty());
}

TEST(SelfTest, Passes)
{
    EXPECT_TRUE(classifierSelfTest());
}

// Keys sort by byte value, so B comes before a. Control characters are escaped and other valid
// UTF-8 is written as is, while invalid UTF-8 gives no value at all.
TEST(Json, SortedKeysAndLiterals)
{
    const JsonValue value = JsonValue::Object{
        {"b", JsonValue::integers({1, -2})}, {"a", nullptr}, {"B", true}, {"c", JsonValue::Object{{"z", false}, {"y", "x/y"}}}};
    EXPECT_EQ(value.serialized(), std::optional<std::string>(R"({"B":true,"a":null,"b":[1,-2],"c":{"y":"x\/y","z":false}})"));
    EXPECT_EQ(JsonValue(std::string("\x01\x1f ё")).serialized(), std::optional<std::string>("\"\\u0001\\u001f ё\""));
    EXPECT_EQ(JsonValue(std::string("\xc0\xaf")).serialized(), std::nullopt); // overlong "/"
    EXPECT_EQ(JsonValue(std::string("\xed\xa0\x80")).serialized(), std::nullopt); // surrogate
}
