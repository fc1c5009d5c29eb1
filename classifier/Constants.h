#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scenewright {

// All screen geometry is measured on this reference screen and scaled to the image.
inline constexpr int referenceWidth = 2560;
inline constexpr int referenceHeight = 1440;

// Upper bound on input bytes, files and standard input alike.
inline constexpr std::size_t maximumInputBytes = 33554432;
inline constexpr std::size_t standardInputChunkBytes = 65536;

inline constexpr std::array<std::uint8_t, 8> pngSignature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Rectangle in pixels, origin at the top-left corner.
struct PixelRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

inline constexpr PixelRect referenceCombatProgressRegion{700, 0, 650, 95};
inline constexpr int referenceCombatCyanRunThreshold = 80;
inline constexpr std::array<int, 4> referenceShopCardCenters{1055, 1275, 1490, 1710};

// Lines lower than this fraction of the recognised image's height are not text we read.
inline constexpr double minimumTextHeight = 0.008;

// Sorted as strings, the order the size error lists them in.
const std::vector<std::string>& supportedDimensions();
bool isSupportedDimension(int width, int height);
std::string dimensionKey(int width, int height);

const std::vector<std::string>& battleHUDMarkers();

// The words the recogniser is told to expect on the game's screens.
const std::vector<std::string>& customWords();

inline constexpr std::string_view usageText = "usage: scenewright <supported-16x9.png> | --self-test\n";

} // namespace scenewright
