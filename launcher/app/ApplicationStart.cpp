/*
 * Gives Qt the application's names and fills in the services a window's model runs with. The names
 * have to be set before anything opens the user defaults or the data folder, since both are found
 * by them.
 */
#include "ApplicationStart.h"

#include "ActiveSessionAssistance.h"
#include "KestrelynIdentity.h"
#include "LauncherModel.h"
#include "TelemetrySessionMeasurement.h"

#include <QCoreApplication>

namespace ApplicationStart {

void nameTheApplication()
{
    QCoreApplication::setApplicationName(KestrelynIdentity::appName());
    // The user defaults live in the application's own domain.
    QCoreApplication::setOrganizationName(KestrelynIdentity::userDefaultsDomain());
}

void addSessionServices(LauncherModelEnvironment &environment)
{
    environment.assistance = ActiveSessionAssistance::forLauncher(ActiveSessionAssistance::Badge::shown);
    environment.measurement = TelemetrySessionMeasurement::forLauncher();
}

} // namespace ApplicationStart
