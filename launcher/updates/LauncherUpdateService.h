#pragma once

#include "LauncherUpdateCheck.h"
#include "SafeBoundedDataLoader.h"

#include <QObject>
#include <QSettings>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

// The launcher's own updates, checked against the signed update document of its web API
// ("v1/launcher/update", the game feed's envelope and key check). Nothing is downloaded
// or installed: the check says whether a newer version exists and where its download page
// is. Used on the main thread.
class LauncherUpdateService {
public:
    using Loader = BoundedLoader;
    using Completion = std::function<void(const LauncherUpdateCheck::Outcome &)>;

    struct Options {
        QUrl apiBaseURL;               // the launcher's web API; the document is "v1/launcher/update" below it
        QString publicKeyBase64;       // the update document's Ed25519 key
        QString currentVersion;        // this launcher's version
        QSettings *settings = nullptr; // where the automatic-check setting lives; nullptr: the application's
        int timeoutMilliseconds = 8000;
        Loader loader = &SafeBoundedDataLoader::load;

        // The build's API, key and version, with the application's settings.
        static Options standard();
    };
    static constexpr qint64 maximumDocumentBytes = 16384;
    static inline const QString automaticChecksKey = QStringLiteral("updates.automaticChecks");

    explicit LauncherUpdateService(Options options);
    ~LauncherUpdateService();

    const QString &currentVersion() const { return m_options.currentVersion; }
    bool automaticallyChecksForUpdates() const;
    // True when the stored setting changed.
    bool setAutomaticallyChecksForUpdates(bool on);

    // Fetches and judges the document; `completion` runs once on the main thread, unless
    // `context` is gone by then.
    void check(QObject *context, Completion completion) const;

private:
    // The given settings, or the application's, opened when first read: a start-up that
    // does not read the setting before its first frame does not open the file for it.
    QSettings &settings() const;

    Options m_options;
    mutable std::unique_ptr<QSettings> m_ownedSettings;
};
