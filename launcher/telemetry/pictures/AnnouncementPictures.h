#pragma once

#include "LauncherAnnouncement.h"

#include <QImage>

namespace AnnouncementRules {
// The decoded picture when the bytes hold exactly one PNG or JPEG image of an allowed size;
// the size is read from the header, so an over-large picture is never decoded.
QImage acceptPicture(int status, const QString &mimeType, const QByteArray &bytes);
}

// Where announcement pictures become images and back.
namespace AnnouncementPictures {
// `acceptPicture` as the telemetry service's picture decoder.
AnnouncementPicture decode(int status, const QString &mimeType, const QByteArray &bytes);
// None for a null image.
AnnouncementPicture fromImage(QImage image);
// The picture's image; a null image for none.
QImage image(const AnnouncementPicture &picture);
}
