#pragma once

#include <QStringView>

// Which lines of the emulator's error log say that the audio hardware layer failed a write.
namespace EmulatorAudioFailureClassifier {
// The log tag of the emulator's audio HAL on the Android 36 arm64 image (goldfish's
// android.hardware.audio@7.1-impl.ranchu; logcat matches tags exactly).
inline constexpr char16_t halLogTag[] = u"android.hardware.audio@7.1-impl.ranchu";

// A failed write the HAL retries after ("pcmWrite:… failure: -1", "pcm_writei failed …").
bool isHALWriteFailure(QStringView line);
// The HAL's playback thread gave up: "consumeThread: pcm_writei failed with '…' (-5)". Nothing
// more is written, or logged, until the audio server is restarted.
bool isHALStreamStopped(QStringView line);
}
