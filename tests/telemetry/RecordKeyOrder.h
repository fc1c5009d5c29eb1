#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The published member order of the launcher's telemetry records, and a check of a JSON
// text against it that reads the text itself (every JSON library we have sorts or hashes keys).
namespace RecordKeyOrder {
// Empty when every object of `body` whose path the record declares lists its keys in the
// declared order (optional members may be absent); else what differs. Paths: "$" for the
// record, "$.performance.segments[]" for the elements of an array.
QString mismatches(const QByteArray &body);
// The paths of `body` whose key order was compared.
QStringList comparedPaths(const QByteArray &body);
}
