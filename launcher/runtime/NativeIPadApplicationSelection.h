#pragma once

#include "NativeIPadAppDescriptor.h"
#include "NativeIPadRuntimeStateStore.h"
#include "NativeIPadRuntimeValidator.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// The chosen iPad application as the launcher model shows it.
struct NativeIPadSelectionState {
    std::optional<NativeIPadAppDescriptor> descriptor; // only ever from a fresh validation
    std::optional<QDateTime> lastValidatedAt;
    QString validationError; // shortened for display; empty when none
    bool hasSavedState = false; // a state file exists, valid or not (Forget makes sense)

    bool operator==(const NativeIPadSelectionState &) const = default;
};

// The launcher model's remembered-application operations: restore at start-up, validate
// and save a choice, revalidate, record an error, forget. The model keeps its guards
// (feature switch, selected runtime, locks, running sessions), the open panel and its
// own mode and texts; the failure texts returned here go to its failure entry point.
class NativeIPadApplicationSelection {
public:
    NativeIPadApplicationSelection(NativeIPadRuntimeStateStore store, NativeIPadRuntimeValidator validator,
                                   std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); });

    const NativeIPadSelectionState &state() const { return m_state; }

    // Start-up. With the runtime switched off the state file is neither read nor written.
    void restore(bool nativeRuntimeEnabled);
    // Validates the bundle at `url` and saves it. Nothing on success; otherwise the
    // shortened message, which is also stored against the current application when the
    // bundle that failed is the current one.
    std::optional<QString> validateAndPersist(const QUrl &url);
    // Validates the current application again; nothing to do without one.
    std::optional<QString> revalidate();
    // Validates the current application again and saves it, just before a launch; throws
    // the validation or save error unchanged, leaving the state as it was.
    NativeIPadAppDescriptor refreshForLaunch();
    // Stores a validation or runtime error against the current application; a save
    // error is ignored.
    void recordError(const QString &message);
    // Removes the state file; the failure text when that failed.
    std::optional<QString> forget();

private:
    QString shortened(const QString &message) const;

    NativeIPadRuntimeStateStore m_store;
    NativeIPadRuntimeValidator m_validator;
    std::function<QDateTime()> m_now;
    NativeIPadSelectionState m_state;
};
