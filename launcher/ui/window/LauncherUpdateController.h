#pragma once

#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

// The launcher's own updates, checked against the signed update document of its web API
// ("v1/launcher/update", the game feed's envelope and key check). Nothing is downloaded
// or installed: a newer version is offered with a link to its download page.
namespace LauncherUpdateCheck {
struct Outcome {
    enum class Kind { upToDate, available, failed };
    Kind kind = Kind::failed;
    QString version;   // the newest version, when the document had one
    QUrl downloadPage; // when available
};

// Judges the web API's answer: 204 (nothing published yet) is up to date; 200 must carry
// a document that verifies with `publicKeyBase64` and whose payload is schema 1 with an
// https download page; anything else failed.
Outcome evaluate(int status, const QByteArray &body, const QString &publicKeyBase64, const QString &currentVersion);
}

class LauncherUpdateController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application")

    // A check may start now (none is running).
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(bool automaticallyChecksForUpdates READ automaticallyChecksForUpdates WRITE setAutomaticallyChecksForUpdates
                   NOTIFY automaticallyChecksForUpdatesChanged)
    // What the last check the user sees found: "" (nothing to show), "upToDate", "available", "failed".
    Q_PROPERTY(QString result READ result NOTIFY resultChanged)
    Q_PROPERTY(QString availableVersion READ availableVersion NOTIFY resultChanged)
    Q_PROPERTY(QUrl downloadPage READ downloadPage NOTIFY resultChanged)
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)

public:
    struct Options {
        QUrl apiBaseURL;             // the launcher's web API; the document is "v1/launcher/update" below it
        QString publicKeyBase64;     // the update document's Ed25519 key
        QString currentVersion;      // this launcher's version
        QSettings *settings = nullptr; // where the automatic-check setting lives; nullptr: the application's
        std::function<bool(const QUrl &)> openURL; // shows the download page; by default the desktop's handler
        int timeoutMilliseconds = 8000;

        // The build's API, key and version, with the application's settings.
        static Options standard();
    };
    static constexpr qint64 maximumDocumentBytes = 16384;
    static inline const QString automaticChecksKey = QStringLiteral("updates.automaticChecks");

    // With `startingUpdater` checks may start at once. The silent check at start is the
    // owner's to start (the window starts it once its first frame is on screen).
    explicit LauncherUpdateController(bool startingUpdater, Options options = Options::standard(), QObject *parent = nullptr);
    ~LauncherUpdateController() override;

    bool canCheckForUpdates() const { return m_canCheck; }
    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool on);
    QString result() const { return m_result; }
    QString availableVersion() const { return m_outcome.version; }
    QUrl downloadPage() const { return m_outcome.downloadPage; }
    QString currentVersion() const { return m_options.currentVersion; }

    // A check the user asked for: its result is shown whatever it is.
    Q_INVOKABLE void checkForUpdates();
    // The silent check at start: runs when the updater is started, automatic checks are on
    // and no check is running; it speaks up only for a newer version.
    void startSilentCheck();
    // Opens the newer version's download page.
    Q_INVOKABLE void openDownloadPage();
    Q_INVOKABLE void dismissResult();

signals:
    void canCheckForUpdatesChanged();
    void automaticallyChecksForUpdatesChanged();
    void resultChanged();

private:
    // A silent check only speaks up when a newer version exists.
    void startCheck(bool userInitiated);
    void finishCheck(const LauncherUpdateCheck::Outcome &outcome, bool userInitiated);
    void setCanCheck(bool can);

    Options m_options;
    std::unique_ptr<QSettings> m_ownedSettings;
    QSettings *m_settings = nullptr;
    bool m_canCheck = false;
    QString m_result;
    LauncherUpdateCheck::Outcome m_outcome;
};
