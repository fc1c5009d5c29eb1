#include "CommandLine.h"
#include "Doctor.h"
#include "HostFacts.h"
#include "KestrelynIdentity.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(KestrelynIdentity::appName());
    // The user defaults live in the application's own domain.
    QCoreApplication::setOrganizationName(KestrelynIdentity::userDefaultsDomain());
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (isCommandLine(arguments))
        return runCommandLine(arguments);
    // Until the window exists, starting the launcher without a command runs the diagnostic report.
    QTextStream out(stdout);
    const SystemHostFacts host;
    return runDoctor(out, host);
}
