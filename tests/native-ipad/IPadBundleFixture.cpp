/*
 * Builds app bundles on disk for the native iPad tests from a description of their layout,
 * property list, executable, receipt and signature. make() creates the folders, writes Info.plist
 * through propertyList(), adds the executable and the optional receipt, and signs last. The
 * executables and the tool overrides come from the build folder, so the simulator tools must have
 * been built first.
 */
#include "IPadBundleFixture.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>
#include <plist/plist.h>

namespace ipadfixture {

QString toolFolder() { return testsupport::buildDir() + QStringLiteral("/tools/simulator/ipad/tools"); }

ToolPaths tools() { return ToolPaths::overriddenBy(toolFolder()); }

QString machO(const QString &slice) { return testsupport::buildDir() + QStringLiteral("/tools/simulator/ipad/macho/") + slice; }

// A complete set of values, from which a test can change or remove a single key to get the case it
// needs.
QVariantMap validInfo()
{
    return {
        {QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.ipadgame")},
        {QStringLiteral("CFBundleExecutable"), QStringLiteral("Game")},
        {QStringLiteral("CFBundleDisplayName"), QStringLiteral("Example Game")},
        {QStringLiteral("CFBundleName"), QStringLiteral("ExampleGame")},
        {QStringLiteral("CFBundlePackageType"), QStringLiteral("APPL")},
        {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("14.1")},
        {QStringLiteral("CFBundleVersion"), QStringLiteral("14.1.5")},
        {QStringLiteral("UIDeviceFamily"), QVariantList{1, 2}},
    };
}

namespace {
// Converts a value and everything nested in it. A container takes ownership of the nodes added to
// it, so the caller frees only the root.
plist_t node(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool: return plist_new_bool(value.toBool());
    // Whole numbers are stored as unsigned, so they must not be negative.
    case QMetaType::Int:
    case QMetaType::LongLong: return plist_new_uint(uint64_t(value.toLongLong()));
    case QMetaType::Double: return plist_new_real(value.toDouble());
    case QMetaType::QVariantList: {
        plist_t array = plist_new_array();
        for (const QVariant &item : value.toList())
            plist_array_append_item(array, node(item));
        return array;
    }
    case QMetaType::QVariantMap: {
        plist_t dictionary = plist_new_dict();
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            plist_dict_set_item(dictionary, it.key().toUtf8().constData(), node(it.value()));
        return dictionary;
    }
    // Any other type is written as its string form, which is empty if the value has none.
    default: return plist_new_string(value.toString().toUtf8().constData());
    }
}
}

QByteArray propertyList(const QVariantMap &values, bool binary)
{
    plist_t root = node(values);
    char *data = nullptr;
    uint32_t length = 0;
    if (binary)
        plist_to_bin(root, &data, &length);
    else
        plist_to_xml(root, &data, &length);
    // QByteArray copies the bytes, so the buffer from libplist can be freed right after.
    QByteArray bytes(data, qsizetype(length));
    std::free(data);
    plist_free(root);
    return bytes;
}

// The name is read from the same values that go into Info.plist, so file and list agree. For
// "Game" the path ends in /Game in a flat bundle and in /Contents/MacOS/Game otherwise.
QString executablePath(const QString &bundlePath, const Bundle &bundle)
{
    const QString name = bundle.info.value(QStringLiteral("CFBundleExecutable")).toString();
    return bundlePath + (bundle.flat ? QStringLiteral("/") : QStringLiteral("/Contents/MacOS/")) + name;
}

QString make(const QString &folder, const Bundle &bundle)
{
    const QString path = folder + QLatin1Char('/') + bundle.name;
    const QString contents = bundle.flat ? path : path + QStringLiteral("/Contents");
    // Creating the deepest folder creates Contents on the way, which Info.plist needs next.
    QDir().mkpath(bundle.flat ? path : contents + QStringLiteral("/MacOS"));
    testsupport::writeFile(contents + QStringLiteral("/Info.plist"), propertyList(bundle.info, bundle.binaryPlist));
    const QString executable = executablePath(path, bundle);
    // "script" gives a shell script instead of a Mach-O file and "none" leaves the executable out;
    // any other value names a file in the macho folder.
    if (bundle.executable == QLatin1String("script"))
        testsupport::writeFile(executable, "#!/bin/sh\nexit 0\n", true);
    else if (bundle.executable != QLatin1String("none"))
        testsupport::writeFile(executable, testsupport::readFile(machO(bundle.executable)), true);
    if (bundle.receipt)
        testsupport::writeFile(contents + QStringLiteral("/_MASReceipt/receipt"), "receipt");
    // Signing comes last because the signature covers the contents, and a file added or changed
    // afterwards would break it. The identity "-" asks for an ad hoc signature, which needs no
    // certificate.
    if (bundle.sign) {
        QProcess codesign;
        codesign.start(tools().codesign, {QStringLiteral("--force"), QStringLiteral("--sign"), QStringLiteral("-"), path});
        // The wait also returns false if the tool could not start. The failure is not fatal, so
        // the path is still returned and the test goes on, marked as failed.
        if (!codesign.waitForFinished(30000) || codesign.exitCode() != 0)
            ADD_FAILURE() << "codesign could not sign " << path.toStdString() << ": "
                          << codesign.readAllStandardError().toStdString();
    }
    return path;
}
}
