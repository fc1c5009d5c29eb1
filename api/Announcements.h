#pragma once

#include "Database.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Announcements the launcher asks for at a trigger, limited to a range of launcher versions.
struct Announcement {
    QString id, trigger, title, text;
    QString imageName;                      // empty: no picture
    bool showOnce = false;
    QString minimumVersion, maximumVersion; // empty: open
    qint64 createdAt = 0;
    std::optional<qint64> retiredAt;
};

namespace Announcements {
inline constexpr qint64 maximumResponseBytes = 16384;

bool isTrigger(const QString &text);
// Throws OperatorError when the launcher would refuse the message.
void validate(const Announcement &announcement, const QString &publicBaseURL);
// Throws OperatorError (an id already used) or StorageError.
void add(Database &database, const Announcement &announcement);
QList<Announcement> list(Database &database, bool includeRetired);
// Throws OperatorError when no active announcement has that id.
void retire(Database &database, const QString &id, qint64 nowMS);
// The newest active announcement for the trigger whose range holds the version.
std::optional<Announcement> find(Database &database, const QString &trigger, const QString &version);
// The JSON the launcher reads; the picture's address is under `publicBaseURL` ("https://host/kestrelyn/api/").
QByteArray response(const Announcement &announcement, const QString &publicBaseURL);
}
