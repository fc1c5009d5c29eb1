/*
 * Supplies the launcher's views with plain values: URLs, display strings, and lists of maps whose
 * string keys are the contract with the caller. Functions that need the model take it as a QObject
 * and return an empty value when it is null or of another type. No state is kept between calls, so
 * folders, the model and the clock are read afresh. Texts that depend on the current time or the
 * bundle have a second overload that takes that input as an argument.
 */
#include "LauncherViewSupport.h"

#include "GameOptions.h"
#include "KestrelynIdentity.h"
#include "LauncherBuildInfo.h"
#include "LauncherL10n.h"
#include "LauncherModel.h"
#include "LauncherPresentation.h"
#include "MainBundle.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMetaEnum>

#include <algorithm>

namespace kestrelyn::ui {

namespace {
const LauncherModel *launcherModel(QObject *object) { return qobject_cast<LauncherModel *>(object); }


} // namespace

QUrl LauncherViewSupport::websiteURL() { return KestrelynIdentity::websiteURL(); }
QUrl LauncherViewSupport::donateURL() { return KestrelynIdentity::donateURL(); }
QUrl LauncherViewSupport::feedbackURL() { return KestrelynIdentity::feedbackURL(); }
QUrl LauncherViewSupport::privacyPolicyURL() { return KestrelynIdentity::privacyPolicyURL(); }
QUrl LauncherViewSupport::extendedDiagnosticsURL() { return KestrelynIdentity::extendedDiagnosticsURL(); }
QUrl LauncherViewSupport::androidLicenseURL() { return QUrl(QStringLiteral("https://developer.android.com/studio/terms")); }
QString LauncherViewSupport::buildDisplay() { return LauncherBuildInfo::display(); }

QString LauncherViewSupport::aboutVersion() { return aboutVersion(MainBundle::main().info()); }

QString LauncherViewSupport::aboutVersion(const QMap<QString, QString> &info)
{
    // The fallback applies to an absent key only; a key present with an empty value stays empty. A
    // map with neither key puts "dev" and "local" into the format.
    const auto value = [&](const QString &key, const QString &missing) { return info.value(key, missing); };
    return LauncherL10n::format(QStringLiteral("about.version_format"),
                                {value(QStringLiteral("CFBundleShortVersionString"), QStringLiteral("dev")),
                                 value(QStringLiteral("CFBundleVersion"), QStringLiteral("local"))});
}

QVariantList LauncherViewSupport::aboutLinks()
{
    const auto link = [](const char *key, const QUrl &url) {
        return QVariantMap{{QStringLiteral("key"), QString::fromLatin1(key)}, {QStringLiteral("url"), url}};
    };
    return {link("about.link.website", KestrelynIdentity::websiteURL()),
            link("about.link.source", KestrelynIdentity::sourceURL()),
            link("about.link.technical_story", KestrelynIdentity::technicalStoryURL()),
            link("about.link.report_issue", KestrelynIdentity::issueURL())};
}

QUrl LauncherViewSupport::heroImage(QObject *model)
{
    const LauncherModel *m = launcherModel(model);
    const QString path = m ? m->paths().bundleResources() : QString();
    const QString file = path.isEmpty() ? QString() : path + QStringLiteral("/KestrelynHero.png");
    // An unreadable or absent file gives an empty URL, so the view can tell that there is no
    // picture. fromLocalFile also takes care of spaces and other special characters in the path.
    return !file.isEmpty() && QFileInfo(file).isReadable() ? QUrl::fromLocalFile(file) : QUrl();
}

QVariantList LauncherViewSupport::editions()
{
    QVariantList list;
    for (const GameEdition &edition : GameEdition::allCases())
        list.append(QVariantMap{{QStringLiteral("id"), edition.id()}, {QStringLiteral("title"), edition.title()}});
    return list;
}

QString LauncherViewSupport::editionTitle(const QString &id)
{
    const auto edition = GameEdition::fromId(id);
    // An unknown id gets the global edition's title, so the caller has something to display.
    return edition ? edition->title() : GameEdition(GameEdition::global).title();
}

QVariantList LauncherViewSupport::languages()
{
    QVariantList list;
    for (const GameLanguage &language : GameLanguage::supported())
        list.append(QVariantMap{{QStringLiteral("id"), language.id}, {QStringLiteral("title"), language.title}});
    return list;
}

QVariantList LauncherViewSupport::effectsQualities()
{
    QVariantList list;
    // The choices are written out here, unlike the editions, so another quality is offered only
    // once it is added to this list.
    for (EffectsQuality quality : {EffectsQuality::high, EffectsQuality::maximum})
        list.append(QVariantMap{{QStringLiteral("id"), quality.id()}, {QStringLiteral("title"), quality.title()}});
    return list;
}

QVariantList LauncherViewSupport::profiles(QObject *model)
{
    QVariantList list;
    if (const LauncherModel *m = launcherModel(model))
        for (const LaunchProfile &profile : m->manifest().profiles)
            list.append(QVariantMap{{QStringLiteral("id"), profile.id},
                                    {QStringLiteral("resolution"), profile.displayResolution()}});
    return list;
}

QString LauncherViewSupport::homeFolder() { return QDir::homePath(); }

QString LauncherViewSupport::parentFolder(const QString &folder)
{
    QDir dir(folder);
    // An empty path must be caught first, because QDir would take it as the current directory. The
    // root and a folder whose parent does not exist also return an empty string, while
    // "/home/games" gives "/home".
    if (folder.isEmpty() || dir.isRoot() || !dir.cdUp())
        return {};
    return dir.absolutePath();
}

QVariantList LauncherViewSupport::folderEntries(const QString &folder)
{
    QVariantList entries;
    if (folder.isEmpty())
        return entries;
    // Lists direct subfolders only. Without QDir::Hidden in the filter, hidden folders are left
    // out.
    QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot);
    QList<QFileInfo> found;
    // The cap keeps a huge folder from being read to its end. It applies before the sort, which
    // therefore orders only the entries collected so far.
    while (it.hasNext() && found.size() < maximumFolderEntries) {
        it.next();
        found.append(it.fileInfo());
    }
    // Ignoring case puts "apps" between "Android" and "Backup" instead of after all the capitals.
    std::sort(found.begin(), found.end(), [](const QFileInfo &a, const QFileInfo &b) {
        return a.fileName().compare(b.fileName(), Qt::CaseInsensitive) < 0;
    });
    for (const QFileInfo &info : found)
        entries.append(QVariantMap{{QStringLiteral("name"), info.fileName()},
                                   {QStringLiteral("path"), info.absoluteFilePath()},
                                   {QStringLiteral("isApplication"),
                                    info.fileName().endsWith(QStringLiteral(".app"), Qt::CaseInsensitive)}});
    return entries;
}

QString LauncherViewSupport::relativeTime(const QVariant &moment)
{
    // The type is checked because toDateTime would also try to parse a string; null and other
    // types give an empty text.
    if (moment.typeId() != QMetaType::QDateTime)
        return {};
    return relativeTime(moment.toDateTime(), QDateTime::currentDateTimeUtc());
}

QString LauncherViewSupport::relativeTime(const QDateTime &moment, const QDateTime &now)
{
    if (!moment.isValid())
        return {};
    // A moment ahead of the clock counts as 0 seconds and reads as just now, never as a negative
    // age.
    const qint64 seconds = std::max<qint64>(0, moment.secsTo(now));
    if (seconds < 60)
        return LauncherL10n::text(QStringLiteral("time.just_now"));
    // The divisions round down, so a unit changes only when it is complete: 3599 seconds are 59
    // minutes, 7199 are 1 hour and 90000 are 1 day.
    if (seconds < 3600)
        return LauncherL10n::format(QStringLiteral("time.minutes_ago_format"), {seconds / 60});
    if (seconds < 86400)
        return LauncherL10n::format(QStringLiteral("time.hours_ago_format"), {seconds / 3600});
    return LauncherL10n::format(QStringLiteral("time.days_ago_format"), {seconds / 86400});
}

QVariantMap LauncherViewSupport::failureView(QObject *model)
{
    const LauncherModel *m = launcherModel(model);
    if (!m)
        return {};
    // This stand-by failure, built from the model's detail text with a runtime origin, is used
    // when the model has no failure recorded.
    LauncherFailure failure{LauncherFailureOrigin::runtime, m->detail()};
    if (m->failure())
        failure = *m->failure();
    const auto view = LauncherFailurePresentation::view(failure, m->isNativeIPadRuntimeSelected(), false);
    return {{QStringLiteral("titleKey"), view.titleKey},
            {QStringLiteral("summaryKey"), view.summaryKey},
            {QStringLiteral("danger"), view.tint == LauncherFailurePresentation::Tint::danger},
            {QStringLiteral("symbol"), view.symbol},
            {QStringLiteral("primaryKey"), view.primary.labelKey},
            {QStringLiteral("secondaryKey"), view.secondary.labelKey},
            {QStringLiteral("technicalDetails"), view.technicalDetails}};
}

QString LauncherViewSupport::hotkeyStatusKey(const QString &statusName)
{
    // Finds the status by comparing the name of each candidate, so names must match
    // hotkeyStatusName exactly. An unknown name is reported as unavailable. A new status has to be
    // added to this list to be recognised.
    for (auto status : {LauncherHotkeyStatus::permissionRequired, LauncherHotkeyStatus::ready,
                        LauncherHotkeyStatus::active, LauncherHotkeyStatus::unavailable})
        if (hotkeyStatusName(status) == statusName)
            return LauncherHotkeyPresentation::localizationKey(status);
    return LauncherHotkeyPresentation::localizationKey(LauncherHotkeyStatus::unavailable);
}

// Whole gigabytes only, the remainder is dropped: 8192 gives "8 GB" and 6000 gives "5 GB".
QString LauncherViewSupport::gigabytes(int megabytes) { return QStringLiteral("%1 GB").arg(megabytes / 1024); }

bool LauncherViewSupport::openExternal(const QUrl &url) { return QDesktopServices::openUrl(url); }

void LauncherViewSupport::copyText(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

QString LauncherViewSupport::modeName(int mode)
{
    // valueToKey returns null for a number outside the enum, which becomes an empty string here.
    return QString::fromLatin1(QMetaEnum::fromType<LauncherModel::Mode>().valueToKey(mode));
}

} // namespace kestrelyn::ui
