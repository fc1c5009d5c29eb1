#pragma once

// A TCP port on 127.0.0.1 that nothing listens on right now (the kernel's pick), for the
// servers and forwards the simulated world starts at a port of its own choosing.
int freeLoopbackPort();
