#include "DockPresence.h"

// No Dock and no application object on this host: the game host only replaces itself.
namespace DockPresence {
void registerRegularApplication() {}
}
