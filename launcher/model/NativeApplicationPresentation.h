#pragma once

#include "NativeIPadApplicationSelection.h"

#include <QString>
#include <QVariant>

#include <optional>

// How the model shows the chosen iPad application: pure rules over its remembered state.
namespace NativeApplicationPresentation {
// A map (bundleIdentifier, displayName, shortVersion, buildVersion, executableName,
// architectures, signatureKind, path with the home folder as "~"); absent versions are left
// out; nothing without an application.
QVariant descriptorValue(const std::optional<NativeIPadAppDescriptor> &descriptor, const QUrl &homeDirectory);
// The last validation or runtime error; none when there was none.
std::optional<QString> validationError(const NativeIPadSelectionState &state);
// "1.2 (34)", "1.2", the localised "Build 34", or none without versions or application.
std::optional<QString> versionSummary(const std::optional<NativeIPadAppDescriptor> &descriptor);
}
