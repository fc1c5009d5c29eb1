#pragma once

#include "ToolPaths.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The two-place patch of the emulator's machine executable (our window title, no Dock
// icon of its own) and the ad hoc re-signing with the hypervisor entitlement that follows.
// Every operation is synchronous and runs on the caller's queue. Code signing goes
// through `tools.codesign`.
namespace EmulatorBrandingPatch {

// SHA-256 (lower-case hex) of the unpatched executable of the supported emulator build;
// fixed at build time (KESTRELYN_EMULATOR_SOURCE_SHA256).
extern const char sourceSHA256[65];

inline constexpr qint64 iconInstructionOffset = 5961352; // 0x5AF688
inline constexpr qint64 titleFormatOffset = 27388049; // 0x1A1E891
inline constexpr qint64 fixedWidth = 20;

// Turns `text` into exactly 20 bytes: its UTF-8 bytes, then zero bytes. Text of 20 or
// more bytes is a programming error and aborts.
QByteArray fixedWidthData(const QString &text);

// BL (installs the emulator's own Dock icon) and the NOP that replaces it.
inline const QByteArray sourceIconInstruction = QByteArray::fromHex("f4bf4d94");
inline const QByteArray patchedIconInstruction = QByteArray::fromHex("1f2003d5");
inline const QByteArray sourceTitleFormat = fixedWidthData(QStringLiteral("%s Emulator - %s:%d"));
inline const QByteArray patchedTitleFormat = fixedWidthData(QStringLiteral("Kestrelyn: TFT"));

// True for an unpatched file with the supported digest, or a file whose icon is patched,
// whose title is the source or the patched format and whose signature verifies. Never throws.
bool isSupportedOrPatched(const QString &executable, const ToolPaths &tools = ToolPaths::fromEnvironment()) noexcept;

// Brings the executable to the fully patched, signed state, replacing it only by one atomic
// rename after a working copy was written, re-read, signed and verified. The working copy is
// made in `stagingDirectory` (same volume; empty: beside the executable). Throws LauncherError
// or SystemError; the executable is then untouched or fully patched.
void apply(const QString &executable, const QString &entitlements,
           const ToolPaths &tools = ToolPaths::fromEnvironment(), const QString &stagingDirectory = QString());

// Both places must hold the patched bytes, then `verifySignedExecutable`.
void verifyPatchedExecutable(const QString &executable, const ToolPaths &tools = ToolPaths::fromEnvironment());

// codesign --verify --strict, then the signed entitlements must grant the hypervisor.
void verifySignedExecutable(const QString &executable, const ToolPaths &tools = ToolPaths::fromEnvironment());

// `count` bytes of `file` from `offset`. Fewer bytes throw LauncherError::integrity
// "The Android Emulator executable is truncated"; open and seek errors are SystemErrors.
QByteArray data(qint64 offset, qint64 count, const QString &file);
}
