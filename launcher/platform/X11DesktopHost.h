#pragma once

#include "DesktopHost.h"

// The desktop of an X11 display (empty: $DISPLAY), read through EWMH: the active window's
// _NET_WM_PID is the frontmost application, _NET_CLIENT_LIST_STACKING the window list. The
// event tap is a passive grab in synchronous mode on the target's windows, each event
// replayed (let through) or kept (swallowed). Input access means the display is reachable
// and accepts the grab; X11 has no bundle identifiers.
std::shared_ptr<DesktopHost> makeX11DesktopHost(const QString &display = QString());
