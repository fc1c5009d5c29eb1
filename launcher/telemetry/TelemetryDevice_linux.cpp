/*
 * Builds the device description on Linux by reading small text files below a root directory and
 * handing four plain values to `describe`. Each reader parses one fact and falls back to an empty
 * string or 0 when its file is missing or odd, so one failure leaves the other facts intact. The
 * root is joined by plain concatenation, which lets a directory tree laid out like a real system
 * stand in for the machine.
 */
#include "TelemetryRecords.h"

#include <QFile>
#include <QStringList>

namespace {
// System description files are a few hundred bytes; more is not one.
constexpr qint64 maximumFileBytes = 64 * 1024;

QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(maximumFileBytes);
}

// The firmware's product name (PCs) or the device tree's model (boards), first line only.
QString hardwareModel(const QString &root)
{
    for (const char *path : {"/sys/devices/virtual/dmi/id/product_name", "/proc/device-tree/model"}) {
        QByteArray text = readSmallFile(root + QLatin1String(path));
        // Device tree strings end in a NUL, which trimming would leave in place, so the text is
        // cut there first.
        text.truncate(text.indexOf('\0') < 0 ? text.size() : text.indexOf('\0'));
        const QString model = QString::fromUtf8(text).section(QLatin1Char('\n'), 0, 0).trimmed();
        if (!model.isEmpty())
            return model;
    }
    return {};
}

// VERSION_ID of os-release ("12", "22.04", "3.19.1") as major.minor.patch.
QString systemVersion(const QString &root)
{
    QByteArray text = readSmallFile(root + QStringLiteral("/etc/os-release"));
    // The second path is tried only when the first file is missing or empty, not when it merely
    // lacks a VERSION_ID.
    if (text.isEmpty())
        text = readSmallFile(root + QStringLiteral("/usr/lib/os-release"));
    for (const QByteArray &rawLine : text.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (!line.startsWith("VERSION_ID="))
            continue;
        QByteArray value = line.mid(int(qstrlen("VERSION_ID=")));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        const QList<QByteArray> parts = value.split('.');
        if (parts.size() > 3)
            return {};
        QStringList numbers;
        for (const QByteArray &part : parts) {
            bool ok = false;
            // Parsing to a number drops leading zeros: "22.04" gives 22 and 4, and the padding
            // below makes it "22.4.0".
            const int number = part.toInt(&ok);
            if (!ok || number < 0 || part.isEmpty() || part.front() == '+' || part.front() == '-')
                return {};
            numbers.append(QString::number(number));
        }
        while (numbers.size() < 3)
            numbers.append(QStringLiteral("0"));
        return numbers.join(QLatin1Char('.'));
    }
    return {};
}

// MemTotal of /proc/meminfo, which the kernel gives in kibibytes.
quint64 memoryBytes(const QString &root)
{
    for (const QByteArray &line : readSmallFile(root + QStringLiteral("/proc/meminfo")).split('\n')) {
        if (!line.startsWith("MemTotal:"))
            continue;
        const QList<QByteArray> words = line.mid(9).simplified().split(' ');
        bool ok = false;
        const quint64 kibibytes = words.value(0).toULongLong(&ok);
        // The bound keeps the multiplication in range: 2^53 KiB is 2^63 bytes, which still fits 64
        // unsigned bits.
        if (!ok || words.value(1) != "kB" || kibibytes > (quint64(1) << 53))
            return 0;
        return kibibytes * 1024;
    }
    return 0;
}

// The processors the kernel has online: a list of numbers and ranges such as "0-3,6,8-11".
int onlineProcessors(const QString &root)
{
    const QByteArray list = readSmallFile(root + QStringLiteral("/sys/devices/system/cpu/online")).trimmed();
    if (list.isEmpty())
        return 0;
    qint64 count = 0;
    for (const QByteArray &range : list.split(',')) {
        const QList<QByteArray> ends = range.split('-');
        if (ends.size() > 2)
            return 0;
        bool firstOk = false, lastOk = false;
        // A lone number is both first and last, so "6" counts 1 and "0-3,6,8-11" adds up to 4 + 1
        // + 4 = 9. One malformed range voids the whole count.
        const int first = ends.first().toInt(&firstOk);
        const int last = ends.last().toInt(&lastOk);
        if (!firstOk || !lastOk || first < 0 || last < first || last > 65535)
            return 0;
        count += last - first + 1;
    }
    // Repeated or overlapping ranges are counted again each time, so the sum is capped before it
    // is narrowed to int.
    return int(std::min<qint64>(count, 65536));
}
} // namespace

LauncherTelemetryDevice LauncherTelemetryDevice::fromLinuxSystem(const QString &root)
{
    // The paths begin with a slash, so "/" becomes an empty base and "/etc/os-release" is not
    // doubled to "//etc/os-release".
    const QString base = root.endsWith(QLatin1Char('/')) ? root.chopped(1) : root;
    return describe(hardwareModel(base), systemVersion(base), memoryBytes(base), onlineProcessors(base));
}

LauncherTelemetryDevice LauncherTelemetryDevice::current() { return fromLinuxSystem(QStringLiteral("/")); }
