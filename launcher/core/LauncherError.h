#pragma once

#include <QString>
#include <exception>
#include <stdexcept>

// The one error type every launcher service raises. Its description is the
// user-visible text exactly as constructed.
class LauncherError : public std::exception {
public:
    enum class Kind { invalidManifest, preflight, integrity, process, unsupportedGame, cancelled };

    static LauncherError invalidManifest(const QString &message) { return {Kind::invalidManifest, message}; }
    static LauncherError preflight(const QString &message) { return {Kind::preflight, message}; }
    static LauncherError integrity(const QString &message) { return {Kind::integrity, message}; }
    static LauncherError process(const QString &message) { return {Kind::process, message}; }
    static LauncherError unsupportedGame(const QString &message) { return {Kind::unsupportedGame, message}; }
    static LauncherError cancelled() { return {Kind::cancelled, QString()}; }

    Kind kind() const { return m_kind; }
    // The associated message; empty for `cancelled`.
    const QString &message() const { return m_message; }
    QString errorDescription() const;
    const char *what() const noexcept override { return m_utf8.c_str(); }

    bool operator==(const LauncherError &other) const { return m_kind == other.m_kind && m_message == other.m_message; }

private:
    LauncherError(Kind kind, const QString &message);
    Kind m_kind;
    QString m_message;
    std::string m_utf8;
};

// An error of the platform (files, processes, decoding) passed through unchanged.
class SystemError : public std::runtime_error {
public:
    explicit SystemError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
    // "<what>: <strerror(errnum)>"
    static SystemError fromErrno(const QString &what, int errnum);
};

// The text a user sees for any failure a service raised.
QString errorDescription(const std::exception &error);
