// What the web API answers about announcements: the message document and its picture.
// A message that passes every check has a picture address inside the API's image folder
// or none; a picture accepted is one decoded image within the size limits.
#include "AnnouncementPictures.h"
#include "QtFuzzSupport.h"

namespace {
const QUrl apiBase(QStringLiteral("https://api.kestrelyn.test/kestrelyn/api/"));
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // First byte: 'p' or 'j' reads the rest as a PNG or JPEG picture, anything else as a message.
    const QByteArray rest = fuzzsupport::bytes(data + 1, size - 1);
    if (data[0] == 'p' || data[0] == 'j') {
        const QImage image = AnnouncementRules::acceptPicture(200, data[0] == 'p' ? QStringLiteral("image/png")
                                                                                  : QStringLiteral("image/jpeg"),
                                                              rest);
        if (!image.isNull() && (image.width() > 4096 || image.height() > 4096 || qint64(image.width()) * image.height() > 16000000))
            fuzzsupport::violated("an accepted picture is larger than allowed");
        return 0;
    }
    if (rest.size() > AnnouncementRules::messageByteLimit)
        return 0; // the loader never hands over more
    const auto message = MessageResponse::decode(rest);
    if (!message)
        return 0;
    for (const auto trigger : {LauncherMessageTrigger::launcherStarted, LauncherMessageTrigger::gameClosed}) {
        if (!AnnouncementRules::isValid(*message, trigger))
            continue;
        if (message->id.isEmpty() || message->title.isEmpty() || message->text.isEmpty())
            fuzzsupport::violated("a valid message lacks its id, title or text");
    }
    if (message->imageURL && AnnouncementRules::isAllowedImageURL(*message->imageURL, apiBase)) {
        const QUrl& url = *message->imageURL;
        if (url.scheme() != QLatin1String("https") || url.host() != apiBase.host() || url.hasQuery()
            || !url.path().startsWith(QLatin1String("/kestrelyn/api/v1/images/")))
            fuzzsupport::violated("a picture address outside the API's image folder is allowed");
    }
    AnnouncementRules::rememberShown({}, message->id);
    return 0;
}
