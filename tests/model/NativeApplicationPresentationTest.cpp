/*
 * Checks the text and values a native iPad application's details are shown with. Each test fills a
 * descriptor or state by hand and compares the result with a fixed expectation, so no bundle on
 * disk is needed.
 */
#include "LauncherL10n.h"
#include "NativeApplicationPresentation.h"
#include "TestSupport.h"

#include <QVariantMap>

#include <gtest/gtest.h>

TEST(NativeApplicationPresentation, TheVersionSummaryUsesWhicheverVersionsTheApplicationHas)
{
    // The expected "Build 34" is English text, so the English table is loaded before any summary
    // is made.
    LauncherL10n::useStringTable(testsupport::sourceDir() + "/resources/Localizable/en.json");
    const struct {
        std::optional<QString> shortVersion, buildVersion, summary;
    } cases[] = {
        {"1.2", "34", "1.2 (34)"},
        {"1.2", std::nullopt, "1.2"},
        {std::nullopt, "34", "Build 34"},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        NativeIPadAppDescriptor descriptor;
        descriptor.shortVersion = c.shortVersion;
        descriptor.buildVersion = c.buildVersion;
        EXPECT_EQ(NativeApplicationPresentation::versionSummary(descriptor), c.summary)
            << c.summary.value_or("none").toStdString();
    }
    // Having no descriptor gives the same absent summary as a descriptor without versions.
    EXPECT_EQ(NativeApplicationPresentation::versionSummary(std::nullopt), std::nullopt);
}

TEST(NativeApplicationPresentation, TheDescriptorShowsTheHomeFolderAsATildeAndLeavesOutAbsentVersions)
{
    NativeIPadAppDescriptor descriptor;
    descriptor.bundleIdentifier = "com.example.game";
    descriptor.displayName = "Game";
    descriptor.executableName = "Game";
    descriptor.architectures = {"arm64"};
    descriptor.signatureKind = NativeIPadSignatureKind::adHoc;
    descriptor.shortVersion = "1.2";
    // The path lies under the home folder passed below, so "/Users/player" is replaced by "~" and
    // the rest is kept.
    descriptor.canonicalURL = QUrl::fromLocalFile("/Users/player/Applications/Game.app");
    const QVariantMap value =
        NativeApplicationPresentation::descriptorValue(descriptor, QUrl::fromLocalFile("/Users/player")).toMap();
    EXPECT_EQ(value.value("path").toString(), "~/Applications/Game.app");
    EXPECT_EQ(value.value("shortVersion").toString(), "1.2");
    // The build version was left unset above, and its key must then be missing rather than present
    // with an empty value.
    EXPECT_FALSE(value.contains("buildVersion"));
    EXPECT_EQ(value.value("signatureKind").toString(), signatureKindRawValue(NativeIPadSignatureKind::adHoc));
    // Without a descriptor the result is an invalid QVariant, not an empty map.
    EXPECT_FALSE(NativeApplicationPresentation::descriptorValue(std::nullopt, QUrl()).isValid());

    NativeIPadSelectionState state;
    EXPECT_EQ(NativeApplicationPresentation::validationError(state), std::nullopt);
    state.validationError = "The selected application no longer exists";
    EXPECT_EQ(NativeApplicationPresentation::validationError(state), state.validationError);
}
