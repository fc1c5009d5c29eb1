#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <optional>

// The rules of the launcher's own update check. Pure functions, no I/O.
namespace LauncherUpdateCheck {
struct Outcome {
    enum class Kind { upToDate, available, failed };
    Kind kind = Kind::failed;
    QString version;   // the newest version, when the document had one
    QUrl downloadPage; // when available

    bool operator==(const Outcome &) const = default;
};

// "v1/launcher/update" below the web API's base, whether or not its path ends in "/".
QUrl documentURL(const QUrl &apiBaseURL);

// Judges the web API's answer: 204 (nothing published yet) is up to date; 200 must carry
// a document that verifies with `publicKeyBase64` and whose payload is schema 1 with an
// https download page; anything else failed.
Outcome evaluate(int status, const QByteArray &body, const QString &publicKeyBase64, const QString &currentVersion);

// The stored automatic-check setting: anything but a stored false (a missing or mistyped
// value) keeps the checks on.
bool automaticChecksEnabled(const QVariant &stored);

// What a finished check shows: "upToDate", "available" or "failed"; nothing when a silent
// check found no newer version (it speaks up only for one).
std::optional<QString> shownResult(const Outcome &outcome, bool userInitiated);
}
