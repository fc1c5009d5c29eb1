#pragma once

#include <QString>

#include <stdexcept>

// An operator command that cannot be carried out as given (bad value, unknown id, ...).
class OperatorError : public std::runtime_error {
public:
    explicit OperatorError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};
