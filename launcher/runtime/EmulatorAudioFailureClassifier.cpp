/*
 * Matches case-sensitive substrings in one log line; a line that passes the stopped test also
 * passes the write-failure test, so callers must ask the stopped test first.
 */
#include "EmulatorAudioFailureClassifier.h"

namespace EmulatorAudioFailureClassifier {

bool isHALWriteFailure(QStringView line)
{
    const bool writes = line.contains(u"pcmWrite:") || line.contains(u"pcm_writei");
    if (!writes)
        return false;
    return line.contains(u"failure: -1") || line.contains(u"I/O error") || line.contains(u"failed");
}

bool isHALStreamStopped(QStringView line)
{
    return line.contains(u"consumeThread: pcm_writei failed");
}
}
