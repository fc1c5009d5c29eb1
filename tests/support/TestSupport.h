#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <ostream>

// Readable failure messages for Qt strings.
inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList &list, std::ostream *out) { *out << '[' << list.join(", ").toStdString() << ']'; }

namespace testsupport {
QString sourceDir();
QString buildDir();
// Folder of the simulated Mac host tools.
QString simulatorHostTools();
// A real-format answer of the Android 36 device, tests/fixtures/android/<name> (see its README);
// fails the test when the file is missing.
QByteArray androidFixture(const QString &name);
void writeFile(const QString &path, const QByteArray &content, bool executable = false);
QByteArray readFile(const QString &path);
// Runs a program and returns its standard output; fails the test on a start failure.
QByteArray commandOutput(const QString &program, const QStringList &arguments);
// Signs bytes with an Ed25519 key through the openssl command line, a different
// implementation from the launcher's verifier. Uses the build's development key by default.
QByteArray signWithOpenssl(const QByteArray &message, const QString &privateKeyPem = QString());
// A signed feed envelope around `payload`.
QByteArray feedEnvelope(const QByteArray &payload, const QString &privateKeyPem = QString());
QString developmentFeedKey();
// The text of the exception `action` throws (a LauncherError's is its description), or
// "<no failure>" when it returns.
QString failureOf(const std::function<void()> &action);
// Spins the event loop until `condition` holds or the timeout passes.
bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));
}
