#pragma once

// The desktop side of the game host: become an ordinary Dock application and show the
// bundle's "EmulatorIcon.icns" (a missing or unreadable icon keeps the default one).
// The process image is replaced right after, so whatever this sets up carries over to
// the emulator. Hosts without the macOS application framework have nothing to do here.
namespace DockPresence {
void registerRegularApplication();
}
