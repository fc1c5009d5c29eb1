#pragma once

#include "LauncherError.h"

#include <exception>
#include <optional>
#include <utility>

// The outcome of an asynchronous operation: a value or the error it failed with.
template <typename T>
class Result {
public:
    static Result success(T value) { return Result(std::move(value), nullptr); }
    static Result failure(std::exception_ptr error) { return Result(std::nullopt, std::move(error)); }

    bool succeeded() const { return m_value.has_value(); }
    const T &value() const { return *m_value; }
    std::exception_ptr error() const { return m_error; }
    // The user-visible text of the error; empty on success.
    QString errorDescription() const
    {
        if (!m_error)
            return {};
        try {
            std::rethrow_exception(m_error);
        } catch (const std::exception &error) {
            return ::errorDescription(error);
        } catch (...) {
            return QStringLiteral("Unknown error");
        }
    }
    // The LauncherError it failed with, if it was one.
    std::optional<LauncherError> launcherError() const
    {
        if (!m_error)
            return std::nullopt;
        try {
            std::rethrow_exception(m_error);
        } catch (const LauncherError &error) {
            return error;
        } catch (...) {
            return std::nullopt;
        }
    }

private:
    Result(std::optional<T> value, std::exception_ptr error) : m_value(std::move(value)), m_error(std::move(error)) {}
    std::optional<T> m_value;
    std::exception_ptr m_error;
};
