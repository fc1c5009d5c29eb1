// One read of the game's log tail inside the device, as the shell prints it: decoding and
// the scan of the tail never fail, an observed read names its process and file, and the
// scene between two reads is one of the known answers.
#include "GameLogObservation.h"
#include "QtFuzzSupport.h"

#include <QJsonDocument>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const GameLogObservation observation = GameLogObservation::decode(fuzzsupport::bytes(data, size));
    if (observation.outcome == QLatin1String("observed")
        && (!observation.identity || !observation.capturedAt || !observation.fileSize))
        fuzzsupport::violated("an observed read lacks its identity, time or size");
    if (!QJsonDocument::fromJson(observation.toJson()).isObject())
        fuzzsupport::violated("an observation does not encode as a JSON object");
    const auto [scene, reason] = GameLogObservation::bracket(observation, observation);
    if (scene.isEmpty() || reason.isEmpty())
        fuzzsupport::violated("the scene between two reads is empty");
    GameLogDiagnostics diagnostics;
    diagnostics.record(observation, observation.context);
    return 0;
}
