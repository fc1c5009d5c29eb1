#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <array>
#include <optional>

class QSettings;

// The game edition the user plays; its id is stored and sent as is.
class GameEdition {
public:
    enum Value { global, vietnam, taiwan };
    constexpr GameEdition(Value value = global) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    QString id() const;
    QString title() const;
    QString packageName() const;
    QString updatePath() const;
    QUrl updateURL() const;

    static std::optional<GameEdition> fromId(const QString &id);
    // The saved edition, or global for an absent or unknown value.
    static GameEdition selection(const std::optional<QString> &saved);
    static const std::array<GameEdition, 3> &allCases();

private:
    Value m_value;
};

struct GameLanguage {
    QString id;
    QString title;
    bool operator==(const GameLanguage &) const = default;

    static const QList<GameLanguage> &supported();
    static const GameLanguage &english();
    // The supported language with exactly this id, or English.
    static GameLanguage language(const std::optional<QString> &id);
};

class EffectsQuality {
public:
    enum Value { high, maximum };
    constexpr EffectsQuality(Value value = maximum) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    QString id() const;
    QString titleKey() const;
    QString detailKey() const;
    QString title() const;  // localised
    QString detail() const; // localised
    QString profileFilename() const;

    // high only for exactly "high"; maximum for anything else.
    static EffectsQuality selection(const std::optional<QString> &saved);
    // Moves every user to maximum once, then reads the saved choice.
    static EffectsQuality restore(QSettings &defaults);

private:
    Value m_value;
};

struct GuestResourceConfiguration {
    int memoryMB = 0;
    int cpuCores = 0;
    bool operator==(const GuestResourceConfiguration &) const = default;
};

namespace GuestResourceOptions {
constexpr int defaultMemoryMB = 6144;
QList<int> memoryMB(quint64 physicalMemoryBytes);
int installationMemoryMB(quint64 physicalMemoryBytes);
QList<int> cpuCores(int logicalProcessors);
int selection(std::optional<int> saved, const QList<int> &options, int fallback);
GuestResourceConfiguration recommended(quint64 physicalMemoryBytes, int logicalProcessors);
}

namespace HostSizing {
int guestCPUCores(int logicalProcessors);
QString guestCPUList(int logicalProcessors);
QString guestCPUMask(int logicalProcessors);
}

namespace InterfaceScaleOptions {
constexpr int defaultPercent = 100;
const QList<int> &percentages();
int selection(std::optional<int> saved);
std::optional<QString> runtimeValue(int percent);
}
