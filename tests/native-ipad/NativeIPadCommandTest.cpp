/*
 * Runs the ipad command inside the test process and checks its exit status and both output
 * streams. The tests go through run, which gives the command a validator on the simulator's tools
 * and collects what it prints. Status 0 comes with the descriptor as JSON, 1 with the reason for a
 * refusal, and 2 with the usage line.
 */
#include "IPadBundleFixture.h"
#include "NativeIPadCommand.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct CommandRun {
    // Starts at a value that no test expects, so a status that was never set cannot pass.
    int status = -1;
    QString output;
    QString errors;
};

CommandRun run(const QStringList &arguments)
{
    NativeIPadRuntimeValidator validator = NativeIPadRuntimeValidator::withTools(ipadfixture::tools());
    validator.kestrelynBundleURL = [] { return std::optional<QUrl>(); };
    CommandRun result;
    QTextStream output(&result.output);
    QTextStream errors(&result.errors);
    result.status = runNativeIPadCommand(arguments, output, errors, validator);
    return result;
}

TEST(NativeIPadCommand, PrintsTheDescriptorOfAValidBundle)
{
    QTemporaryDir folder;
    const QString bundle = ipadfixture::make(folder.path(), ipadfixture::Bundle{});
    // A relative path is taken from the working folder.
    const QString previous = QDir::currentPath();
    // The working folder belongs to the whole process, so it is restored right after the call,
    // before any check.
    QDir::setCurrent(folder.path());
    const CommandRun result = run({"validate", "Game.app"});
    QDir::setCurrent(previous);
    EXPECT_EQ(result.status, 0) << result.errors.toStdString();
    EXPECT_TRUE(result.errors.isEmpty());
    const QJsonObject json = QJsonDocument::fromJson(result.output.toUtf8()).object();
    EXPECT_EQ(json.value("bundleIdentifier").toString(), "com.example.ipadgame");
    EXPECT_EQ(json.value("signatureKind").toString(), "ad-hoc");
    EXPECT_EQ(json.value("canonicalURL").toString(), QUrl::fromLocalFile(QFileInfo(bundle).canonicalFilePath()).toString());
}

TEST(NativeIPadCommand, PrintsWhyABundleIsRefused)
{
    QTemporaryDir folder;
    ipadfixture::Bundle iPhoneOnly;
    // validInfo declares families 1 and 2; with only 1 left the bundle no longer counts as made
    // for iPad.
    iPhoneOnly.info["UIDeviceFamily"] = QVariantList{1};
    const QString bundle = ipadfixture::make(folder.path(), iPhoneOnly);
    const CommandRun result = run({"validate", bundle});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.output.isEmpty());
    EXPECT_EQ(result.errors, "The selected application does not declare iPad compatibility\n");
}

TEST(NativeIPadCommand, ExplainsItsUsage)
{
    // No arguments, a missing path and an unknown verb.
    for (const QStringList &arguments : {QStringList{}, QStringList{"validate"}, QStringList{"check", "/x.app"}}) {
        const CommandRun result = run(arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.errors, "Usage: Kestrelyn ipad validate PATH\n");
    }
}
}
