// Loads the layer library next to a fake next layer and drives it the way the loader
// would: instance and device creation through the link chain, then the device
// functions the layer hands out.
#pragma once

#include "testing/log_capture.h"

#include <vulkan/vulkan.h>

#include <string>
#include <vector>

namespace kestrelyn::guest::testing {

// The six entry points the library exports, looked up with dlsym.
struct LayerLibrary {
  PFN_vkEnumerateInstanceLayerProperties enumerateInstanceLayerProperties = nullptr;
  PFN_vkEnumerateDeviceLayerProperties enumerateDeviceLayerProperties = nullptr;
  PFN_vkEnumerateInstanceExtensionProperties enumerateInstanceExtensionProperties = nullptr;
  PFN_vkEnumerateDeviceExtensionProperties enumerateDeviceExtensionProperties = nullptr;
  PFN_vkGetInstanceProcAddr getInstanceProcAddr = nullptr;
  PFN_vkGetDeviceProcAddr getDeviceProcAddr = nullptr;

  // Loaded once per process and kept loaded; aborts when the library or a symbol is missing.
  static const LayerLibrary& get();
  static std::string path();
  // Names of the defined symbols in the library's dynamic symbol table.
  static std::vector<std::string> exportedSymbols(const std::string& path);
};

// A device created through the layer with the functions the layer returned for it.
struct LayerDevice {
  VkDevice handle = VK_NULL_HANDLE;
  PFN_vkCreateBufferView createView = nullptr;
  PFN_vkDestroyBufferView destroyView = nullptr;
  PFN_vkDestroyBuffer destroyBuffer = nullptr;
  PFN_vkDestroyDevice destroyDevice = nullptr;

  // Creates a view; VK_NULL_HANDLE when the call failed.
  VkBufferView create(const VkBufferViewCreateInfo& info) const;
  void destroy(VkBufferView view) const;
  VkBuffer newBuffer() const;
};

VkBufferViewCreateInfo viewInfo(VkBuffer buffer, VkDeviceSize offset = 0, VkDeviceSize range = 256,
                                VkFormat format = VK_FORMAT_R32_SFLOAT, VkBufferViewCreateFlags flags = 0);

class LayerHarness {
 public:
  LayerHarness();  // creates an instance through the layer over the fake
  ~LayerHarness();  // destroys what is still alive: devices first, then the instance
  LayerHarness(const LayerHarness&) = delete;
  LayerHarness& operator=(const LayerHarness&) = delete;

  const LayerLibrary& library() const { return LayerLibrary::get(); }
  VkInstance instance() const { return instance_; }
  VkPhysicalDevice physicalDevice() const;

  // Creates a device through the layer; `featureChain` follows the loader's link.
  VkResult createDevice(LayerDevice* out, const void* featureChain = nullptr);
  // Creates a device or aborts.
  LayerDevice device(const void* featureChain = nullptr);
  void destroyDevice(LayerDevice& device);

  // The layer's counters, read from the statistics line a scratch device logs when it
  // is destroyed.
  CacheStats stats();
  // Sets the mode property (nullptr: unset) and lets a fresh thread poll it, which it
  // does on its first call.
  void setMode(const char* value);

 private:
  VkInstance instance_ = VK_NULL_HANDLE;
  std::vector<LayerDevice> live_;
};

}  // namespace kestrelyn::guest::testing
