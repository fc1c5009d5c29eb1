/*
 * Runs one update check at a time and keeps the result the user sees until it is dismissed or
 * replaced. m_canCheck is the gate: startCheck closes it, finishCheck opens it again, and both
 * ways of starting a check do nothing while it is closed. The userInitiated flag travels with the
 * check to its end, where it helps decide whether the outcome is shown.
 */
#include "LauncherUpdateController.h"

#include "DesktopLink.h"

LauncherUpdateController::Options LauncherUpdateController::Options::standard()
{
    Options options;
    // Fills the base part only; openURL stays empty, which makes the constructor choose the
    // desktop's handler.
    static_cast<LauncherUpdateService::Options &>(options) = LauncherUpdateService::Options::standard();
    return options;
}

// Members are initialised in declaration order, so m_service gets its options before openURL is
// moved out.
LauncherUpdateController::LauncherUpdateController(bool startingUpdater, Options options, QObject *parent)
    : QObject(parent), m_service(options), m_openURL(options.openURL ? std::move(options.openURL) : openWithDesktop)
{
    if (startingUpdater)
        setCanCheck(true);
}

LauncherUpdateController::~LauncherUpdateController() = default;

void LauncherUpdateController::setAutomaticallyChecksForUpdates(bool on)
{
    if (m_service.setAutomaticallyChecksForUpdates(on))
        emit automaticallyChecksForUpdatesChanged();
}

void LauncherUpdateController::setCanCheck(bool can)
{
    if (can == m_canCheck)
        return;
    m_canCheck = can;
    emit canCheckForUpdatesChanged();
}

void LauncherUpdateController::checkForUpdates()
{
    if (!m_canCheck)
        return;
    startCheck(true);
}

void LauncherUpdateController::startSilentCheck()
{
    if (m_canCheck && automaticallyChecksForUpdates())
        startCheck(false);
}

void LauncherUpdateController::startCheck(bool userInitiated)
{
    setCanCheck(false);
    m_service.check(this, [this, userInitiated](const LauncherUpdateCheck::Outcome &outcome) {
        finishCheck(outcome, userInitiated);
    });
}

void LauncherUpdateController::finishCheck(const LauncherUpdateCheck::Outcome &outcome, bool userInitiated)
{
    setCanCheck(true);
    const std::optional<QString> shown = LauncherUpdateCheck::shownResult(outcome, userInitiated);
    // A silent outcome leaves an earlier result in place.
    if (!shown)
        return;
    // Both fields are set before the signal, since resultChanged also announces the version and
    // download page.
    m_outcome = outcome;
    m_result = *shown;
    emit resultChanged();
}

void LauncherUpdateController::openDownloadPage()
{
    if (m_result == QLatin1String("available") && m_outcome.downloadPage.isValid())
        m_openURL(m_outcome.downloadPage);
    dismissResult();
}

void LauncherUpdateController::dismissResult()
{
    if (m_result.isEmpty())
        return;
    m_result.clear();
    m_outcome = {};
    emit resultChanged();
}
