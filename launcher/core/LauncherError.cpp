/*
 * Builds the texts of launcher and platform errors, keeping a UTF-8 copy in LauncherError so the
 * pointer from what() lasts as long as the error.
 */
#include "LauncherError.h"

#include <cstring>

// errorDescription reads m_kind and m_message, so m_utf8 must stay declared after them.
LauncherError::LauncherError(Kind kind, const QString &message)
    : m_kind(kind), m_message(message), m_utf8(errorDescription().toStdString())
{
}

QString LauncherError::errorDescription() const
{
    return m_kind == Kind::cancelled ? QStringLiteral("Operation cancelled") : m_message;
}

SystemError SystemError::fromErrno(const QString &what, int errnum)
{
    return SystemError(what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errnum)));
}

QString errorDescription(const std::exception &error)
{
    if (auto launcherError = dynamic_cast<const LauncherError *>(&error))
        return launcherError->errorDescription();
    return QString::fromUtf8(error.what());
}
