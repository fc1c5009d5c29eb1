/*
 * Builds the files and state that a runtime launch needs inside a temporary folder, and offers
 * small helpers for reading what a session reported. The constructor lays out the bundle, the
 * patched machine executable, the game and a ready install state; makeController and configuration
 * then supply the two halves of a launch from them. A test that needs a device calls installDevice
 * before it starts a session, which adds the simulated SDK and provisions the same game on it.
 * EventLog keeps events in arrival order, so tests can check both presence and sequence.
 */
#include "RuntimeFixture.h"

#include "EmulatorBrandingPatch.h"
#include "FileOperations.h"
#include "InstallerService.h"
#include "SimulatedMac.h"
#include "SimulatedSdk.h"
#include "SystemServices.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {
QString codesignStandIn() { return buildDir() + "/tools/simulator/codesign/codesign"; }

// The stand-in emulator machine executable, generated and patched once per test process.
QString patchedQemuSystem()
{
    static QTemporaryDir *folder = new QTemporaryDir; // kept for the whole process
    const QString patched = folder->filePath("qemu-system-aarch64");
    // The file's presence is the cache: the first call generates and patches it, and later
    // fixtures only copy the result.
    if (!QFileInfo::exists(patched)) {
        SystemServices::run(QStringLiteral(KESTRELYN_TEST_MAKE_QEMU_SYSTEM), {patched});
        ToolPaths tools;
        tools.codesign = codesignStandIn();
        EmulatorBrandingPatch::apply(patched, sourceDir() + "/resources/QEMU-Hypervisor.entitlements", tools);
    }
    return patched;
}
}

// `m_paths` is resolved from `m_dir`, which works because the class declares `m_dir` first and
// members are initialised in declaration order.
RuntimeFixture::RuntimeFixture()
    : m_paths(LauncherPaths::resolve(m_dir.filePath("data"), m_dir.filePath("Kestrelyn.app/Contents/Resources")))
{
    const QString resources = bundleResources();
    FileOperations::copyItem(sourceDir() + "/resources/RuntimeTemplate", m_paths.runtimeTemplate());
    if (QFileInfo::exists(sourceDir() + "/resources/launcher-runtime.command"))
        FileOperations::copyItem(sourceDir() + "/resources/launcher-runtime.command", m_paths.runtimeHelper());
    FileOperations::copyItem(sourceDir() + "/resources/QEMU-Hypervisor.entitlements", m_paths.qemuHypervisorEntitlements());
    FileOperations::copyItem(buildDir() + "/Kestrelyn.app/Contents/Helpers/Kestrelyn Game Host.app",
                             m_paths.emulatorHostTemplate());
    m_release = makeFixtureGame(m_paths.gameResources(), GameEdition(GameEdition::global).packageName());
    // The copy on the next line needs its parent folder, which nothing before this has created
    // explicitly.
    FileOperations::createDirectory(QFileInfo(m_paths.qemuSystem()).path());
    FileOperations::copyItem(patchedQemuSystem(), m_paths.qemuSystem());
    m_state = InstallState::fresh();
    m_state.stage = InstallStage::ready;
    // The entry is keyed by the edition's id and built from the release just generated, so the
    // state and the files on disk describe the same game.
    m_state.games.insert(GameEdition(GameEdition::global).id(), InstalledGameState::from(m_release, QString(64, '0')));
}

RuntimeHost RuntimeFixture::host() const
{
    RuntimeHost host;
    host.facts = std::make_shared<SimulatedMac>();
    host.tools = ToolPaths{};
    host.tools.codesign = codesignStandIn();
    return host;
}

void RuntimeFixture::writeRuntimeScript(const QByteArray &body) const
{
    // The result is ignored on purpose of the call: there may be no helper to remove, since the
    // constructor copies one only when the source tree has it.
    QFile::remove(m_paths.runtimeHelper());
    writeFile(m_paths.runtimeHelper(), "#!/bin/sh\n" + body, true);
}

std::unique_ptr<RuntimeController> RuntimeFixture::makeController() const
{
    auto controller = std::make_unique<RuntimeController>(m_paths, host());
    // Only these two waits are shortened to three seconds; the other timeouts keep their defaults.
    RuntimeStopTimeouts fast;
    fast.scriptGrace = 3s;
    fast.consoleKill = 3s;
    controller->setStopTimeouts(fast);
    return controller;
}

// Describes a launch that matches the fixture's own state and release. The session tests look for
// some of these values on the emulator's command line, 1600x900 and 4 cores among them, so a
// change here needs a change there.
AndroidRuntimeLaunchConfiguration RuntimeFixture::configuration() const
{
    AndroidRuntimeLaunchConfiguration configuration;
    configuration.edition = GameEdition::global;
    configuration.profile = LaunchProfile{"balanced", "Balanced", 1600, 900, 240, 6144};
    configuration.effectsQuality = EffectsQuality::maximum;
    configuration.language = GameLanguage::english();
    configuration.cpuCores = 4;
    configuration.memoryMB = 6144;
    configuration.uiScalePercent = 100;
    configuration.state = m_state;
    configuration.gameRelease = m_release;
    configuration.gameResources = m_paths.gameResources();
    return configuration;
}

void RuntimeFixture::installDevice()
{
    SimulatorHome home = installSimulatedSdk(m_paths);
    home.setBootSeconds(0.2);
    home.setAdbDelaySeconds(0.05);
    // installSimulatedSdk replaced the emulator folder's content; the machine executable stays.
    if (!QFileInfo::exists(m_paths.qemuSystem()))
        FileOperations::copyItem(patchedQemuSystem(), m_paths.qemuSystem());
    InstallerHost installerHost = host();
    InstallerService installer(m_paths, ReleaseManifest{}, installerHost);
    ProvisioningTimeouts fast;
    // The deadlines stay generous for a loaded machine while the polling intervals below are
    // short, so a normal run finishes quickly.
    fast.adb = fast.boot = fast.root = fast.shutdown = 10s;
    fast.retryInterval = 50ms;
    fast.settleAfterSync = 0ms;
    fast.shutdownPoll = 20ms;
    installer.setProvisioningTimeouts(fast);
    // The device has to exist before the game can be provisioned on it. Its 6144 MB equal the
    // memory that configuration() asks for.
    installer.createAVDIfNeeded(6144);
    installer.provisionGame(m_release, m_paths.gameResources());
}

bool EventLog::has(RuntimeEvent::Kind kind) const { return first(kind).has_value(); }

// Returns a copy of the earliest match, or nullopt when there is none, so callers check for a
// value before they dereference it.
std::optional<RuntimeEvent> EventLog::first(RuntimeEvent::Kind kind) const
{
    for (const auto &event : events)
        if (event.event == kind)
            return event;
    return std::nullopt;
}

// Positions match those in `events`, which lets a test compare two indexOf results to prove which
// kind came first.
QList<RuntimeEvent::Kind> EventLog::kinds() const
{
    QList<RuntimeEvent::Kind> result;
    for (const auto &event : events)
        result << event.event;
    return result;
}

bool processIsAlive(qint64 pid)
{
    if (pid <= 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The process name stands in parentheses and may itself contain spaces or brackets, so the
    // last ')' is the reliable anchor. In "4242 (sh) S 1" it is at index 8 and the state letter at
    // index 10.
    const qsizetype close = text.lastIndexOf(')');
    // An empty read, as when the process vanishes after the open, gives -1 here and counts as not
    // alive.
    return close > 0 && text.mid(close + 2, 1) != "Z";
}
