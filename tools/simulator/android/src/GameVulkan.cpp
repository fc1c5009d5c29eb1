/*
 * Creates a Vulkan instance with one extra layer enabled, loading the Vulkan library at run time
 * instead of linking to it. The create function first points the loader at the layer folder and
 * the software driver through environment variables, then looks up the entry points and creates
 * the instance. Each failure is logged and returns null, and the destructor copes with the
 * half-filled object that leaves behind.
 */
#include "GameVulkan.h"

#include "Files.h"

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <cstdlib>
#include <dlfcn.h>
#include <string>

namespace sim {
namespace {

// Mesa's software driver, whatever the machine's architecture suffix.
std::string lavapipeManifest()
{
    for (const std::string folder : {"/usr/share/vulkan/icd.d", "/etc/vulkan/icd.d"})
        for (const auto &name : listDirectory(folder))
            if (name.starts_with("lvp_icd.") && name.ends_with(".json"))
                return folder + "/" + name;
    // With no manifest found the result is empty, and create then leaves the loader's own driver
    // search in place.
    return {};
}

}

std::unique_ptr<GameVulkan> GameVulkan::create(const Device &device, const std::function<void(std::string_view)> &log)
{
    const std::string folder = device.hostPath(layerFolder);
    // The loader reads these once, when the instance is created; this process is the game alone.
    ::setenv("VK_LAYER_PATH", folder.c_str(), 1);
    if (const std::string driver = lavapipeManifest(); !driver.empty())
        ::setenv("VK_ICD_FILENAMES", driver.c_str(), 1);

    std::unique_ptr<GameVulkan> vulkan(new GameVulkan);
    vulkan->m_loader = ::dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!vulkan->m_loader) {
        log("LogVulkanRHI: Error: Failed to load libvulkan.so.1");
        return nullptr;
    }
    const auto getProc = reinterpret_cast<PFN_vkGetInstanceProcAddr>(::dlsym(vulkan->m_loader, "vkGetInstanceProcAddr"));
    // vkCreateInstance is a global command, so it is looked up with a null instance;
    // vkDestroyInstance below needs the real one.
    const auto createInstance =
        getProc ? reinterpret_cast<PFN_vkCreateInstance>(getProc(VK_NULL_HANDLE, "vkCreateInstance")) : nullptr;
    if (!createInstance) {
        log("LogVulkanRHI: Error: The Vulkan loader has no vkCreateInstance");
        return nullptr;
    }
    VkApplicationInfo application{};
    application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    application.pApplicationName = "TFT";
    application.pEngineName = "UnrealEngine";
    application.apiVersion = VK_API_VERSION_1_1;
    // Vulkan expects a null-terminated name; data() provides one because layerName views a whole
    // string literal.
    const char *layers[] = {layerName.data()};
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &application;
    info.enabledLayerCount = 1;
    info.ppEnabledLayerNames = layers;
    VkInstance instance = VK_NULL_HANDLE;
    const VkResult result = createInstance(&info, nullptr, &instance);
    // A layer the loader cannot find ends up here too, since vkCreateInstance fails when an
    // enabled layer is absent.
    if (result != VK_SUCCESS) {
        log("LogVulkanRHI: Error: vkCreateInstance with " + std::string(layerName) + " failed: " + std::to_string(result));
        return nullptr;
    }
    vulkan->m_instance = instance;
    vulkan->m_destroy = reinterpret_cast<void *>(getProc(instance, "vkDestroyInstance"));
    log("LogVulkanRHI: Display: Enabled instance layer " + std::string(layerName));
    return vulkan;
}

GameVulkan::~GameVulkan()
{
    // Both pointers are still null when create gave up early, so nothing is destroyed then.
    if (m_instance && m_destroy)
        reinterpret_cast<PFN_vkDestroyInstance>(m_destroy)(static_cast<VkInstance>(m_instance), nullptr);
    // The loader stays loaded: drivers register exit handlers that must not outlive their code.
}

}
