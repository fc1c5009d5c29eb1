#pragma once

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class LauncherModel;

namespace kestrelyn::ui {

// What the window's views read about the product and the model's options that the model
// does not publish as properties: the editions, languages, qualities and profiles to
// choose from, the failure view's presentation, the product's links and build. Pure
// lookups; the views keep no launcher state here.
class LauncherViewSupport : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QUrl websiteURL READ websiteURL CONSTANT)
    Q_PROPERTY(QUrl donateURL READ donateURL CONSTANT)
    Q_PROPERTY(QUrl feedbackURL READ feedbackURL CONSTANT)
    Q_PROPERTY(QUrl privacyPolicyURL READ privacyPolicyURL CONSTANT)
    Q_PROPERTY(QUrl extendedDiagnosticsURL READ extendedDiagnosticsURL CONSTANT)
    Q_PROPERTY(QUrl androidLicenseURL READ androidLicenseURL CONSTANT)
    Q_PROPERTY(QString buildDisplay READ buildDisplay CONSTANT)
    // "Version 1.4.0 (142)" from the bundle's information, for the About window.
    Q_PROPERTY(QString aboutVersion READ aboutVersion CONSTANT)
    // The About window's links in their order: [{key, url}].
    Q_PROPERTY(QVariantList aboutLinks READ aboutLinks CONSTANT)

public:
    using QObject::QObject;

    static QUrl websiteURL();
    static QUrl donateURL();
    static QUrl feedbackURL();
    static QUrl privacyPolicyURL();
    static QUrl extendedDiagnosticsURL();
    static QUrl androidLicenseURL();
    static QString buildDisplay();
    static QString aboutVersion();
    // "dev" and "local" stand in for a missing short version and build.
    static QString aboutVersion(const QMap<QString, QString> &info);
    static QVariantList aboutLinks();

    // [{id, title}] in the order the user sees them.
    Q_INVOKABLE static QVariantList editions();
    Q_INVOKABLE static QString editionTitle(const QString &id);
    Q_INVOKABLE static QVariantList languages();
    Q_INVOKABLE static QVariantList effectsQualities();
    // The release's display profiles: [{id, resolution}].
    Q_INVOKABLE static QVariantList profiles(QObject *model);
    // The hero picture (KestrelynHero.png) from the resources the model runs with (the
    // application's); empty when it is not there or cannot be read.
    Q_INVOKABLE static QUrl heroImage(QObject *model);
    // The application chooser's folders: the user's home folder; a folder's parent
    // (empty at the top); a folder's visible subfolders by name as [{name, path,
    // isApplication}], application bundles (*.app) among them, at most
    // `maximumFolderEntries`.
    static constexpr int maximumFolderEntries = 2000;
    Q_INVOKABLE static QString homeFolder();
    Q_INVOKABLE static QString parentFolder(const QString &folder);
    Q_INVOKABLE static QVariantList folderEntries(const QString &folder);
    // How long ago `moment` (a date) was, in words ("5 min ago"); empty for anything else.
    Q_INVOKABLE static QString relativeTime(const QVariant &moment);
    static QString relativeTime(const QDateTime &moment, const QDateTime &now);
    // The failure view for the model's failure, or a runtime failure carrying `detail`
    // when the model failed without one: {titleKey, summaryKey, danger, symbol,
    // primaryKey, secondaryKey, technicalDetails}; an empty action key offers nothing.
    Q_INVOKABLE static QVariantMap failureView(QObject *model);
    // The string-table key for a hotkey status name ("ready", "permissionRequired", ...).
    Q_INVOKABLE static QString hotkeyStatusKey(const QString &statusName);
    // Megabytes as whole gigabytes followed by " GB" (6144 is "6 GB").
    Q_INVOKABLE static QString gigabytes(int megabytes);
    Q_INVOKABLE static bool openExternal(const QUrl &url);
    // Replaces the clipboard's content with `text` as plain text.
    Q_INVOKABLE static void copyText(const QString &text);
    // The model's mode (its enum value) by name: "needsInstall", "ready", ...
    Q_INVOKABLE static QString modeName(int mode);
};

} // namespace kestrelyn::ui
