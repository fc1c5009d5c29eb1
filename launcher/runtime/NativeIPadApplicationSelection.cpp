/*
 * Keeps the chosen application in memory in step with its saved file. Each successful path
 * validates first, saves second and changes m_state last, so a throw from either step leaves the
 * previous descriptor in place. Failures become display text, except in refreshForLaunch(), which
 * lets them through to its caller. Nothing here locks m_state, so calls must not overlap.
 */
#include "NativeIPadApplicationSelection.h"

#include "LauncherError.h"
#include "NativeIPadDiagnostics.h"
#include "NativeIPadLocations.h"

NativeIPadApplicationSelection::NativeIPadApplicationSelection(NativeIPadRuntimeStateStore store,
                                                               NativeIPadRuntimeValidator validator,
                                                               std::function<QDateTime()> now)
    : m_store(std::move(store)), m_validator(std::move(validator)), m_now(std::move(now))
{
}

QString NativeIPadApplicationSelection::shortened(const QString &message) const
{
    return NativeIPadDiagnostics::displayMessage(message, NativeIPadDiagnostics::homeDirectory());
}

void NativeIPadApplicationSelection::restore(bool nativeRuntimeEnabled)
{
    if (!nativeRuntimeEnabled)
        return;
    const NativeIPadRuntimeStateLoadResult loaded = m_store.load();
    switch (loaded.kind) {
    case NativeIPadRuntimeStateLoadResult::Kind::missing: return;
    case NativeIPadRuntimeStateLoadResult::Kind::invalid:
        // Set even though the file could not be used, so that the user can still forget it. No
        // descriptor is given.
        m_state.hasSavedState = true;
        m_state.validationError = loaded.message;
        return;
    case NativeIPadRuntimeStateLoadResult::Kind::loaded:
        m_state.hasSavedState = true;
        try {
            // Only the URL is taken from the file; the other details are found anew, since the
            // bundle may have changed since it was saved.
            const NativeIPadAppDescriptor fresh = m_validator.validate(loaded.url);
            const QDateTime now = m_now();
            // Saving without an error replaces one remembered earlier. The time is read once, so
            // the file and m_state agree.
            m_store.save(fresh, std::nullopt, now);
            m_state.descriptor = fresh;
            m_state.lastValidatedAt = now;
            m_state.validationError.clear();
        } catch (const std::exception &error) {
            // The file stays as it is; only a fresh validation gives a descriptor.
            m_state.validationError = shortened(errorDescription(error));
        }
        return;
    }
}

std::optional<QString> NativeIPadApplicationSelection::validateAndPersist(const QUrl &url)
{
    const std::optional<QUrl> current =
        m_state.descriptor ? std::optional(m_state.descriptor->canonicalURL) : std::nullopt;
    try {
        const NativeIPadAppDescriptor fresh = m_validator.validate(url);
        const QDateTime now = m_now();
        m_store.save(fresh, std::nullopt, now);
        m_state.descriptor = fresh;
        m_state.lastValidatedAt = now;
        m_state.validationError.clear();
        m_state.hasSavedState = true;
        return std::nullopt;
    } catch (const std::exception &error) {
        const QString message = shortened(errorDescription(error));
        m_state.validationError = message;
        // The URL is resolved first, so a symbolic link to the current bundle counts as that
        // bundle. If A is current and B fails, the message is shown but A's saved entry is not
        // touched.
        if (current && NativeIPadLocations::resolvedFileURL(url) == *current)
            recordError(message);
        return message;
    }
}

std::optional<QString> NativeIPadApplicationSelection::revalidate()
{
    if (!m_state.descriptor)
        return std::nullopt;
    // The argument refers into m_state.descriptor, so validateAndPersist() must be done with it
    // before replacing the descriptor.
    return validateAndPersist(m_state.descriptor->canonicalURL);
}

NativeIPadAppDescriptor NativeIPadApplicationSelection::refreshForLaunch()
{
    if (!m_state.descriptor)
        throw LauncherError::integrity(QStringLiteral("Choose and validate a prepared iPad application first"));
    const NativeIPadAppDescriptor fresh = m_validator.validate(m_state.descriptor->canonicalURL);
    const QDateTime now = m_now();
    // A failed save throws before m_state changes, so it prevents the launch just as a failed
    // validation does.
    m_store.save(fresh, std::nullopt, now);
    m_state.descriptor = fresh;
    m_state.lastValidatedAt = now;
    m_state.validationError.clear();
    return fresh;
}

void NativeIPadApplicationSelection::recordError(const QString &message)
{
    m_state.validationError = shortened(message);
    // Without a descriptor there is nothing to save the message against, so it lives in memory
    // only.
    if (!m_state.descriptor)
        return;
    try {
        // Keeps the time of the last good validation, since an error is not one. The first day of
        // year 1 stands in when there is none.
        m_store.save(*m_state.descriptor, m_state.validationError,
                     m_state.lastValidatedAt.value_or(QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC)));
    } catch (const std::exception &) {
        // The message is still shown; only remembering it failed.
    }
}

std::optional<QString> NativeIPadApplicationSelection::forget()
{
    try {
        // Memory is cleared only once the file is gone; after a failure the selection stays as
        // shown.
        m_store.reset();
    } catch (const std::exception &error) {
        return QStringLiteral("Could not forget the selected application: ") + shortened(errorDescription(error));
    }
    m_state = NativeIPadSelectionState{};
    return std::nullopt;
}
