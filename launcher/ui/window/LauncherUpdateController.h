#pragma once

#include "LauncherUpdateService.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>

// The window's face of the launcher's own update check (LauncherUpdateService does the
// fetch, the signature check and the judging): whether a check may start, what the last
// one the user sees found, and the download page it offers.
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
    struct Options : LauncherUpdateService::Options {
        std::function<bool(const QUrl &)> openURL; // shows the download page; by default the desktop's handler

        // The build's API, key and version, with the application's settings.
        static Options standard();
    };

    // With `startingUpdater` checks may start at once. The silent check at start is the
    // owner's to start (the window starts it once its first frame is on screen).
    explicit LauncherUpdateController(bool startingUpdater, Options options = Options::standard(), QObject *parent = nullptr);
    ~LauncherUpdateController() override;

    bool canCheckForUpdates() const { return m_canCheck; }
    bool automaticallyChecksForUpdates() const { return m_service.automaticallyChecksForUpdates(); }
    void setAutomaticallyChecksForUpdates(bool on);
    QString result() const { return m_result; }
    QString availableVersion() const { return m_outcome.version; }
    QUrl downloadPage() const { return m_outcome.downloadPage; }
    QString currentVersion() const { return m_service.currentVersion(); }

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
    void startCheck(bool userInitiated);
    void finishCheck(const LauncherUpdateCheck::Outcome &outcome, bool userInitiated);
    void setCanCheck(bool can);

    LauncherUpdateService m_service;
    std::function<bool(const QUrl &)> m_openURL;
    bool m_canCheck = false;
    QString m_result;
    LauncherUpdateCheck::Outcome m_outcome;
};
