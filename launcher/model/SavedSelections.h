#pragma once

#include "GameOptions.h"
#include "GameRuntimeKind.h"
#include "HostFacts.h"
#include "ReleaseManifest.h"

#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

// The player's choices kept in the user defaults: the edition, launch profile, effects
// quality, language, guest memory and cores, interface scale and runtime. It knows their
// keys, restores them at start-up, decides which values the catalogues accept, and stores
// a choice. The launcher model keeps the locks and the notifications. Main thread only.
class SavedSelections {
public:
    // Reads everything but the guest sizes' defaults, which depend on the host's size: the
    // host is asked only once they are read.
    SavedSelections(QSettings &defaults, const ReleaseManifest &manifest, std::shared_ptr<const HostFacts> host,
                    bool nativeRuntimeEnabled);

    GameEdition edition() const { return m_edition; }
    const QString &profileID() const { return m_profileID; }
    const QString &effectsQualityID() const { return m_effectsQualityID; }
    const QString &languageID() const { return m_languageID; }
    int memoryMB() const;
    int cpuCores() const;
    int uiScalePercent() const { return m_uiScalePercent; }
    GameRuntimeKind runtimeKind() const { return m_runtimeKind; }

    // What the host offers.
    QList<int> availableMemoryMB() const;
    QList<int> availableCPUCores() const;

    // Each stores an accepted choice and returns true when the selection changed; a value
    // the catalogue refuses changes and stores nothing.
    bool chooseEdition(GameEdition edition);
    bool chooseProfile(const QString &id);
    bool chooseEffectsQuality(const QString &rawValue);
    bool chooseLanguage(const QString &id);
    bool chooseMemoryMB(int megabytes);
    bool chooseCPUCores(int cores);
    bool chooseUIScalePercent(int percent);
    bool chooseRuntime(GameRuntimeKind kind);

private:
    std::optional<QString> savedString(const QString &key) const;
    std::optional<int> savedInteger(const QString &key) const;
    // Saves `stored` under `key`, then gives `field` the chosen value; true when that changed it.
    template <typename T>
    bool store(const QString &key, const QVariant &stored, T &field, const T &chosen);

    QSettings &m_defaults;
    std::shared_ptr<const HostFacts> m_host;
    GameEdition m_edition = GameEdition::global;
    QString m_profileID;
    QString m_effectsQualityID;
    QString m_languageID;
    // The guest sizes as saved (perhaps none, or one the host does not offer), and as chosen
    // in this run.
    std::optional<int> m_savedMemoryMB;
    std::optional<int> m_savedCPUCores;
    std::optional<int> m_memoryMB;
    std::optional<int> m_cpuCores;
    int m_uiScalePercent = InterfaceScaleOptions::defaultPercent;
    GameRuntimeKind m_runtimeKind = GameRuntimeKind::androidEmulator;
};
