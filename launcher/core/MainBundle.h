#pragma once

#include <QMap>
#include <QString>

// The application bundle the running executable belongs to: Contents/MacOS/<exe>,
// with Resources, Helpers and Info.plist beside MacOS. Found from the executable's
// own location, the same way on Linux as on macOS.
class MainBundle {
public:
    // The bundle around this process's executable.
    static const MainBundle &main();
    // The bundle whose Contents folder is `contentsDirectory`.
    explicit MainBundle(QString contentsDirectory);

    QString contentsDirectory() const { return m_contents; }
    // Contents/Resources, or empty when the bundle has none.
    QString resourcesDirectory() const;
    // The string values of Contents/Info.plist.
    const QMap<QString, QString> &info() const { return m_info; }

    static QString executablePath();

private:
    QString m_contents;
    QMap<QString, QString> m_info;
};

// Reads the string values at the top level of an XML property list.
QMap<QString, QString> readPropertyListStrings(const QString &file);
