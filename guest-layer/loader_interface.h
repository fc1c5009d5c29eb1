// The loader-layer link structures. Desktop SDKs ship them in <vulkan/vk_layer.h>;
// some NDK sysroots do not, so the same ABI-fixed layout is declared here as a
// fallback (and checked against the SDK header wherever both are present).
#pragma once

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan.h>

#include <cstddef>

namespace kestrelyn::guest::loader {

// Only the link variant is read; the union keeps the size of the loader's structure.
// A fixed underlying type: the loader also sends other values (callbacks, features).
enum LayerFunction : int { LayerLinkInfo = 0 };

struct InstanceLink {
  InstanceLink* pNext;
  PFN_vkGetInstanceProcAddr pfnNextGetInstanceProcAddr;
  PFN_vkVoidFunction pfnNextGetPhysicalDeviceProcAddr;
};

struct InstanceCreateInfo {
  VkStructureType sType;  // VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO
  const void* pNext;
  LayerFunction function;
  union {
    InstanceLink* pLayerInfo;
    struct {
      PFN_vkVoidFunction first;
      PFN_vkVoidFunction second;
    } padding;
  } u;
};

struct DeviceLink {
  DeviceLink* pNext;
  PFN_vkGetInstanceProcAddr pfnNextGetInstanceProcAddr;
  PFN_vkGetDeviceProcAddr pfnNextGetDeviceProcAddr;
};

struct DeviceCreateInfo {
  VkStructureType sType;  // VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO
  const void* pNext;
  LayerFunction function;
  union {
    DeviceLink* pLayerInfo;
    PFN_vkVoidFunction pfnSetDeviceLoaderData;
  } u;
};

}  // namespace kestrelyn::guest::loader

#if defined(__has_include)
#if __has_include(<vulkan/vk_layer.h>)
#include <vulkan/vk_layer.h>
namespace kestrelyn::guest::loader {
static_assert(sizeof(InstanceCreateInfo) == sizeof(VkLayerInstanceCreateInfo));
static_assert(offsetof(InstanceCreateInfo, function) == offsetof(VkLayerInstanceCreateInfo, function));
static_assert(offsetof(InstanceCreateInfo, u) == offsetof(VkLayerInstanceCreateInfo, u));
static_assert(sizeof(InstanceLink) == sizeof(VkLayerInstanceLink));
static_assert(offsetof(InstanceLink, pfnNextGetInstanceProcAddr) ==
              offsetof(VkLayerInstanceLink, pfnNextGetInstanceProcAddr));
static_assert(sizeof(DeviceCreateInfo) == sizeof(VkLayerDeviceCreateInfo));
static_assert(offsetof(DeviceCreateInfo, function) == offsetof(VkLayerDeviceCreateInfo, function));
static_assert(offsetof(DeviceCreateInfo, u) == offsetof(VkLayerDeviceCreateInfo, u));
static_assert(sizeof(DeviceLink) == sizeof(VkLayerDeviceLink));
static_assert(offsetof(DeviceLink, pfnNextGetDeviceProcAddr) == offsetof(VkLayerDeviceLink, pfnNextGetDeviceProcAddr));
static_assert(static_cast<int>(LayerLinkInfo) == static_cast<int>(VK_LAYER_LINK_INFO));
}  // namespace kestrelyn::guest::loader
#endif
#endif
