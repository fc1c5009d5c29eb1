/*
 * Builds descriptions of game screens for renderScreen to draw: lobbies, dialogs, battles, loading
 * and sign-in. The builders start from a Screen of the requested size and fill its panels and
 * labels in 2560x1440 reference pixels, which the renderer scales later; the shop card patches are
 * the exception, placed directly in image pixels. The queue screen extends the finished lobby, and
 * simulatedGameScreen picks a builder from a scene name.
 */
#include "Screens.h"

namespace gamescreens {

namespace {

const QColor gold(240, 204, 128);
const QColor buttonFill(24, 62, 92);

Screen sized(int width, int height)
{
    Screen s;
    s.width = width;
    s.height = height;
    return s;
}

// The shop's cost colours sit in the small patches the classifier samples: dark grey,
// green, blue, purple for costs 1 to 4 of the four cards, where the image height decides x.
void addShopCards(Screen& screen)
{
    const QColor costColors[] = {QColor(98, 98, 98), QColor(40, 120, 60), QColor(30, 60, 130), QColor(110, 40, 120)};
    const int centers[] = {1055, 1275, 1490, 1710};
    const double h = screen.height;
    for (int i = 0; i < 4; ++i) {
        // This reduces to 1.25 * (center - 2040) + 2040 * h / 1152 - 125, so the cards keep their
        // spacing and the height only shifts them together. The first card gives x = 1193.75 at
        // height 1440 and 2468.75 at 2160.
        const double x = (h / 1152.0) * ((centers[i] - 2040) / (h / 1440.0) + 2040) - 125;
        // The last value marks the patch as absolute: x is already in image pixels, and the
        // renderer would otherwise scale it a second time. The top stays at 305 whatever the
        // height.
        screen.panels.push_back({QRectF(x - 10, 305, 60, 50), costColors[i], true});
    }
}

} // namespace

QStringList englishLobbyLabels()
{
    QStringList labels;
    // The texts do not depend on the size, so the default one will do.
    for (const auto& label : englishLobby().labels)
        labels << label.text;
    return labels;
}

Screen englishLobby(int width, int height)
{
    Screen s = sized(width, height);
    s.panels = {{QRectF(1080, 1200, 400, 110), buttonFill}, {QRectF(0, 0, 2560, 110), QColor(12, 14, 26)}};
    // Entries that stop after the pixel size keep Label's default light colour and bold type.
    s.labels = {
        {"TEAMFIGHT TACTICS", 80, 30, 48, gold},
        {"HOME", 900, 38, 34},
        {"STORE", 1100, 38, 34},
        {"COLLECTION", 1320, 38, 34},
        {"PASS", 1640, 38, 34},
        {"PROFILE", 2250, 38, 34},
        {"TREASURE REALMS", 120, 300, 40},
        {"LOADOUTS", 120, 420, 40},
        {"PATCH NOTES", 120, 540, 40},
        {"MISSIONS", 120, 660, 40},
        {"LITTLE LEGENDS", 1900, 300, 38},
        {"ARENAS", 1900, 420, 38},
        {"EVENTS", 1900, 540, 38},
        {"NEWS", 1900, 660, 38},
        {"FRIENDS 12", 2150, 1320, 30},
        {"PLAY", 1200, 1222, 60, gold},
    };
    return s;
}

Screen russianLobby(int width, int height)
{
    Screen s = sized(width, height);
    s.panels = {{QRectF(1040, 1200, 480, 110), buttonFill}};
    s.labels = {
        {"ПРОПУСК", 900, 38, 36},
        {"ЦАРСТВА СОКРОВИЩ", 120, 300, 40},
        {"СБОРКИ", 120, 420, 40},
        {"МАГАЗИН", 1200, 38, 36},
        {"ИГРАТЬ", 1150, 1222, 60, gold},
    };
    return s;
}

Screen russianPatchAvailable(int width, int height)
{
    Screen s = sized(width, height);
    // The dialog precedes its button because panels are painted in list order and the button has
    // to lie on top.
    s.panels = {{QRectF(780, 420, 1000, 600), QColor(16, 20, 34)}, {QRectF(1080, 860, 400, 100), buttonFill}};
    s.labels = {
        {"ДОСТУПНО ОБНОВЛЕНИЕ", 860, 480, 48, gold},
        {"Хотите загрузить его сейчас?", 860, 640, 34},
        {"СКАЧАТЬ", 1160, 885, 44},
    };
    return s;
}

Screen englishMatchFound(int width, int height)
{
    Screen s = sized(width, height);
    s.panels = {{QRectF(980, 980, 600, 120), buttonFill}};
    s.labels = {
        {"MATCH FOUND", 1000, 560, 72, gold},
        {"ACCEPT", 1140, 1005, 56},
        {"Decline", 1200, 1180, 34},
    };
    return s;
}

Screen englishBattlePlanning(int width, int height, const QString& stage)
{
    Screen s = sized(width, height);
    // The cards are already in the panel list after this call, so the two buttons are appended;
    // assigning a new list would drop the cards.
    addShopCards(s);
    s.panels.push_back({QRectF(60, 1330, 250, 70), buttonFill});
    s.panels.push_back({QRectF(340, 1330, 250, 70), buttonFill});
    s.labels = {
        {stage, 1010, 22, 44},
        {"3/4", 1240, 400, 40},
        {"BUY XP", 90, 1342, 36},
        {"REROLL", 370, 1342, 36},
        {"GOLD 42", 1150, 1260, 34, gold},
    };
    return s;
}

Screen russianBattleCombat(int width, int height)
{
    Screen s = sized(width, height);
    // The combat progress bar, cyan across most of the measured strip.
    s.panels.push_back({QRectF(720, 80, 600, 12), QColor(60, 220, 230)});
    s.labels = {
        {"3-2", 1010, 18, 44},
        {"КУПИТЬ ОПЫТ", 90, 1342, 34},
        {"УРОН ВЫЖИВШИХ", 2100, 300, 30},
    };
    return s;
}

Screen englishLobbyFindingMatch(int width, int height)
{
    Screen s = englishLobby(width, height);
    s.panels.push_back({QRectF(980, 160, 600, 90), buttonFill});
    s.labels.push_back({"FINDING MATCH 0:12", 1020, 182, 40, gold});
    return s;
}

Screen englishLoading(int width, int height)
{
    Screen s = sized(width, height);
    s.labels = {{"LOADING", 1140, 140, 56, gold}};
    const char* tacticians[] = {"Featherknight", "Silverwing", "Choncc", "Pengu", "Sprite", "Hauntling", "Furyhorn", "Molediver"};
    for (int i = 0; i < 8; ++i) {
        // Four columns by two rows: i = 5 is column 1, row 1, which gives x = 760 and y = 940.
        const double x = 160 + (i % 4) * 600, y = 420 + (i / 4) * 520;
        s.panels.push_back({QRectF(x, y, 440, 420), QColor(22, 28, 46)});
        s.labels.push_back({tacticians[i], x + 40, y + 340, 34});
    }
    return s;
}

Screen englishSignIn(int width, int height)
{
    Screen s = sized(width, height);
    const QColor field(34, 38, 52);
    s.panels = {{QRectF(880, 200, 800, 1040), QColor(236, 232, 226)},
                {QRectF(960, 520, 640, 110), field},
                {QRectF(960, 720, 640, 110), field},
                {QRectF(1200, 1000, 160, 160), QColor(208, 40, 48)}};
    // Dark text for the light page; "summoner" lies on a dark field and so keeps the default light
    // colour.
    const QColor ink(20, 20, 24);
    s.labels = {
        {"Sign in", 1130, 300, 64, ink},
        {"USERNAME", 960, 470, 30, ink},
        {"summoner", 990, 552, 40},
        {"PASSWORD", 960, 670, 30, ink},
        {"SIGN IN", 1185, 1180, 30, ink},
    };
    return s;
}

// The sign-in flag is tested first, so it overrides whatever scene is named. Names are compared
// exactly, so one in another letter case ends at the black screen.
Screen simulatedGameScreen(const QString& scene, bool signInPage, int width, int height)
{
    if (signInPage)
        return englishSignIn(width, height);
    if (scene == QLatin1String("lobby"))
        return englishLobby(width, height);
    if (scene == QLatin1String("matchmaking"))
        return englishLobbyFindingMatch(width, height);
    if (scene == QLatin1String("afk_check"))
        return englishMatchFound(width, height);
    if (scene == QLatin1String("champion_select"))
        return englishLoading(width, height);
    if (scene == QLatin1String("in_progress"))
        return englishBattlePlanning(width, height, QStringLiteral("1-1"));
    // The same battle as "in_progress", but at the default stage 4-6 instead of 1-1.
    if (scene == QLatin1String("match"))
        return englishBattlePlanning(width, height);
    Screen nothing = sized(width, height);
    // Makes the renderer return a black image of the requested size before it draws anything else.
    nothing.plain = true;
    return nothing;
}

} // namespace gamescreens
