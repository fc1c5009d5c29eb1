#pragma once

#include "ChildProcess.h"
#include "LauncherPaths.h"

// Starts the SDK's headless emulator as nothing of the installer's (one left by an interrupted
// first boot, or another program's) and waits until adb reaches its device; false when adb
// never does.
bool startOutsideEmulator(ChildProcess &emulator, const LauncherPaths &paths);
