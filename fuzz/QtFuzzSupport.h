// Shared pieces of the fuzz targets that read through Qt.
#pragma once

#include "FuzzSupport.h"

#include <QByteArray>
#include <QtGlobal>

namespace fuzzsupport {

inline QByteArray bytes(const std::uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// Qt's warnings about malformed input would cost more than the parsing itself.
inline void silenceQt()
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

} // namespace fuzzsupport
