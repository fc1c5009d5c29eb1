#pragma once

#include "Device.h"
#include "Home.h"

#include <span>
#include <string>

namespace sim {

// `dumpsys SurfaceFlinger ...`: the device's compositor, answering from the frames the
// game presents (Presents.h), in Android 15 and later's formats:
//   --list                      one "RequestedLayerState{<name>#<id> parentId=<id> [z=<z>]}"
//                               a layer, in creation order; while the game's activity is
//                               resumed its surface is "SurfaceView[<window title>](BLAST)#<id>"
//   --latency <layer>           the display's refresh period in ns, then for a listed layer
//                               127 rows "<desired>\t<actual>\t<ready>" of its newest frames,
//                               oldest first (rows of zeros before a layer's first frames, the
//                               present of a frame shown within the last period pending as
//                               INT64_MAX) and a blank line
//   --timestats -enable -disable -clear -dump [-maxlayers n]
//                               per-layer blocks (one per game mode the layer had) of the
//                               frames presented while enabled since the last -clear
int surfaceFlinger(const Home &home, const Device &device, std::span<const std::string> arguments);

}
