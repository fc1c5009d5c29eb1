#pragma once

#include "Database.h"
#include "EventSchema.h"

#include <QList>

// Writes validated events. One call is one transaction: every event in it is durable
// when the call returns, and none is when it throws.
namespace EventStore {
enum class Result { created, replaced, duplicate };

QList<Result> store(Database &database, const QList<EventSchema::Event> &events, qint64 nowMS);
// Drops the raw body of events received before `cutoffMS`; their report columns stay.
int expireRaw(Database &database, qint64 cutoffMS);
}
