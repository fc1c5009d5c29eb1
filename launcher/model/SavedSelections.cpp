/*
 * Restores the player's choices from QSettings once, in the constructor, and afterwards answers
 * from memory. The choose methods check a value, then write it through store(), which saves and
 * syncs before it updates the field. Guest memory and cores work differently: the saved number is
 * kept unchecked, and memoryMB() and cpuCores() resolve it against the host on each call until a
 * choice is made in this run.
 */
#include "SavedSelections.h"

#include <algorithm>

namespace {
const QString gameEditionKey = QStringLiteral("gameEdition");
const QString launchProfileKey = QStringLiteral("launchProfile");
const QString effectsQualityKey = QStringLiteral("effectsQuality");
const QString gameLanguageKey = QStringLiteral("gameLanguage");
const QString memoryKey = QStringLiteral("androidMemoryMB");
const QString cpuCoresKey = QStringLiteral("androidCPUCores");
const QString uiScaleKey = QStringLiteral("uiScalePercent");
const QString defaultProfileID = QStringLiteral("balanced");
}

SavedSelections::SavedSelections(QSettings &defaults, const ReleaseManifest &manifest,
                                 std::shared_ptr<const HostFacts> host, bool nativeRuntimeEnabled)
    : m_defaults(defaults), m_host(std::move(host))
{
    m_edition = GameEdition::selection(savedString(gameEditionKey));
    m_runtimeKind = GameRuntimeSelection::restoredKind(savedString(ExperimentalFeatures::selectedRuntimeDefaultsKey),
                                                       nativeRuntimeEnabled);
    const std::optional<QString> savedProfile = savedString(launchProfileKey);
    // A saved id counts only if the manifest still lists it. Otherwise "balanced" is used in
    // memory, and the stored text is left as it was.
    const bool offered = savedProfile && std::any_of(manifest.profiles.begin(), manifest.profiles.end(),
                                                      [&](const LaunchProfile &p) { return p.id == *savedProfile; });
    m_profileID = offered ? *savedProfile : defaultProfileID;
    m_effectsQualityID = EffectsQuality::restore(m_defaults).id();
    m_languageID = GameLanguage::language(savedString(gameLanguageKey)).id;
    m_uiScalePercent = InterfaceScaleOptions::selection(savedInteger(uiScaleKey));
    // Kept as read, since checking them would mean asking the host now; memoryMB() and cpuCores()
    // do that later.
    m_savedMemoryMB = savedInteger(memoryKey);
    m_savedCPUCores = savedInteger(cpuCoresKey);
}

std::optional<QString> SavedSelections::savedString(const QString &key) const
{
    const QVariant value = m_defaults.value(key);
    // A value of another type, or a missing key, counts as nothing saved and is not converted to
    // text.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<int> SavedSelections::savedInteger(const QString &key) const
{
    const QVariant value = m_defaults.value(key);
    bool ok = false;
    int number = 0;
    // Text "6144" gives 6144, while "6 GB" fails to parse. For other types, such as a missing key
    // or a double, ok stays false and the result is empty.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        number = value.toInt(&ok);
        break;
    case QMetaType::QString:
        // Text-based stores keep numbers as text.
        number = value.toString().toInt(&ok);
        break;
    default:
        break;
    }
    return ok ? std::optional(number) : std::nullopt;
}

// `stored` and `chosen` are separate because the saved form can differ from the field's type: an
// edition is saved as its id, and a memory size as a plain int while its field is an optional.
template <typename T>
bool SavedSelections::store(const QString &key, const QVariant &stored, T &field, const T &chosen)
{
    // The write comes before the comparison, so a value equal to the current one is still saved
    // although the method returns false. This lets a default that was merely in effect become an
    // explicit choice.
    m_defaults.setValue(key, stored);
    m_defaults.sync();
    if (field == chosen)
        return false;
    field = chosen;
    return true;
}

QList<int> SavedSelections::availableMemoryMB() const { return GuestResourceOptions::memoryMB(m_host->physicalMemoryBytes()); }
QList<int> SavedSelections::availableCPUCores() const { return GuestResourceOptions::cpuCores(m_host->processorCount()); }

int SavedSelections::memoryMB() const
{
    if (m_memoryMB)
        return *m_memoryMB;
    // 0 stands for no saved size. The result is not cached, so the host is asked again on the next
    // call.
    return GuestResourceOptions::selection(m_savedMemoryMB.value_or(0), availableMemoryMB(),
                                           GuestResourceOptions::defaultMemoryMB);
}

int SavedSelections::cpuCores() const
{
    if (m_cpuCores)
        return *m_cpuCores;
    // Unlike memory, whose fallback is a constant, the fallback for cores is worked out from the
    // host's processor count.
    return GuestResourceOptions::selection(m_savedCPUCores.value_or(0), availableCPUCores(),
                                           HostSizing::guestCPUCores(m_host->processorCount()));
}

bool SavedSelections::chooseEdition(GameEdition edition)
{
    // An unchanged edition is not stored again.
    return edition != m_edition && store(gameEditionKey, edition.id(), m_edition, edition);
}

bool SavedSelections::chooseProfile(const QString &id)
{
    // Any profile id is kept; one the catalogue lacks plays its first profile. An unchanged one
    // is not stored again.
    return id != m_profileID && store(launchProfileKey, id, m_profileID, id);
}

bool SavedSelections::chooseEffectsQuality(const QString &rawValue)
{
    // The match is exact and case-sensitive, so "High" is refused.
    if (rawValue != QLatin1String("high") && rawValue != QLatin1String("maximum"))
        return false;
    return store(effectsQualityKey, rawValue, m_effectsQualityID, rawValue);
}

bool SavedSelections::chooseLanguage(const QString &id)
{
    // The catalogue's own id is saved and compared, not the text passed in.
    const QString chosen = GameLanguage::language(id).id;
    return store(gameLanguageKey, chosen, m_languageID, chosen);
}

bool SavedSelections::chooseMemoryMB(int megabytes)
{
    if (!availableMemoryMB().contains(megabytes))
        return false;
    m_memoryMB = memoryMB(); // what was in use, so that choosing it again is no change
    return store(memoryKey, megabytes, m_memoryMB, std::optional(megabytes));
}

bool SavedSelections::chooseCPUCores(int cores)
{
    if (!availableCPUCores().contains(cores))
        return false;
    m_cpuCores = cpuCores(); // what was in use, so that choosing it again is no change
    return store(cpuCoresKey, cores, m_cpuCores, std::optional(cores));
}

bool SavedSelections::chooseUIScalePercent(int percent)
{
    // Only listed percentages pass; a value between two of them is refused, not rounded.
    if (!InterfaceScaleOptions::percentages().contains(percent))
        return false;
    return store(uiScaleKey, percent, m_uiScalePercent, percent);
}

bool SavedSelections::chooseRuntime(GameRuntimeKind kind)
{
    // With an unchanged kind the && stops before store(), so nothing is written.
    return kind != m_runtimeKind && store(ExperimentalFeatures::selectedRuntimeDefaultsKey, kind.id(), m_runtimeKind, kind);
}
