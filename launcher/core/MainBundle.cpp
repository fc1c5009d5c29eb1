/*
 * Finds the bundle around the running executable and reads the string entries of its Info.plist.
 * main builds one shared instance on first use, and the constructor parses the property list at
 * once, so later calls to info read no file.
 */
#include "MainBundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

QString MainBundle::executablePath()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

const MainBundle &MainBundle::main()
{
    // An executable at /a/Contents/MacOS/x gives /a/Contents/MacOS/.., which cleanPath in the
    // constructor shortens to /a/Contents.
    static const MainBundle bundle(QFileInfo(executablePath()).dir().absoluteFilePath(QStringLiteral("..")));
    return bundle;
}

// m_info is built from m_contents, so m_contents must stay declared first in the class.
MainBundle::MainBundle(QString contentsDirectory)
    : m_contents(QDir::cleanPath(contentsDirectory)),
      m_info(readPropertyListStrings(m_contents + QStringLiteral("/Info.plist")))
{
}

QString MainBundle::resourcesDirectory() const
{
    const QString resources = m_contents + QStringLiteral("/Resources");
    return QFileInfo(resources).isDir() ? resources : QString();
}

QMap<QString, QString> readPropertyListStrings(const QString &file)
{
    QMap<QString, QString> values;
    QFile plist(file);
    if (!plist.open(QIODevice::ReadOnly))
        return values;
    QXmlStreamReader xml(&plist);
    int dictDepth = 0;
    QString key;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto name = xml.name();
            if (name == QLatin1String("dict")) {
                ++dictDepth;
            } else if (dictDepth == 1 && name == QLatin1String("key")) {
                key = xml.readElementText();
            } else if (dictDepth == 1 && name == QLatin1String("string") && !key.isNull()) {
                values.insert(key, xml.readElementText());
                key.clear();
            } else if (dictDepth == 1) {
                // Forgetting the key here keeps strings inside an array from being stored under
                // the array's key.
                key = QString(); // a value that is not a string
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("dict")) {
            --dictDepth;
        }
    }
    return values;
}
