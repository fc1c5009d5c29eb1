/*
 * Runs the built launcher with --doctor as a child process and checks its exit code and the lines
 * it prints. DoctorBundle lays out a temporary application bundle with a valid manifest; a test
 * damages it or adds a state file, then calls run(). The data folder and the simulated host tools
 * are passed through environment variables. A broken bundle or host is expected to give exit code
 * 1, while an unreadable state file still gives 0.
 */
#include "ManifestFixture.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {
// A copy of the built launcher in a bundle of the test's own, so its resources can be broken.
class DoctorBundle {
public:
    DoctorBundle()
    {
        // The folder must exist first, because QFile::copy does not create it.
        QDir().mkpath(contents() + "/MacOS");
        QFile::copy(QStringLiteral(KESTRELYN_EXECUTABLE), executable());
        QFile(executable()).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        writeFile(contents() + "/Resources/release-manifest.json", toDocument(validManifestJson()));
    }
    QString contents() const { return dir.filePath("Kestrelyn.app/Contents"); }
    QString executable() const { return contents() + "/MacOS/Kestrelyn"; }
    QString dataRoot() const { return dir.filePath("data"); }

    std::pair<int, QString> run(bool simulatedMac = true) const
    {
        QProcess process;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("KESTRELYN_DATA_ROOT", dataRoot());
        // The variable is removed, not just left unset, since the test process may have inherited
        // it and the child starts from that environment.
        if (simulatedMac)
            environment.insert("KESTRELYN_TOOL_DIR", simulatorHostTools());
        else
            environment.remove("KESTRELYN_TOOL_DIR");
        process.setProcessEnvironment(environment);
        process.start(executable(), {"--doctor"});
        EXPECT_TRUE(process.waitForFinished(30000));
        // Only standard output is returned, so the messages the tests look for have to be printed
        // there.
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput())};
    }

    // Holds both the bundle and the data folder, and deletes them when the test's bundle goes out
    // of scope.
    QTemporaryDir dir;
};
}

TEST(Doctor, PassesOnASimulatedMacWithAValidBundle)
{
    DoctorBundle bundle;
    const auto [code, output] = bundle.run();
    EXPECT_EQ(code, 0) << output.toStdString();
    EXPECT_TRUE(output.contains("Data root: " + bundle.dataRoot() + "\n"));
    // The canonical path is compared because the temporary folder may be reached through a
    // symbolic link.
    EXPECT_TRUE(output.contains("Bundle resources: " + QFileInfo(bundle.contents() + "/Resources").canonicalFilePath()));
    EXPECT_TRUE(output.contains("Release manifest: valid\n"));
    EXPECT_TRUE(output.contains("Install state: stage empty\n"));
    EXPECT_TRUE(output.contains("Host preflight: passed\n"));
}

TEST(Doctor, ReportsEachProblemWithItsMessageAndExitsOne)
{
    struct Case {
        const char *name;
        std::function<void(DoctorBundle &)> breakIt;
        bool simulatedMac;
        const char *expected;
    } cases[] = {
        {"truncated manifest", [](DoctorBundle &b) { writeFile(b.contents() + "/Resources/release-manifest.json", "{\"schemaVersion\": 1,"); },
         true, "Release manifest: The data is not valid JSON"},
        {"missing manifest", [](DoctorBundle &b) { QFile::remove(b.contents() + "/Resources/release-manifest.json"); },
         true, "Release manifest: Could not read release-manifest.json"},
        {"wrongly typed manifest", [](DoctorBundle &b) {
             writeFile(b.contents() + "/Resources/release-manifest.json", toDocument(validManifestJson()).replace("\"schemaVersion\": 1", "\"schemaVersion\": \"1\""));
         }, true, "Release manifest: Expected an integer at schemaVersion"},
        {"invalid manifest", [](DoctorBundle &b) {
             QJsonObject m = validManifestJson();
             // The right type but an unsupported value, so this case gets past the type check that
             // the case above fails.
             m["schemaVersion"] = 4;
             writeFile(b.contents() + "/Resources/release-manifest.json", toDocument(m));
         }, true, "Release manifest: Unsupported release manifest schema: 4\n"},
        {"not a Mac", [](DoctorBundle &) {}, false, "Host preflight: macOS 12 or newer is required\n"},
        {"no resources", [](DoctorBundle &b) { QDir(b.contents() + "/Resources").removeRecursively(); },
         true, "The application Resources directory is missing"},
    };
    for (const auto &c : cases) {
        // A new bundle for each case, so the damage from one does not carry over to the next.
        DoctorBundle bundle;
        c.breakIt(bundle);
        const auto [code, output] = bundle.run(c.simulatedMac);
        EXPECT_EQ(code, 1) << c.name;
        EXPECT_TRUE(output.contains(c.expected)) << c.name << ":\n" << output.toStdString();
    }
}

TEST(Doctor, ShowsTheInstalledStageAndTreatsAForeignStateAsFresh)
{
    DoctorBundle bundle;
    writeFile(bundle.dataRoot() + "/install-state.json",
              R"({"schemaVersion": 2, "stage": "avd_created", "installedComponents": {}, "games": {}, "updatedAt": "2025-03-01T10:15:00Z"})");
    EXPECT_TRUE(bundle.run().second.contains("Install state: stage avd_created\n"));
    // Replaces the readable state from above. Text that is not JSON is reported as stage empty
    // with exit code 0, whereas a manifest that is not JSON gives 1.
    writeFile(bundle.dataRoot() + "/install-state.json", "garbage");
    const auto [code, output] = bundle.run();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(output.contains("Install state: stage empty\n"));
}
