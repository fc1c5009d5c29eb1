/*
 * Plays the end of a Vulkan layer chain without a driver: getInstanceProcAddr and
 * getDeviceProcAddr look up functions by name, and those functions mint handles and record the
 * calls that reach them. The records sit in one State behind one mutex, which the query functions
 * lock in turn to report counts, events and view lifetimes. Failures and hidden functions must be
 * armed before the call they are meant to affect. reset() clears the records but leaves instances
 * and devices in place, and lightweight mode skips the bookkeeping for buffer views.
 */
#include "testing/fake_next_layer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

namespace kestrelyn::guest::testing::fake {
namespace {

// Dispatchable handles point at an object whose first word is the dispatch key.
struct DispatchableObject {
  void* dispatchKey;
};

// The instance and its one physical device carry the same key, the address of dispatchTable, so
// code that looks up per-instance data by key reaches the same entry from either handle. `handle`
// must stay first, because physicalDeviceOf casts the VkInstance straight back to this type.
struct FakeInstance {
  DispatchableObject handle;
  DispatchableObject physicalDevice;
  char dispatchTable[16];
};

// Each device has its own table and so its own key, distinct from that of its instance and of
// other devices.
struct FakeDevice {
  DispatchableObject handle;
  char dispatchTable[16];
};

// An entry stays in the map after the view is destroyed: a destroyCount of 0 means alive, 1 a
// proper destroy, 2 or more a repeated one.
struct ViewInfo {
  uint64_t device;
  uint64_t buffer;
  int destroyCount;
};

struct State {
  std::mutex mutex;
  // Held by pointer so that growth of the vector does not move the objects, whose addresses serve
  // as handles.
  std::vector<std::unique_ptr<FakeInstance>> instances;
  std::vector<std::unique_ptr<FakeDevice>> devices;
  // Destroyed devices, handed out again (last destroyed first) as a driver reuses memory.
  std::vector<std::unique_ptr<FakeDevice>> recycledDevices;
  // Backs a physical device whose key matches no instance made by createInstance; built on first
  // request.
  std::unique_ptr<FakeInstance> stranger;
  std::unordered_map<uint64_t, ViewInfo> views;
  // Destroy calls per handle for views that have no record, including those whose record reset()
  // has dropped.
  std::map<uint64_t, uint64_t> unknownDestroys;
  std::vector<Event> events;
  Counters counters;
  LastViewCreate lastCreate;
  LastViewDestroy lastDestroy;
  bool extensionLayerNameSeen = false;
  std::string extensionLayerName;
  // At most one pending result per kind of call.
  std::map<Call, VkResult> failures;
  std::set<std::string> hidden;
};

State& state() {
  static State instance;
  return instance;
}

// Buffers and views draw from this one counter (0x10000, 0x10010, 0x10020 and so on), so a view
// never shares its number with a buffer. reset() does not rewind it, so a stale handle cannot
// match a newer view.
std::atomic<uint64_t> nextHandle{0x10000};
std::atomic<bool> lightweight{false};

// Relaxed order is enough: the atomic add alone makes each value unique, and no other data is
// published through it.
uint64_t mint() { return nextHandle.fetch_add(0x10, std::memory_order_relaxed); }

// Vulkan's non-dispatchable handles are pointers on 64-bit targets and plain uint64_t on others,
// and neither cast compiles for both, so the branch is picked at compile time.
template <typename Handle>
uint64_t bits(Handle handle) {
  if constexpr (std::is_pointer_v<Handle>) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
  } else {
    return static_cast<uint64_t>(handle);
  }
}

template <typename Handle>
Handle fromBits(uint64_t value) {
  if constexpr (std::is_pointer_v<Handle>) {
    return reinterpret_cast<Handle>(static_cast<uintptr_t>(value));
  } else {
    return static_cast<Handle>(value);
  }
}

// Takes the injected failure for `call`, if any (mutex held).
VkResult takeFailure(State& s, Call call) {
  const auto found = s.failures.find(call);
  if (found == s.failures.end()) {
    return VK_SUCCESS;
  }
  const VkResult result = found->second;
  // Removed as it is taken, so an armed failure hits one call and the next one of that kind
  // succeeds.
  s.failures.erase(found);
  return result;
}

VKAPI_ATTR VkResult VKAPI_CALL createInstance(const VkInstanceCreateInfo*, const VkAllocationCallbacks*,
                                              VkInstance* pInstance) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  // Counted before the failure check, so the counters include calls that were made to fail.
  ++s.counters.createInstance;
  if (const VkResult failure = takeFailure(s, Call::createInstance); failure != VK_SUCCESS) {
    return failure;
  }
  auto instance = std::make_unique<FakeInstance>();
  instance->handle.dispatchKey = instance->dispatchTable;
  instance->physicalDevice.dispatchKey = instance->dispatchTable;
  *pInstance = reinterpret_cast<VkInstance>(&instance->handle);
  s.instances.push_back(std::move(instance));
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL destroyInstance(VkInstance instance, const VkAllocationCallbacks*) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  ++s.counters.destroyInstance;
  // Only the event is recorded. The object stays in `instances`, so its handle still points at
  // valid memory afterwards.
  s.events.push_back({EventKind::destroyInstance, bits(instance), 0});
}

VKAPI_ATTR VkResult VKAPI_CALL enumeratePhysicalDevices(VkInstance instance, uint32_t* pCount,
                                                        VkPhysicalDevice* pDevices) {
  if (pDevices == nullptr) {
    *pCount = 1;
    return VK_SUCCESS;
  }
  // Exactly one device is reported, so a zero-sized array gets VK_INCOMPLETE, as Vulkan asks when
  // not everything fits.
  if (*pCount == 0) {
    return VK_INCOMPLETE;
  }
  pDevices[0] = physicalDeviceOf(instance);
  *pCount = 1;
  return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL enumerateDeviceExtensionProperties(VkPhysicalDevice, const char* pLayerName,
                                                                  uint32_t* pCount, VkExtensionProperties* pProperties) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  ++s.counters.enumerateDeviceExtensions;
  // A separate flag, because a null layer name and an empty one would otherwise both be stored as
  // "".
  s.extensionLayerNameSeen = pLayerName != nullptr;
  s.extensionLayerName = pLayerName != nullptr ? pLayerName : "";
  if (pProperties != nullptr) {
    if (*pCount == 0) {
      return VK_INCOMPLETE;
    }
    VkExtensionProperties properties{};
    std::strcpy(properties.extensionName, "VK_KESTRELYN_fake_extension");
    properties.specVersion = 7;
    pProperties[0] = properties;
  }
  *pCount = 1;
  return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL createDevice(VkPhysicalDevice, const VkDeviceCreateInfo*, const VkAllocationCallbacks*,
                                            VkDevice* pDevice) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  ++s.counters.createDevice;
  if (const VkResult failure = takeFailure(s, Call::createDevice); failure != VK_SUCCESS) {
    return failure;
  }
  std::unique_ptr<FakeDevice> device;
  // A reused object gives the new device the same handle and the same dispatch key as the
  // destroyed one, so data that a layer failed to drop for the old device would show up under the
  // new one.
  if (!s.recycledDevices.empty()) {
    device = std::move(s.recycledDevices.back());
    s.recycledDevices.pop_back();
  } else {
    device = std::make_unique<FakeDevice>();
  }
  device->handle.dispatchKey = device->dispatchTable;
  *pDevice = reinterpret_cast<VkDevice>(&device->handle);
  s.devices.push_back(std::move(device));
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL destroyDevice(VkDevice device, const VkAllocationCallbacks*) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  ++s.counters.destroyDevice;
  // Views of this device not yet destroyed at this moment. With three created and two destroyed
  // the event carries 1; an orderly teardown gives 0.
  uint64_t alive = 0;
  for (const auto& [view, info] : s.views) {
    alive += info.device == bits(device) && info.destroyCount == 0 ? 1 : 0;
  }
  s.events.push_back({EventKind::destroyDevice, bits(device), alive});
  const auto found = std::find_if(s.devices.begin(), s.devices.end(), [&](const std::unique_ptr<FakeDevice>& d) {
    return reinterpret_cast<VkDevice>(&d->handle) == device;
  });
  // A handle that is not in the list, such as one destroyed twice, is still counted and logged but
  // not recycled again.
  if (found != s.devices.end()) {
    s.recycledDevices.push_back(std::move(*found));
    s.devices.erase(found);
  }
}

// Buffers have no record of their own; the event carries how many live views still refer to this
// one, which shows whether views were destroyed before their buffer.
VKAPI_ATTR void VKAPI_CALL destroyBuffer(VkDevice, VkBuffer buffer, const VkAllocationCallbacks*) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  ++s.counters.destroyBuffer;
  uint64_t alive = 0;
  for (const auto& [view, info] : s.views) {
    alive += info.buffer == bits(buffer) && info.destroyCount == 0 ? 1 : 0;
  }
  s.events.push_back({EventKind::destroyBuffer, bits(buffer), alive});
}

VKAPI_ATTR void VKAPI_CALL cmdDraw(VkCommandBuffer, uint32_t, uint32_t, uint32_t, uint32_t) {}

}  // namespace

VKAPI_ATTR VkResult VKAPI_CALL createBufferView(VkDevice device, const VkBufferViewCreateInfo* info,
                                                const VkAllocationCallbacks* allocator, VkBufferView* view) {
  // Checked before the lock, so concurrent callers do not contend on the mutex. Such calls are not
  // counted, recorded or subject to armed failures.
  if (lightweight.load(std::memory_order_relaxed)) {
    *view = fromBits<VkBufferView>(mint());
    return VK_SUCCESS;
  }
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  ++s.counters.createView;
  // Stored before the failure and null checks, so refused calls are visible too. The pointers
  // belong to the caller and may dangle once the call returns: compare them, do not follow them.
  s.lastCreate = {info, info != nullptr ? info->pNext : nullptr, allocator, view, true};
  if (const VkResult failure = takeFailure(s, Call::createView); failure != VK_SUCCESS) {
    return failure;
  }
  if (info == nullptr || view == nullptr) {
    return VK_ERROR_INITIALIZATION_FAILED;  // a real driver would crash; the fake just refuses
  }
  const uint64_t handle = mint();
  // The new view starts with a destroyCount of 0, which is what the audit and the alive counts
  // read as live.
  s.views[handle] = {bits(device), bits(info->buffer), 0};
  s.events.push_back({EventKind::createView, handle, bits(info->buffer)});
  *view = fromBits<VkBufferView>(handle);
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL destroyBufferView(VkDevice, VkBufferView view, const VkAllocationCallbacks* allocator) {
  if (lightweight.load(std::memory_order_relaxed)) {
    return;
  }
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  ++s.counters.destroyView;
  s.lastDestroy = {view, allocator, true};
  // Destroying a null handle is legal in Vulkan, so it counts as a call but not as an unknown
  // destroy.
  if (view == VK_NULL_HANDLE) {
    return;
  }
  const auto found = s.views.find(bits(view));
  if (found == s.views.end()) {
    ++s.unknownDestroys[bits(view)];
    return;
  }
  // A second destroy raises the count to 2 and logs another event instead of failing, so the audit
  // can report it later.
  ++found->second.destroyCount;
  s.events.push_back({EventKind::destroyView, bits(view), found->second.buffer});
}

// The inner block releases the mutex before the table search, which reads only constant data. A
// hidden name returns null just like an unknown one.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL getDeviceProcAddr(VkDevice, const char* name) {
  {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (s.hidden.count(name) != 0) {
      return nullptr;
    }
  }
  struct Named {
    const char* name;
    PFN_vkVoidFunction function;
  };
  static const Named functions[] = {
      {"vkGetDeviceProcAddr", reinterpret_cast<PFN_vkVoidFunction>(&getDeviceProcAddr)},
      {"vkCreateBufferView", reinterpret_cast<PFN_vkVoidFunction>(&createBufferView)},
      {"vkDestroyBufferView", reinterpret_cast<PFN_vkVoidFunction>(&destroyBufferView)},
      {"vkDestroyBuffer", reinterpret_cast<PFN_vkVoidFunction>(&destroyBuffer)},
      {"vkDestroyDevice", reinterpret_cast<PFN_vkVoidFunction>(&destroyDevice)},
      {"vkCmdDraw", reinterpret_cast<PFN_vkVoidFunction>(&cmdDraw)},
  };
  for (const Named& entry : functions) {
    if (std::strcmp(name, entry.name) == 0) {
      return entry.function;
    }
  }
  return nullptr;
}

// Ignores the hidden names and does not list device functions such as vkCreateBufferView; those
// are reached through the vkGetDeviceProcAddr entry.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL getInstanceProcAddr(VkInstance, const char* name) {
  struct Named {
    const char* name;
    PFN_vkVoidFunction function;
  };
  static const Named functions[] = {
      {"vkGetInstanceProcAddr", reinterpret_cast<PFN_vkVoidFunction>(&getInstanceProcAddr)},
      {"vkGetDeviceProcAddr", reinterpret_cast<PFN_vkVoidFunction>(&getDeviceProcAddr)},
      {"vkCreateInstance", reinterpret_cast<PFN_vkVoidFunction>(&createInstance)},
      {"vkDestroyInstance", reinterpret_cast<PFN_vkVoidFunction>(&destroyInstance)},
      {"vkEnumeratePhysicalDevices", reinterpret_cast<PFN_vkVoidFunction>(&enumeratePhysicalDevices)},
      {"vkEnumerateDeviceExtensionProperties",
       reinterpret_cast<PFN_vkVoidFunction>(&enumerateDeviceExtensionProperties)},
      {"vkCreateDevice", reinterpret_cast<PFN_vkVoidFunction>(&createDevice)},
  };
  for (const Named& entry : functions) {
    if (std::strcmp(name, entry.name) == 0) {
      return entry.function;
    }
  }
  return nullptr;
}

VkPhysicalDevice physicalDeviceOf(VkInstance instance) {
  auto* object = reinterpret_cast<FakeInstance*>(instance);  // handle is the first member
  return reinterpret_cast<VkPhysicalDevice>(&object->physicalDevice);
}

VkPhysicalDevice strangerPhysicalDevice() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  if (!s.stranger) {
    s.stranger = std::make_unique<FakeInstance>();
    s.stranger->handle.dispatchKey = s.stranger->dispatchTable;
    s.stranger->physicalDevice.dispatchKey = s.stranger->dispatchTable;
  }
  return reinterpret_cast<VkPhysicalDevice>(&s.stranger->physicalDevice);
}

VkBuffer createBuffer(VkDevice) { return fromBits<VkBuffer>(mint()); }

// Instances, devices, recycled devices and the lightweight setting survive, so handles held by a
// test stay usable. A view created earlier is forgotten, though, and destroying it afterwards
// counts as unknown.
void reset() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  s.views.clear();
  s.unknownDestroys.clear();
  s.events.clear();
  s.counters = {};
  s.lastCreate = {};
  s.lastDestroy = {};
  s.extensionLayerNameSeen = false;
  s.extensionLayerName.clear();
  s.failures.clear();
  s.hidden.clear();
}

Counters counters() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  return s.counters;
}

std::vector<Event> events() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  return s.events;
}

LastViewCreate lastViewCreate() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  return s.lastCreate;
}

LastViewDestroy lastViewDestroy() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  return s.lastDestroy;
}

const char* lastExtensionLayerName() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  return s.extensionLayerNameSeen ? s.extensionLayerName.c_str() : nullptr;
}

// Sorts the recorded views by destroyCount. Three views destroyed 0, 1 and 2 times add 3 to
// `created`, 1 to `destroyedOnce`, and one handle each to `neverDestroyed` and
// `destroyedRepeatedly`.
ViewAudit audit() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  ViewAudit result;
  for (const auto& [view, info] : s.views) {
    ++result.created;
    if (info.destroyCount == 0) {
      result.neverDestroyed.push_back(view);
    } else if (info.destroyCount == 1) {
      ++result.destroyedOnce;
    } else {
      result.destroyedRepeatedly.push_back(view);
    }
  }
  // Each unknown handle is listed once, however often it was destroyed.
  for (const auto& [view, count] : s.unknownDestroys) {
    result.unknownDestroyed.push_back(view);
  }
  return result;
}

// False for a handle without a record, which includes views made in lightweight mode.
bool isViewAlive(VkBufferView view) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  const auto found = s.views.find(bits(view));
  return found != s.views.end() && found->second.destroyCount == 0;
}

uint64_t liveViewCount() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  uint64_t alive = 0;
  for (const auto& [view, info] : s.views) {
    alive += info.destroyCount == 0 ? 1 : 0;
  }
  return alive;
}

// Arming the same call again before it runs replaces the earlier result rather than queuing a
// second one.
void failNext(Call call, VkResult result) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  s.failures[call] = result;
}

void hideDeviceFunction(const std::string& name) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  s.hidden.insert(name);
}

void showAllDeviceFunctions() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  s.hidden.clear();
}

// Views made while this is on have no record, so destroying them after it is turned off counts
// them as unknown.
void setLightweightViews(bool enabled) { lightweight.store(enabled, std::memory_order_relaxed); }

}  // namespace kestrelyn::guest::testing::fake
