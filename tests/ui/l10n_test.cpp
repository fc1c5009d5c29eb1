#include "L10n.h"
#include "quicktesting.h"

#include <QLocale>

using kestrelyn::ui::L10n;

namespace {

TEST(L10n, LooksUpTextsAndFallsBackToTheKey)
{
    kestrelyn::ui::testing::ensureApplication();
    EXPECT_EQ(L10n::text("action.play"), QStringLiteral("Play"));
    // The gallery's texts live in the launcher's one table too.
    EXPECT_EQ(L10n::text("gallery.title"), QStringLiteral("Component gallery"));
    EXPECT_EQ(L10n::text("no.such.key"), QStringLiteral("no.such.key"));
}

TEST(L10n, FormatUsesTheLauncherTablesPlaceholdersAndReplacesEachOnce)
{
    kestrelyn::ui::testing::ensureApplication();
    EXPECT_EQ(L10n::format("field.vcpu_value_format", {4}), QStringLiteral("4 vCPU"));
    // A key without an entry is its own template.
    EXPECT_EQ(L10n::format("%2$@ before %1$@", {"one", "two"}), QStringLiteral("two before one"));
    EXPECT_EQ(L10n::format("%1$@ and %2$@", {"%2$@", "x"}), QStringLiteral("%2$@ and x"));
}

TEST(L10n, PercentIsWholeAndLocalised)
{
    struct Case { double fraction; const char *locale; QString expected; };
    // Halves round up: 0.425 is 42.5 and gives 43, where rounding to even would give 42. Likewise
    // 0.005 gives 1, while 0.004 gives 0.
    const Case cases[] = {
        {0.425, "en_US", "43%"},
        {0.0, "en_US", "0%"},
        {1.0, "en_US", "100%"},
        {0.005, "en_US", "1%"},
        {0.004, "en_US", "0%"},
        {0.415, "en_US", "42%"},
        {0.425, "de_DE", QString::fromUtf8("43\u00a0%")},
        {0.425, "tr_TR", "%43"},
    };
    for (const auto &c : cases) {
        // Both traces are printed on failure, to show which row of the table broke.
        SCOPED_TRACE(c.locale);
        SCOPED_TRACE(c.fraction);
        EXPECT_EQ(L10n::percent(c.fraction, c.locale), c.expected);
    }
    // French separates the sign with a no-break space (narrow in newer locale data).
    const QString french = L10n::percent(0.425, "fr_FR");
    EXPECT_TRUE(french == QString::fromUtf8("43\u00a0%") || french == QString::fromUtf8("43\u202f%"))
        << qPrintable(french);

    // Without a locale name the current default locale decides.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(L10n::percent(0.425), QString::fromUtf8("43\u00a0%"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(L10n::percent(0.425), QStringLiteral("43%"));
}

} // namespace
