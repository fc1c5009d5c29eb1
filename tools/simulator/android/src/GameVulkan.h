#pragma once

#include "Device.h"

#include <functional>
#include <memory>
#include <string_view>

namespace sim {

// The game's Vulkan instance, created through the system's Khronos loader over Mesa's
// lavapipe with the buffer-view cache layer enabled. The layer comes from the device's
// debug layer folder, /data/local/debug/vulkan (its library and JSON manifest, pushed
// there with adb push), so the game process maps the real library and
// /proc/<pid>/maps shows it. The instance lives as long as the game.
class GameVulkan {
public:
    static constexpr std::string_view layerName = "VK_LAYER_KESTRELYN_buffer_view_cache";
    static constexpr std::string_view layerFolder = "/data/local/debug/vulkan";

    // Logs what happened through `log`; none when the loader or the layer cannot be had.
    static std::unique_ptr<GameVulkan> create(const Device &device,
                                              const std::function<void(std::string_view)> &log);
    ~GameVulkan();
    GameVulkan(const GameVulkan &) = delete;
    GameVulkan &operator=(const GameVulkan &) = delete;

private:
    GameVulkan() = default;
    void *m_loader = nullptr;
    void *m_instance = nullptr;
    void *m_destroy = nullptr;
};

}
