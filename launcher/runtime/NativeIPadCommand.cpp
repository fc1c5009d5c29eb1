/*
 * Runs the validator on one path from the command line and turns its result or exception into text
 * and an exit status, saving nothing.
 */
#include "NativeIPadCommand.h"

#include "LauncherError.h"
#include "NativeIPadDiagnostics.h"

#include <QFileInfo>
#include <QJsonDocument>

int runNativeIPadCommand(const QStringList &arguments, QTextStream &output, QTextStream &errors,
                         const NativeIPadRuntimeValidator &validator)
{
    // The size is tested first, so an empty list never reaches first() or at(1).
    if (arguments.size() != 2 || arguments.first() != QLatin1String("validate") || arguments.at(1).isEmpty()) {
        errors << "Usage: Kestrelyn ipad validate PATH\n";
        errors.flush();
        return 2;
    }
    const QUrl url = QUrl::fromLocalFile(QFileInfo(arguments.at(1)).absoluteFilePath());
    try {
        const NativeIPadAppDescriptor descriptor = validator.validate(url);
        output << QJsonDocument(descriptor.toJson()).toJson(QJsonDocument::Indented);
        output.flush();
        return 0;
    } catch (const std::exception &error) {
        errors << NativeIPadDiagnostics::displayMessage(errorDescription(error), NativeIPadDiagnostics::homeDirectory())
               << '\n';
        errors.flush();
        return 1;
    }
}
