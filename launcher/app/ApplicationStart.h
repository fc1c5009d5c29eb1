#pragma once

struct LauncherModelEnvironment;

// How the application starts, shared with the window's start-up benchmark so that the
// benchmark measures what a person waits for.
namespace ApplicationStart {
// Names the application: the user defaults and the data folder are found by these names.
void nameTheApplication();
// The session services a window's model runs with: in-game assistance with the FPS badge,
// and the telemetry measurement.
void addSessionServices(LauncherModelEnvironment &environment);
} // namespace ApplicationStart
