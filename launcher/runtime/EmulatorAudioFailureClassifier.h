#pragma once

#include <QStringView>

// Which lines of the emulator's error log say that the audio hardware layer failed a write.
namespace EmulatorAudioFailureClassifier {
bool isHALWriteFailure(QStringView line);
}
