/*
 * Pins down the rules an announcement has to pass, without any network: decoding the JSON,
 * validating the fields, building the request URL, judging the image URL, checking the picture
 * bytes and remembering what was shown. Most tests are tables or pairs of values on either side of
 * a limit, so a changed limit shows up as one named row. AnnouncementServiceTest.cpp runs the same
 * steps together through the service.
 */
#include "AnnouncementPictures.h"
#include "TestPictures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {
// The baseline that passes validation for the launcher_started trigger. The bounds test changes
// one field at a time, so a refusal can only come from that field.
MessageResponse validMessage()
{
    MessageResponse message;
    message.schemaVersion = 1;
    message.id = QStringLiteral("spring-sale.2");
    message.trigger = QStringLiteral("launcher_started");
    message.title = QStringLiteral("New set");
    message.text = QStringLiteral("Set 18 is live.");
    message.showOnce = true;
    return message;
}
} // namespace

TEST(AnnouncementRules, DecodingIsStrictAboutRequiredKeysAndTypes)
{
    // Unknown keys such as "extra" are ignored and image_url may be absent, but a required key
    // that is missing or of the wrong type makes the whole message unreadable. The version must be
    // a whole number in range: 1.5 has a fraction, 1e300 is far too large, and
    // -9223372036854775809 is one below the smallest 64-bit integer.
    const struct {
        const char *json;
        bool readable;
    } cases[] = {
        {R"({"schema_version":1,"id":"a","trigger":"game_closed","title":"t","text":"x","show_once":false})", true},
        {R"({"schema_version":1,"id":"a","trigger":"game_closed","title":"t","text":"x","show_once":true,"image_url":"https://h/i.png","extra":3})", true},
        {R"({"schema_version":1,"id":"a","trigger":"game_closed","title":"t","text":"x"})", false},
        {R"({"schema_version":"1","id":"a","trigger":"game_closed","title":"t","text":"x","show_once":true})", false},
        {R"({"schema_version":1.5,"id":"a","trigger":"game_closed","title":"t","text":"x","show_once":true})", false},
        {R"({"schema_version":1e300,"id":"a","trigger":"game_closed","title":"t","text":"x","show_once":true})", false},
        {R"({"schema_version":-9223372036854775809,"id":"a","trigger":"game_closed","title":"t","text":"x","show_once":true})", false},
        {R"({"schema_version":1,"id":7,"trigger":"game_closed","title":"t","text":"x","show_once":true})", false},
        {R"({"schema_version":1,"id":"a","trigger":"game_closed","title":"t","text":"x","show_once":"yes"})", false},
        {R"({"schema_version":1,"id":"a","trigger":"game_closed","title":"t","text":"x","show_once":true,"image_url":5})", false},
        {R"([1,2])", false},
        {"not json", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MessageResponse::decode(c.json).has_value(), c.readable) << c.json;

    // Uses the second row by its index, the one with an image_url, so rows added to the table must
    // go after it.
    const auto decoded = MessageResponse::decode(cases[1].json);
    // ASSERT stops the test here, because the lines below dereference both optionals.
    ASSERT_TRUE(decoded && decoded->imageURL);
    EXPECT_EQ(decoded->imageURL->toString(), QStringLiteral("https://h/i.png"));
    EXPECT_TRUE(decoded->showOnce);
}

TEST(AnnouncementRules, ValidationBounds)
{
    // Each call starts from a fresh validMessage(), so changes do not add up from one expectation
    // to the next.
    const auto with = [](const std::function<void(MessageResponse &)> &change) {
        MessageResponse message = validMessage();
        change(message);
        return AnnouncementRules::isValid(message, LauncherMessageTrigger::launcherStarted);
    };
    const QString e = QString::fromUtf8("\xC3\xA9"); // two bytes in UTF-8
    EXPECT_TRUE(with([](auto &) {}));
    EXPECT_FALSE(with([](auto &m) { m.schemaVersion = 2; }));
    EXPECT_FALSE(with([](auto &m) { m.trigger = QStringLiteral("game_closed"); }));
    // Ids may have 64 characters but not 65.
    EXPECT_TRUE(with([](auto &m) { m.id = QString(64, QLatin1Char('a')); }));
    EXPECT_FALSE(with([](auto &m) { m.id = QString(65, QLatin1Char('a')); }));
    EXPECT_FALSE(with([](auto &m) { m.id = QStringLiteral("-sale"); }));
    // A trailing newline gets its own case because a regular expression ending in "$" would accept
    // it.
    EXPECT_FALSE(with([](auto &m) { m.id = QStringLiteral("sale\n"); }));
    EXPECT_FALSE(with([](auto &m) { m.id = QString(); }));
    // The title limit counts UTF-8 bytes, not characters. Sixty of these letters are 60 x 2 = 120
    // bytes and pass; 119 plain letters and one of these are also 120 characters, but 119 + 2 =
    // 121 bytes, and are refused.
    EXPECT_TRUE(with([&](auto &m) { m.title = e.repeated(60); }));
    EXPECT_FALSE(with([&](auto &m) { m.title = QString(119, QLatin1Char('t')) + e; }));
    EXPECT_FALSE(with([](auto &m) { m.title = QString(); }));
    // The text may hold 4000 of these one-byte characters, but not 4001.
    EXPECT_TRUE(with([](auto &m) { m.text = QString(4000, QLatin1Char('x')); }));
    EXPECT_FALSE(with([](auto &m) { m.text = QString(4001, QLatin1Char('x')); }));
    EXPECT_FALSE(with([](auto &m) { m.text = QString(); }));
}

TEST(AnnouncementRules, MessageUrl)
{
    const QUrl base(QStringLiteral("https://api.kestrelyn.test/kestrelyn/api/"));
    EXPECT_EQ(AnnouncementRules::messageURL(base, LauncherMessageTrigger::gameClosed, QStringLiteral("1.2.3"))->toString(),
              QStringLiteral("https://api.kestrelyn.test/kestrelyn/api/v1/messages?trigger=game_closed&version=1.2.3"));
    // This base has no trailing slash, and its last segment "api" must survive; plain relative URL
    // resolution would replace it with "v1". The version must be percent-encoded too: a bare "&"
    // would start a new parameter, and many servers read a bare "+" as a space.
    EXPECT_EQ(AnnouncementRules::messageURL(QUrl(QStringLiteral("https://h/api")), LauncherMessageTrigger::launcherStarted,
                                            QStringLiteral("1.0+a&b"))
                  ->toString(QUrl::FullyEncoded),
              QStringLiteral("https://h/api/v1/messages?trigger=launcher_started&version=1.0%2Ba%26b"));
    // An empty or relative base gives no URL at all instead of a half-built one.
    EXPECT_FALSE(AnnouncementRules::messageURL(QUrl(), LauncherMessageTrigger::gameClosed, QStringLiteral("1")));
    EXPECT_FALSE(AnnouncementRules::messageURL(QUrl(QStringLiteral("relative/path")), LauncherMessageTrigger::gameClosed,
                                               QStringLiteral("1")));
}

TEST(AnnouncementRules, ImagesComeOnlyFromTheApisOwnImageFolder)
{
    const QUrl base(QStringLiteral("https://api.kestrelyn.test/kestrelyn/api/"));
    // Scheme and host compare without regard to case, and an explicit :443 equals the https
    // default. Beyond that the URL has to name one file directly in the folder: a query, fragment,
    // user name, other port, subfolder or empty file name is refused. The "imagesx" row catches a
    // prefix comparison that forgets the slash.
    const struct {
        const char *url;
        bool allowed;
    } cases[] = {
        {"https://api.kestrelyn.test/kestrelyn/api/v1/images/set18.png", true},
        {"HTTPS://API.KESTRELYN.TEST/kestrelyn/api/v1/images/set18.png", true},
        {"https://api.kestrelyn.test:443/kestrelyn/api/v1/images/set18.png", true},
        {"http://api.kestrelyn.test/kestrelyn/api/v1/images/set18.png", false},
        {"https://api.kestrelyn.test:8443/kestrelyn/api/v1/images/set18.png", false},
        {"https://api.kestrelyn.test/kestrelyn/api/v1/images/set18.png?size=2", false},
        {"https://api.kestrelyn.test/kestrelyn/api/v1/images/set18.png#top", false},
        {"https://me@api.kestrelyn.test/kestrelyn/api/v1/images/set18.png", false},
        {"https://me:pw@api.kestrelyn.test/kestrelyn/api/v1/images/set18.png", false},
        {"https://cdn.kestrelyn.test/kestrelyn/api/v1/images/set18.png", false},
        {"https://api.kestrelyn.test/kestrelyn/api/v1/images/2026/set18.png", false},
        {"https://api.kestrelyn.test/kestrelyn/api/v1/images/", false},
        {"https://api.kestrelyn.test/kestrelyn/api/v1/imagesx/set18.png", false},
        {"https://api.kestrelyn.test/kestrelyn/api/v1/set18.png", false},
        {"file:///kestrelyn/api/v1/images/set18.png", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AnnouncementRules::isAllowedImageURL(QUrl(QString::fromLatin1(c.url)), base), c.allowed) << c.url;
}

TEST(AnnouncementRules, PicturesAreCheckedBeforeTheyAreDecoded)
{
    using namespace TestPictures;
    // The largest accepted picture has 4096 x 3906 = 15,998,976 pixels. One more row makes
    // 16,003,072 and is refused, so the area limit lies between the two. The 4097 x 1 case has a
    // tiny area and is refused for its width alone.
    const QByteArray largest = png(QSize(4096, 3906));
    const struct {
        const char *name;
        int status;
        const char *mime;
        QByteArray bytes;
        QSize decoded; // invalid: refused
    } cases[] = {
        {"png", 200, "image/png", png(QSize(40, 30)), QSize(40, 30)},
        {"jpeg", 200, "image/jpeg", jpeg(QSize(16, 8)), QSize(16, 8)},
        {"4096 x 3906", 200, "image/png", largest, QSize(4096, 3906)},
        {"4096 x 3907 in the header", 200, "image/png", pngClaiming(QSize(4096, 3907)), QSize()},
        {"4097 x 1 in the header", 200, "image/png", pngClaiming(QSize(4097, 1)), QSize()},
        {"two frames", 200, "image/png", animatedPng(2), QSize()},
        {"one declared frame", 200, "image/png", animatedPng(1), QSize(2, 2)},
        {"gif typed as png", 200, "image/png", gif(), QSize()},
        {"gif", 200, "image/gif", gif(), QSize()},
        {"wrong type", 200, "text/plain", png(QSize(4, 4)), QSize()},
        {"not found", 404, "image/png", png(QSize(4, 4)), QSize()},
        {"truncated", 200, "image/png", png(QSize(64, 64)).left(60), QSize()},
        {"empty", 200, "image/png", QByteArray(), QSize()},
    };
    // The declared type and the content both count: a GIF is refused even when it is called
    // image/png, and a sound PNG is refused when it is called text/plain or comes with a 404.
    for (const auto &c : cases) {
        const QImage image = AnnouncementRules::acceptPicture(c.status, QString::fromLatin1(c.mime), c.bytes);
        // A null QImage reports a size of 0 x 0, which differs from the invalid QSize() in the
        // table, so a refusal is mapped to QSize() first.
        EXPECT_EQ(image.isNull() ? QSize() : image.size(), c.decoded) << c.name;
    }
}

TEST(AnnouncementRules, ShownMemoryKeepsTheNewest128)
{
    QStringList shown;
    // The ids m0 to m128 are 129 entries, one more than is kept, so m0 drops out and m1 becomes
    // the oldest.
    for (int i = 0; i < 129; ++i)
        shown = AnnouncementRules::rememberShown(shown, QStringLiteral("m%1").arg(i));
    EXPECT_EQ(shown.size(), 128);
    EXPECT_FALSE(shown.contains(QStringLiteral("m0")));
    EXPECT_EQ(shown.first(), QStringLiteral("m1"));
    // Showing one again moves it to the newest end instead of adding a copy.
    shown = AnnouncementRules::rememberShown(shown, QStringLiteral("m1"));
    EXPECT_EQ(shown.size(), 128);
    EXPECT_EQ(shown.count(QStringLiteral("m1")), 1);
    EXPECT_EQ(shown.last(), QStringLiteral("m1"));
}
