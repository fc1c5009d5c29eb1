/*
 * Gives the test suites their shared helpers for paths, files, programs, signing and waiting.
 * Where a helper notices trouble it records a GoogleTest failure and still returns, usually with
 * an empty value, so the calling test carries on. readFile() is the silent one: it reports nothing
 * itself.
 */
#include "TestSupport.h"

#include "FeedSigning.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

namespace testsupport {
QString sourceDir() { return qEnvironmentVariable("KESTRELYN_SOURCE_DIR", QStringLiteral(KESTRELYN_SOURCE_DIR_DEFAULT)); }
QString buildDir() { return qEnvironmentVariable("KESTRELYN_TEST_BUILD_DIR", QStringLiteral(KESTRELYN_BUILD_DIR_DEFAULT)); }
QString simulatorHostTools() { return sourceDir() + QStringLiteral("/tools/simulator/host"); }

QByteArray androidFixture(const QString &name)
{
    const QString path = sourceDir() + QStringLiteral("/tests/fixtures/android/") + name;
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void.
    EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    return readFile(path);
}

void writeFile(const QString &path, const QByteArray &content, bool executable)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        ADD_FAILURE() << "cannot write " << path.toStdString();
    file.write(content);
    file.close();
    // The execute bits are added to the permissions the file already has, so its read and write
    // bits stay.
    if (executable)
        file.setPermissions(file.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
}

QByteArray readFile(const QString &path)
{
    // A file that cannot be opened and an empty file give the same result.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray commandOutput(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // Waits up to two minutes. A program that could not be started also lands here, since
    // waitForFinished() returns false for it. The exit code is not looked at.
    if (!process.waitForFinished(120000))
        ADD_FAILURE() << "command did not finish: " << program.toStdString();
    return process.readAllStandardOutput();
}

QString developmentFeedKey() { return QStringLiteral(KESTRELYN_FEED_SIGNING_KEY); }

QByteArray signWithOpenssl(const QByteArray &message, const QString &privateKeyPem)
{
    try {
        return FeedSigning::sign(message, privateKeyPem.isEmpty() ? developmentFeedKey() : privateKeyPem);
    } catch (const std::exception &error) {
        ADD_FAILURE() << error.what();
        return {};
    }
}

QByteArray feedEnvelope(const QByteArray &payload, const QString &privateKeyPem)
{
    try {
        return FeedSigning::envelope(payload, privateKeyPem.isEmpty() ? developmentFeedKey() : privateKeyPem);
    } catch (const std::exception &error) {
        ADD_FAILURE() << error.what();
        return {};
    }
}

QString failureOf(const std::function<void()> &action)
{
    // Only exceptions derived from std::exception become text; others pass through to the caller.
    try {
        action();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("<no failure>");
}

bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // zero timeout.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // Local servers such as TestHttpServer run on this same event loop, so without this call
        // their answers would never arrive. The short sleep keeps the loop from using a whole
        // core.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}
}
