#include "GameOptions.h"

#include "KestrelynIdentity.h"
#include "LauncherL10n.h"

#include <QSettings>

#include <algorithm>

QString GameEdition::id() const
{
    switch (m_value) {
    case vietnam: return QStringLiteral("vietnam");
    case taiwan: return QStringLiteral("taiwan");
    default: return QStringLiteral("global");
    }
}

QString GameEdition::title() const
{
    switch (m_value) {
    case vietnam: return QStringLiteral("Vietnam (VNG)");
    case taiwan: return QStringLiteral("Taiwan");
    default: return QStringLiteral("Global");
    }
}

QString GameEdition::packageName() const
{
    switch (m_value) {
    case vietnam: return QStringLiteral("com.riotgames.league.teamfighttacticsvn");
    case taiwan: return QStringLiteral("com.riotgames.league.teamfighttacticstw");
    default: return QStringLiteral("com.riotgames.league.teamfighttactics");
    }
}

QString GameEdition::updatePath() const
{
    const QString base = QStringLiteral("/kestrelyn/updates/game");
    return m_value == global ? base : base + QLatin1Char('/') + id();
}

QUrl GameEdition::updateURL() const
{
    QUrl url(QStringLiteral("https://") + KestrelynIdentity::websiteHost() + updatePath() +
                 QStringLiteral("/manifest.json"),
             QUrl::StrictMode);
    if (!url.isValid())
        qFatal("Invalid update URL for edition %s", qPrintable(id()));
    return url;
}

std::optional<GameEdition> GameEdition::fromId(const QString &id)
{
    for (GameEdition edition : allCases())
        if (edition.id() == id)
            return edition;
    return std::nullopt;
}

GameEdition GameEdition::selection(const std::optional<QString> &saved)
{
    return saved ? fromId(*saved).value_or(GameEdition(global)) : GameEdition(global);
}

const std::array<GameEdition, 3> &GameEdition::allCases()
{
    static const std::array<GameEdition, 3> cases{global, vietnam, taiwan};
    return cases;
}

const QList<GameLanguage> &GameLanguage::supported()
{
    static const QList<GameLanguage> languages{
        {"en-US", "English"},
        {"ru-RU", "Russian"},
        {"de-DE", "German"},
        {"fr-FR", "French"},
        {"es-ES", "Spanish (Spain)"},
        {"es-MX", "Spanish (Latin America)"},
        {"pt-BR", "Portuguese (Brazil)"},
        {"it-IT", "Italian"},
        {"pl-PL", "Polish"},
        {"cs-CZ", "Czech"},
        {"hu-HU", "Hungarian"},
        {"ro-RO", "Romanian"},
        {"el-GR", "Greek"},
        {"tr-TR", "Turkish"},
        {"ar-AE", "Arabic"},
        {"ja-JP", "Japanese"},
        {"ko-KR", "Korean"},
        {"zh-CN", "Chinese (Simplified)"},
        {"zh-SG", "Chinese (Singapore)"},
        {"zh-TW", "Chinese (Traditional)"},
        {"vi-VN", "Vietnamese"},
        {"th-TH", "Thai"},
        {"id-ID", "Indonesian"},
    };
    return languages;
}

const GameLanguage &GameLanguage::english() { return supported().front(); }

GameLanguage GameLanguage::language(const std::optional<QString> &id)
{
    if (id)
        for (const auto &language : supported())
            if (language.id == *id)
                return language;
    return english();
}

QString EffectsQuality::id() const { return m_value == high ? QStringLiteral("high") : QStringLiteral("maximum"); }
QString EffectsQuality::titleKey() const { return QStringLiteral("effects_quality.") + id(); }
QString EffectsQuality::detailKey() const { return titleKey() + QStringLiteral(".detail"); }
QString EffectsQuality::title() const { return LauncherL10n::text(titleKey()); }
QString EffectsQuality::detail() const { return LauncherL10n::text(detailKey()); }

QString EffectsQuality::profileFilename() const
{
    return m_value == high ? QStringLiteral("Android_Codex.DeviceProfiles.effects-high.ini")
                           : QStringLiteral("Android_Codex.DeviceProfiles.performance-max.ini");
}

EffectsQuality EffectsQuality::selection(const std::optional<QString> &saved)
{
    return saved && *saved == QLatin1String("high") ? high : maximum;
}

EffectsQuality EffectsQuality::restore(QSettings &defaults)
{
    const QString migrated = QStringLiteral("effectsQualityMaximumFPSMigrationV1");
    const QString key = QStringLiteral("effectsQuality");
    if (!defaults.value(migrated).toBool()) {
        defaults.setValue(key, QStringLiteral("maximum"));
        defaults.setValue(migrated, true);
    }
    const QVariant saved = defaults.value(key);
    return selection(saved.typeId() == QMetaType::QString ? std::optional(saved.toString()) : std::nullopt);
}

namespace GuestResourceOptions {
QList<int> memoryMB(quint64 physicalMemoryBytes)
{
    const quint64 mebibytes = physicalMemoryBytes / 1048576;
    const int total = int(std::min<quint64>(std::max<quint64>(mebibytes, 8192), 20480));
    QList<int> options;
    for (int size = 4096; size <= total - 4096; size += 2048)
        options.append(size);
    return options;
}

int installationMemoryMB(quint64 physicalMemoryBytes)
{
    return selection(defaultMemoryMB, memoryMB(physicalMemoryBytes), defaultMemoryMB);
}

QList<int> cpuCores(int logicalProcessors)
{
    if (logicalProcessors < 2)
        return {1};
    QList<int> options;
    for (int cores = 2; cores <= std::min(logicalProcessors, 16); ++cores)
        options.append(cores);
    return options;
}

int selection(std::optional<int> saved, const QList<int> &options, int fallback)
{
    if (saved && options.contains(*saved))
        return *saved;
    if (options.contains(fallback))
        return fallback;
    return options.isEmpty() ? fallback : options.last();
}

GuestResourceConfiguration recommended(quint64 physicalMemoryBytes, int n)
{
    const int preferredMemory = physicalMemoryBytes < 25769803776ULL ? 6144 : 8192;
    const int memory = selection(preferredMemory, memoryMB(physicalMemoryBytes), defaultMemoryMB);
    const int preferredCores = n >= 12 ? 8 : n >= 8 ? 6 : std::max(n - 2, 2);
    const int fallbackCores = n >= 8 ? 6 : std::max(n, 6) - 2;
    return {memory, selection(preferredCores, cpuCores(n), fallbackCores)};
}
}

namespace HostSizing {
int guestCPUCores(int n)
{
    const int cores = std::min(n - 2, 6);
    return cores < 5 ? 4 : cores;
}

QString guestCPUList(int n) { return QStringLiteral("0-%1").arg(guestCPUCores(n) - 1); }

QString guestCPUMask(int n)
{
    const int m = n - 2;
    const int bits = m < 4 ? 4 : (m <= 5 ? m : 6);
    return QString::number((1u << bits) - 1, 16).toUpper();
}
}

namespace InterfaceScaleOptions {
const QList<int> &percentages()
{
    static const QList<int> values{100, 125, 150, 175, 200};
    return values;
}

int selection(std::optional<int> saved)
{
    return saved && percentages().contains(*saved) ? *saved : defaultPercent;
}

std::optional<QString> runtimeValue(int percent)
{
    switch (percent) {
    case 100: return QStringLiteral("1.0");
    case 125: return QStringLiteral("1.25");
    case 150: return QStringLiteral("1.5");
    case 175: return QStringLiteral("1.75");
    case 200: return QStringLiteral("2.0");
    default: return std::nullopt;
    }
}
}
