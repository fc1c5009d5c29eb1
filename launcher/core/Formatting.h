#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// Byte counts the way the platform's file-size formatter writes them: powers of
// 1000, the largest unit that keeps the number at least 1, adaptive precision
// (KB whole, MB one decimal, GB and above two), trailing zeros dropped.
namespace ByteCountFormat {
enum Units { anyUnit, megabytesAndGigabytes };
QString file(qint64 bytes, Units units = anyUnit);
}

// ISO 8601 internet date-time in UTC without fractional seconds, e.g. 2025-03-01T10:15:00Z.
namespace InternetDate {
QString format(const QDateTime &time);
// Accepts "Z" or a numeric offset; nothing when the text is not in that form.
std::optional<QDateTime> parse(const QString &text);
}
