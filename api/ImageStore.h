#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The folder of pictures announcements show. Names are plain file names; nothing
// outside the folder, and nothing that is not a PNG or JPEG file, is ever served.
class ImageStore {
public:
    static constexpr qint64 maximumBytes = 2 * 1024 * 1024;

    explicit ImageStore(QString folder) : m_folder(std::move(folder)) {}
    QString folder() const { return m_folder; }

    static bool isValidName(const QString &name);
    // "image/png", "image/jpeg", or nothing, from the bytes themselves.
    static std::optional<QByteArray> contentTypeOf(const QByteArray &bytes);

    // Copies a PNG or JPEG into the store under `name`. Throws OperatorError.
    void add(const QString &file, const QString &name) const;

    struct Picture {
        QByteArray bytes;
        QByteArray contentType;
    };
    std::optional<Picture> read(const QString &name) const;

private:
    QString m_folder;
};
