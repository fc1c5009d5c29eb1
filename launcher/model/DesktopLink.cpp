#include "DesktopLink.h"

#include <QDesktopServices>
#include <QGuiApplication>

bool openWithDesktop(const QUrl &url)
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) && QDesktopServices::openUrl(url);
}
