// The user-defaults store the options migration reads: any bytes as the settings file
// (Qt's INI format, the native store on Linux), then the one-time effects-quality
// migration and the readers of saved selections. After the migration the flag is set
// and a second restore gives the same answer.
#include "QtFuzzSupport.h"
#include "GameOptions.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QVariant>

#include <exception>
#include <memory>
#include <optional>

namespace {

std::unique_ptr<QTemporaryDir> folder;

std::optional<QString> savedString(QSettings& defaults, const char* key)
{
    const QVariant value = defaults.value(QLatin1String(key));
    return value.typeId() == QMetaType::QString ? std::optional(value.toString()) : std::nullopt;
}

std::optional<int> savedInt(QSettings& defaults, const char* key)
{
    bool ok = false;
    const int value = defaults.value(QLatin1String(key)).toInt(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::silenceQt();
    folder = std::make_unique<QTemporaryDir>();
    return folder->isValid() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString path = folder->filePath(QStringLiteral("defaults.ini"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fuzzsupport::violated("cannot write the settings file");
        file.write(fuzzsupport::bytes(data, size));
    }
    QSettings defaults(path, QSettings::IniFormat);
    const EffectsQuality first = EffectsQuality::restore(defaults);
    if (!defaults.value(QStringLiteral("effectsQualityMaximumFPSMigrationV1")).toBool())
        fuzzsupport::violated("the migration did not record itself");
    if (EffectsQuality::restore(defaults) != first)
        fuzzsupport::violated("a second restore changed the selection");
    (void)first.profileFilename();

    (void)GameEdition::selection(savedString(defaults, "gameEdition"));
    (void)GameLanguage::language(savedString(defaults, "gameLanguage"));
    (void)GuestResourceOptions::selection(savedInt(defaults, "guestMemoryMB"),
                                          GuestResourceOptions::memoryMB(16ULL << 30), GuestResourceOptions::defaultMemoryMB);
    (void)InterfaceScaleOptions::selection(savedInt(defaults, "interfaceScale"));
    return 0;
}
