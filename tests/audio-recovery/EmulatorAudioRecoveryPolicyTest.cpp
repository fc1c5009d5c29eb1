/*
 * Replays timed observations against the audio recovery policy and checks after each one which
 * recovery, if any, it asks for. Time is passed in as plain seconds, so no test has to wait. Small
 * builders make the steps of a timeline, and one player sends them in order to the matching policy
 * method, because the policy keeps its start-up, resize, burst and cooldown state between calls.
 * The other tests need no timeline: they run log lines, some from recorded fixtures, through the
 * failure classifier and check how a list of windows is reduced to one size.
 */
#include "EmulatorAudioFailureClassifier.h"
#include "EmulatorAudioRecoveryPolicy.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using Reason = EmulatorAudioRecoveryReason;

namespace {

// One call on the policy and the answer it must give. streamStopped outranks failure; with both
// false the step is a look at the window, and an empty size then means that no window was found.
struct Step {
    double at;
    std::optional<EmulatorWindowSize> size; // observation; a failure line when `failure`
    bool failure = false;
    // Empty is a claim too: the step must not trigger a recovery, so quiet steps are checked as
    // strictly as the others.
    std::optional<Reason> expected;
    bool streamStopped = false; // the HAL's terminal line
};

// Takes the policy by reference because each answer depends on the steps before it. Steps are sent
// as listed, without sorting, so a timeline has to be written in rising time order.
void play(EmulatorAudioRecoveryPolicy &policy, const std::vector<Step> &steps, const char *name)
{
    for (const Step &step : steps) {
        const auto result = step.streamStopped ? policy.observeHALStreamStopped(step.at)
                            : step.failure     ? policy.observeHALWriteFailure(step.at)
                                               : policy.observe(step.size, step.at);
        // EXPECT lets the timeline run on after a mismatch. Read the earliest reported time first,
        // since later mismatches may only follow from it.
        EXPECT_EQ(result, step.expected) << name << " at t=" << step.at;
    }
}

// Three different sizes let one case change the window twice: small to large starts a settle time,
// and large to wide restarts it.
const EmulatorWindowSize small{800, 450};
const EmulatorWindowSize large{1200, 675};
const EmulatorWindowSize wide{1400, 700};

Step look(double at, std::optional<EmulatorWindowSize> size, std::optional<Reason> expected = std::nullopt)
{
    return {at, size, false, expected};
}
Step fail(double at, std::optional<Reason> expected = std::nullopt)
{
    return {at, std::nullopt, true, expected};
}
Step stopped(double at, std::optional<Reason> expected = std::nullopt)
{
    return {at, std::nullopt, false, expected, true};
}
}

// The expectations rest on the default settings: 1.5 s start-up delay, 0.75 s settle time, 5 s
// cooldown and six failures within 1.5 s. Limits are inclusive: after a recovery at 10.0 a stopped
// stream is refused at 14.99 and accepted at 15.0, and the refused attempts do not extend the
// cooldown. Times that sit exactly on a limit are exact binary fractions, so rounding cannot tip
// them over.
TEST(EmulatorAudioRecoveryPolicy, TimingTable)
{
    struct Case {
        const char *name;
        std::vector<Step> steps;
    };
    // What falls inside the cooldown is dropped, not postponed: after a start-up recovery at 1.5
    // the cooldown ends at 6.5, so a resize that settles at 4.5 stays silent at 6.6 and 9.0. A
    // resize, burst or stopped stream that recovers before the start-up delay ends also cancels
    // the start-up recovery. Failures 0.6 s apart never count as a burst, as a 1.5 s window holds
    // at most three of them.
    const std::vector<Case> cases = {
        {"start-up after 1.5 s from the first look",
         {look(10.0, small), look(10.5, small), look(11.4, small), look(11.5, small, Reason::startup),
          look(12.0, small)}},
        {"start-up happens without a window",
         {look(10.0, std::nullopt), look(11.49, std::nullopt), look(11.6, std::nullopt, Reason::startup)}},
        {"resize settles after 0.75 s",
         {look(0, small), look(1.5, small, Reason::startup), look(19.0, small), look(20.0, large),
          look(20.7, large), look(20.75, large, Reason::windowResize), look(21.0, large)}},
        {"another change restarts the settle time",
         {look(0, small), look(1.5, small, Reason::startup), look(20.0, large), look(20.5, wide),
          look(20.75, wide), look(21.2, wide), look(21.25, wide, Reason::windowResize)}},
        {"resize settling inside the cooldown is dropped for good",
         {look(0, small), look(1.5, small, Reason::startup), look(3.75, large), look(4.5, large),
          look(6.6, large), look(9.0, large)}},
        {"a resize before the start-up delay takes its place",
         {look(0, small), look(0.25, large), look(1.0, large, Reason::windowResize), look(1.5, large),
          look(3.0, large)}},
        {"a failure burst takes the place of the start-up recovery",
         {look(0, small), fail(0.1), fail(0.2), fail(0.3), fail(0.4), fail(0.5), fail(0.6, Reason::halWriteFailure),
          look(1.5, small), look(5.5, small), look(7.0, small)}},
        {"six failures within 1.5 s",
         {look(0, small), look(1.5, small, Reason::startup), fail(10.0), fail(10.2), fail(10.4), fail(10.6), fail(10.8),
          fail(11.0, Reason::halWriteFailure)}},
        {"six failures at the edge of the window",
         {fail(10.0), fail(10.3), fail(10.6), fail(10.9), fail(11.2), fail(11.5, Reason::halWriteFailure)}},
        {"six failures over 3 s never",
         {fail(10.0), fail(10.6), fail(11.2), fail(11.8), fail(12.4), fail(13.0)}},
        {"a burst inside the cooldown is consumed",
         {look(0, small), look(1.5, small, Reason::startup), fail(2.0), fail(2.1), fail(2.2), fail(2.3), fail(2.4),
          fail(2.5), fail(2.6), fail(2.7), fail(2.8), fail(2.9), fail(3.0)}},
        {"a stopped stream recovers at once, at most once per cooldown",
         {look(0, small), look(1.5, small, Reason::startup), stopped(10.0, Reason::halWriteFailure), stopped(12.0),
          stopped(14.99), stopped(15.0, Reason::halWriteFailure)}},
        {"a stopped stream inside the cooldown is dropped",
         {look(0, small), look(1.5, small, Reason::startup), stopped(3.0), look(6.0, small), look(7.0, small)}},
        {"a stopped stream ends a burst in progress",
         {fail(10.0), fail(10.1), fail(10.2), stopped(10.3, Reason::halWriteFailure), fail(15.4), fail(15.5),
          fail(15.6), fail(15.7), fail(15.8), fail(15.9, Reason::halWriteFailure)}},
        {"a stopped stream takes the place of the start-up recovery",
         {look(0, small), stopped(0.5, Reason::halWriteFailure), look(1.5, small), look(6.0, small)}},
        {"a recovery resets the burst",
         {fail(10.0), fail(10.1), fail(10.2), look(10.3, small), look(11.9, small, Reason::startup), fail(17.0),
          fail(17.1), fail(17.2), fail(17.3), fail(17.4), fail(17.5, Reason::halWriteFailure)}},
    };
    for (const Case &c : cases) {
        // Each case needs a fresh policy, or the cooldown and start-up state of the previous
        // timeline would leak into it.
        EmulatorAudioRecoveryPolicy policy;
        play(policy, c.steps, c.name);
    }
}

TEST(EmulatorAudioRecoveryPolicy, SettingsComeFromTheConstructor)
{
    // Each expected recovery would be missing under the defaults: 0.5 is too early for start-up,
    // two failures are too few for a burst, and 1.7 lies inside a 5 s cooldown that began at 0.5.
    EmulatorAudioRecoveryPolicy policy(0.5, 0.1, 1.0, 2, 0.2);
    play(policy, {look(0, small), look(0.5, small, Reason::startup), fail(1.6), fail(1.7, Reason::halWriteFailure)},
         "custom settings");
}

TEST(EmulatorAudioFailureClassifier, Table)
{
    struct Case {
        const char *line;
        bool failure;
        bool streamStopped = false;
    };
    // Matching is case-sensitive, and a word such as "failed" is not enough without the PCM write
    // call. A stopped stream needs both consumeThread and the failed write: either one alone
    // leaves streamStopped false.
    const std::vector<Case> cases = {
        {"E/audio_hw_generic( 312): pcm_writei failed with -5", true},
        {"E/audio_hw_generic( 312): pcmWrite: I/O error", true},
        {"E/audio_hw_generic( 312): pcmWrite: failure: -1", true},
        {"E/audio_hw_generic( 312): pcmWrite: wrote 4096 frames", false},
        {"E/AudioSystem( 200): something failed", false},
        {"E/audio_hw_generic( 312): PCMWRITE: failed", false},
        {"E/audio_hw_generic( 312): pcm_writei Failed", false},
        {"", false},
        {"E/android.hardware.audio@7.1-impl.ranchu(  547): consumeThread: pcm_writei failed with 'x' (-5)", true, true},
        {"E/android.hardware.audio@7.1-impl.ranchu(  547): consumeThread: started", false, false},
        {"E/android.hardware.audio@7.1-impl.ranchu(  547): pcmWrite:258 pcm_writei failed with 'x' (-1)", true, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(EmulatorAudioFailureClassifier::isHALWriteFailure(QString::fromUtf8(c.line)), c.failure) << c.line;
        EXPECT_EQ(EmulatorAudioFailureClassifier::isHALStreamStopped(QString::fromUtf8(c.line)), c.streamStopped) << c.line;
    }
}

// The device's own lines, as the monitor's filter lets them through: the HAL's tag at error
// priority, and the audio system's errors.
TEST(EmulatorAudioFailureClassifier, TheDevicesLines)
{
    const QString tag = QString::fromUtf16(EmulatorAudioFailureClassifier::halLogTag);
    EXPECT_EQ(tag, QStringLiteral("android.hardware.audio@7.1-impl.ranchu"));
    struct Case {
        const char *file;
        int writeFailures;  // lines isHALWriteFailure accepts (the terminal one included)
        int streamStopped;  // terminal lines
        int halErrorLines;  // lines a "<tag>:E" filter lets through
    };
    const Case cases[] = {
        {"logcat-brief-audio-hal-write-failures.txt", 6, 0, 3},
        {"logcat-brief-audio-hal-stream-stopped.txt", 1, 1, 1},
        {"logcat-brief-audioserver.txt", 0, 0, 0},
        {"logcat-brief-other.txt", 0, 0, 0},
        {"empty.txt", 0, 0, 0},
    };
    for (const Case &c : cases) {
        int failures = 0, stopped = 0, halErrors = 0;
        // Splitting leaves an empty last piece after a final newline, and one empty piece for an
        // empty file; neither adds to a count, as an empty line is no failure.
        for (const QByteArray &line : testsupport::androidFixture(c.file).split('\n')) {
            const QString text = QString::fromUtf8(line);
            failures += EmulatorAudioFailureClassifier::isHALWriteFailure(text);
            // The three counts are independent. In the first fixture six lines are write failures
            // but only three begin with this tag at error priority, so the classifier must not
            // insist on that prefix.
            stopped += EmulatorAudioFailureClassifier::isHALStreamStopped(text);
            // brief: "E/<tag>(<pid>): ", the tag padded to 8 columns
            halErrors += text.startsWith(QStringLiteral("E/") + tag + QLatin1Char('('));
        }
        EXPECT_EQ(failures, c.writeFailures) << c.file;
        EXPECT_EQ(stopped, c.streamStopped) << c.file;
        EXPECT_EQ(halErrors, c.halErrorLines) << c.file;
    }
}

TEST(EmulatorAudioRecoveryPolicy, WindowMeasurement)
{
    const qint64 emulator = 900;
    // Sizes are rounded before the minimum is applied: 499.6 becomes 500 and passes, while 499.4
    // becomes 499 and gives no size.
    EXPECT_EQ(emulatorWindowSize({{emulator, 0, {0, 0, 499.6, 400}, ""}}, emulator), (EmulatorWindowSize{500, 400}));
    EXPECT_EQ(emulatorWindowSize({{emulator, 0, {0, 0, 499.4, 400}, ""}}, emulator), std::nullopt);
    EXPECT_EQ(emulatorWindowSize({{emulator, 0, {0, 0, 800.5, 299.5}, ""}}, emulator), (EmulatorWindowSize{801, 300}));
    // Both sides are above the minimums accepted in the lines before, so the square shape itself
    // must be what rules this window out.
    EXPECT_EQ(emulatorWindowSize({{emulator, 0, {0, 0, 600, 600}, ""}}, emulator), std::nullopt);
    // The 1600x900 entry drops out for its non-zero second field and the 1920x1080 one for its
    // different owner, though both are bigger. Of the two left, 1000x500 wins over 800x450.
    EXPECT_EQ(emulatorWindowSize({{emulator, 1, {0, 0, 1600, 900}, ""}, {emulator, 0, {0, 0, 800, 450}, ""},
                                  {emulator, 0, {0, 0, 1000, 500}, ""}, {emulator + 1, 0, {0, 0, 1920, 1080}, ""}},
                                 emulator),
              (EmulatorWindowSize{1000, 500}));
}
