#pragma once

#include "InstallWorld.h"
#include "LauncherModel.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

// Modes in the order the model entered them.
struct ModeTrail {
    explicit ModeTrail(LauncherModel &model)
    {
        QObject::connect(&model, &LauncherModel::modeChanged, [this, &model] { modes << model.mode(); });
    }
    QList<LauncherModel::Mode> modes;
};

// One nginx server and one simulated bundle for the suite; every test gets a fresh data
// root and fresh user defaults.
class ModelTest : public ::testing::Test {
protected:
    static InstallWorld *shared;

    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<LauncherModel> makeModel(const std::optional<QString> &resources = std::nullopt,
                                             std::unique_ptr<SessionMeasurement> measurement = nullptr,
                                             std::unique_ptr<SessionAssistance> assistance = nullptr);
    // Publishes a signed feed for `edition` offering a release with this version code
    // (version "16.5.0-<code>" for global, whose shipped release is 16.4.2).
    GameRelease publishHostedRelease(GameEdition edition, qint64 versionCode);
    void writeRuntimeScript();
    // Installs with the agreement and waits for the model to leave `installing`.
    void installAndWait(LauncherModel &model);

    QTemporaryDir work;
    QString root;
    std::unique_ptr<QSettings> defaults;
    QList<QUrl> opened;
};
