// A fake of whatever sits below the layer (the next layer or the driver). It plays the
// loader's part for dispatchable handles (an instance and its physical device share a
// dispatch key; a destroyed device's handle is handed out again by the next device
// creation, as real drivers reuse memory), mints non-dispatchable handles, counts every call and keeps a journal
// so tests can check what reached it, in which order, and that every view it created
// was destroyed exactly once.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrelyn::guest::testing::fake {

// The fake's entry points, as a layer's link would name them.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL getInstanceProcAddr(VkInstance instance, const char* name);
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL getDeviceProcAddr(VkDevice device, const char* name);

// Direct access to the fake's view functions, for baselines without the layer.
VKAPI_ATTR VkResult VKAPI_CALL createBufferView(VkDevice device, const VkBufferViewCreateInfo* info,
                                                const VkAllocationCallbacks* allocator, VkBufferView* view);
VKAPI_ATTR void VKAPI_CALL destroyBufferView(VkDevice device, VkBufferView view,
                                             const VkAllocationCallbacks* allocator);

// The physical device that belongs to a fake instance.
VkPhysicalDevice physicalDeviceOf(VkInstance instance);
// A dispatchable object the fake never created, with a dispatch key nobody knows.
VkPhysicalDevice strangerPhysicalDevice();

// Mints a buffer handle on a fake device (buffers are not intercepted by the layer).
VkBuffer createBuffer(VkDevice device);

enum class EventKind { createView, destroyView, destroyBuffer, destroyDevice, destroyInstance };
struct Event {
  EventKind kind;
  uint64_t handle;
  // For view events: the view's buffer; for destroyBuffer: how many views of that
  // buffer were still alive below at that moment.
  uint64_t detail;
};

struct Counters {
  uint64_t createInstance = 0;
  uint64_t destroyInstance = 0;
  uint64_t createDevice = 0;
  uint64_t destroyDevice = 0;
  uint64_t createView = 0;  // every call, failed and null ones included
  uint64_t destroyView = 0;
  uint64_t destroyBuffer = 0;
  uint64_t enumerateDeviceExtensions = 0;
};

struct LastViewCreate {
  const VkBufferViewCreateInfo* info = nullptr;
  const void* next = nullptr;
  const VkAllocationCallbacks* allocator = nullptr;
  VkBufferView* output = nullptr;
  bool seen = false;
};

struct LastViewDestroy {
  VkBufferView view = VK_NULL_HANDLE;
  const VkAllocationCallbacks* allocator = nullptr;
  bool seen = false;
};

// Views the fake created and how often each was destroyed.
struct ViewAudit {
  uint64_t created = 0;
  uint64_t destroyedOnce = 0;
  std::vector<uint64_t> neverDestroyed;
  std::vector<uint64_t> destroyedRepeatedly;
  std::vector<uint64_t> unknownDestroyed;  // destroy calls for handles it never minted
};

enum class Call { createInstance, createDevice, createView };

// Forgets journal, counters and views (dispatchable objects stay valid).
void reset();
Counters counters();
std::vector<Event> events();
LastViewCreate lastViewCreate();
LastViewDestroy lastViewDestroy();
const char* lastExtensionLayerName();
ViewAudit audit();
bool isViewAlive(VkBufferView view);
uint64_t liveViewCount();

// Makes the next call of that kind fail with `result`.
void failNext(Call call, VkResult result);
// Makes getDeviceProcAddr answer null for `name` on devices created afterwards.
void hideDeviceFunction(const std::string& name);
void showAllDeviceFunctions();
// Benchmarks: views are minted and forgotten, with no journal and no lock.
void setLightweightViews(bool lightweight);

}  // namespace kestrelyn::guest::testing::fake
