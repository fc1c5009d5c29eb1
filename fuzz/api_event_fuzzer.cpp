// kestrelyn-api's reader of request bodies: the strict JSON parser and the event schema on
// top of it. An accepted event keeps the body exactly as received, and a value the parser
// accepts survives Qt's own encoding unchanged.
#include "EventSchema.h"
#include "QtFuzzSupport.h"
#include "StrictJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray body = fuzzsupport::bytes(data, size);
    const StrictJson::Result parsed = StrictJson::parse(body);
    if (parsed.value && (parsed.value->isObject() || parsed.value->isArray())) {
        const QJsonDocument document = parsed.value->isObject() ? QJsonDocument(parsed.value->toObject())
                                                                : QJsonDocument(parsed.value->toArray());
        const StrictJson::Result again = StrictJson::parse(document.toJson(QJsonDocument::Compact));
        if (!again.value || *again.value != *parsed.value)
            fuzzsupport::violated("an accepted document does not survive its own encoding");
    } else if (!parsed.value && parsed.error.isEmpty()) {
        fuzzsupport::violated("a refused document has no reason");
    }
    const EventSchema::Outcome outcome = EventSchema::validate(body);
    if (outcome.event) {
        if (outcome.event->raw != body)
            fuzzsupport::violated("an accepted event is not kept as received");
        if (!parsed.value)
            fuzzsupport::violated("an event is accepted from a body the strict parser refuses");
    } else if (outcome.error.isEmpty()) {
        fuzzsupport::violated("a refused event has no reason");
    }
    return 0;
}
