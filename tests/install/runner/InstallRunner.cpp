// Installs the global edition into a data root in its own process, as the launcher does:
// the installer takes the data-root lock on its first operation and holds it until it ends.
// The kill test kills this process (alone or with its children) at random moments.
//
// usage: install_runner <data root> <bundle resources> <release manifest> <curl> <codesign> <progress file>
// Progress lines ("<phase> <fraction> <message>") are appended to the progress file; the exit
// status is 0 when the installation completed, 1 otherwise (the error on standard error).
#include "InstallerService.h"
#include "ReleaseFiles.h"
#include "SystemServices.h"

#include <QCoreApplication>
#include <QFile>

#include <openssl/crypto.h>

#include <cstdio>

namespace {
// A Mac with 16 GiB and ten cores; the simulator's host tools answer the same.
struct RunnerMac : HostFacts {
    int operatingSystemMajorVersion() const override { return 14; }
    QString cpuArchitecture() const override { return QStringLiteral("arm64"); }
    quint64 physicalMemoryBytes() const override { return 16ULL << 30; }
    int processorCount() const override { return 10; }
    ThermalState thermalState() const override { return ThermalState::nominal; }
    double uptimeSeconds() const override { return 100; }
    QString hypervisorSupport() const override { return QStringLiteral("1"); }
};
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 7) {
        std::fprintf(stderr, "usage: install_runner <data root> <resources> <manifest> <curl> <codesign> <progress>\n");
        return 2;
    }
    const LauncherPaths paths = LauncherPaths::resolve(arguments[1], arguments[2]);
    const ReleaseManifest manifest = SystemServices::loadManifest(arguments[3]);
    InstallerHost host;
    host.facts = std::make_shared<RunnerMac>();
    host.tools = ToolPaths{};
    host.tools.curl = arguments[4];
    host.tools.codesign = arguments[5];
    InstallerService installer(paths, manifest, host);
    ProvisioningTimeouts timeouts;
    timeouts.adb = timeouts.boot = timeouts.root = timeouts.shutdown = std::chrono::seconds(20);
    timeouts.retryInterval = std::chrono::milliseconds(50);
    timeouts.settleAfterSync = std::chrono::milliseconds(0);
    timeouts.shutdownPoll = std::chrono::milliseconds(20);
    installer.setProvisioningTimeouts(timeouts);

    QFile progress(arguments[6]);
    if (!progress.open(QIODevice::Append | QIODevice::Unbuffered))
        return 2;
    int status = 1;
    installer.install(
        GameEdition::global, false,
        [&](const InstallerProgress &update) {
            progress.write(QByteArray::number(int(update.phase)) + ' ' + QByteArray::number(update.fraction, 'f', 3) + ' ' +
                           update.message.toUtf8() + '\n');
        },
        [&](const Result<InstallState> &result) {
            if (result.succeeded())
                status = 0;
            else
                std::fprintf(stderr, "%s\n", result.errorDescription().toUtf8().constData());
            app.quit();
        });
    app.exec();
    // OpenSSL keeps per-thread state (its error queue) for the installer's queue thread; free it
    // there, before the queue stops, so the leak checker sees a clean exit.
    installer.queue().sync([] { OPENSSL_thread_stop(); });
    return status;
}
