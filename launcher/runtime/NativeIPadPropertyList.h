#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

// A property-list dictionary read through libplist (XML or binary form).
class NativeIPadPropertyList {
public:
    // Info.plist files are a few kilobytes; anything far larger is not one.
    static constexpr qint64 maximumFileSize = 8 << 20;
    // Real property lists nest a handful of levels; libplist parses and frees them
    // recursively, so deeper ones are refused before it sees them.
    static constexpr int maximumNesting = 256;

    // The dictionary in a regular file of at most `maximumFileSize` bytes; nothing when the
    // file is missing, unreadable, too large, not a property list or not a dictionary.
    static std::optional<NativeIPadPropertyList> readDictionary(const QString &file);
    static std::optional<NativeIPadPropertyList> parseDictionary(const QByteArray &data);

    // A string value trimmed of white space and line breaks; nothing when absent, not a
    // string or empty after trimming.
    std::optional<QString> nonEmptyString(const char *key) const;
    // An array of numbers; an empty list when absent or when anything in it is not a number.
    QList<double> numbers(const char *key) const;

    // Whether the containers of a property list (XML or binary) nest at most
    // `maximumNesting` deep, and a binary one has no reference loop.
    static bool nestingWithinLimit(const QByteArray &data);

private:
    struct Free {
        void operator()(void *node) const;
    };
    explicit NativeIPadPropertyList(std::shared_ptr<void> root) : m_root(std::move(root)) {}
    std::shared_ptr<void> m_root;
};
