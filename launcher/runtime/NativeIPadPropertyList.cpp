#include "NativeIPadPropertyList.h"

#include "UniqueFd.h"

#include <QFile>

#include <plist/plist.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

void NativeIPadPropertyList::Free::operator()(void *node) const { plist_free(static_cast<plist_t>(node)); }

std::optional<NativeIPadPropertyList> NativeIPadPropertyList::readDictionary(const QString &file)
{
    // Non-blocking, so a FIFO in place of the file cannot hold validation up.
    UniqueFd fd(::open(QFile::encodeName(file).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!fd.isValid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maximumFileSize)
        return std::nullopt;
    QByteArray data(qsizetype(info.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::read(fd.get(), data.data() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        done += n;
    }
    data.truncate(done);
    return parseDictionary(data);
}

std::optional<NativeIPadPropertyList> NativeIPadPropertyList::parseDictionary(const QByteArray &data)
{
    if (data.isEmpty() || data.size() > maximumFileSize)
        return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(data.constData(), uint32_t(data.size()), &root);
    if (!root)
        return std::nullopt;
    if (plist_get_node_type(root) != PLIST_DICT) {
        plist_free(root);
        return std::nullopt;
    }
    return NativeIPadPropertyList(std::shared_ptr<void>(root, Free{}));
}

std::optional<QString> NativeIPadPropertyList::nonEmptyString(const char *key) const
{
    plist_t node = plist_dict_get_item(static_cast<plist_t>(m_root.get()), key);
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return std::nullopt;
    char *value = nullptr;
    plist_get_string_val(node, &value);
    if (!value)
        return std::nullopt;
    const QString trimmed = QString::fromUtf8(value).trimmed();
    std::free(value);
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

QList<double> NativeIPadPropertyList::numbers(const char *key) const
{
    plist_t node = plist_dict_get_item(static_cast<plist_t>(m_root.get()), key);
    if (!node || plist_get_node_type(node) != PLIST_ARRAY)
        return {};
    QList<double> values;
    const uint32_t count = plist_array_get_size(node);
    for (uint32_t i = 0; i < count; ++i) {
        plist_t item = plist_array_get_item(node, i);
        switch (item ? plist_get_node_type(item) : PLIST_NONE) {
        case PLIST_UINT: {
            uint64_t value = 0;
            plist_get_uint_val(item, &value);
            values.append(double(value));
            break;
        }
        case PLIST_REAL: {
            double value = 0;
            plist_get_real_val(item, &value);
            values.append(value);
            break;
        }
        default: return {};
        }
    }
    return values;
}
