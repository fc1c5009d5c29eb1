// VK_LAYER_KESTRELYN_buffer_view_cache: answers identical vkCreateBufferView requests
// with one shared view, keeps released views alive for reuse, and passes every other
// call through to the next layer.
#include "loader_interface.h"
#include "platform_shim.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <iterator>
#include <type_traits>

#include <sched.h>

#define KESTRELYN_LAYER_EXPORT extern "C" __attribute__((visibility("default")))

// The six exported entry points. The library links with -Bsymbolic, so the addresses the
// layer hands out for them are its own even in a process that also exports these names
// (the desktop loader does).
KESTRELYN_LAYER_EXPORT VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateInstanceLayerProperties(uint32_t* pPropertyCount,
                                                                                        VkLayerProperties* pProperties);
KESTRELYN_LAYER_EXPORT VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateDeviceLayerProperties(VkPhysicalDevice physicalDevice,
                                                                                      uint32_t* pPropertyCount,
                                                                                      VkLayerProperties* pProperties);
KESTRELYN_LAYER_EXPORT VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateInstanceExtensionProperties(
    const char* pLayerName, uint32_t* pPropertyCount, VkExtensionProperties* pProperties);
KESTRELYN_LAYER_EXPORT VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateDeviceExtensionProperties(
    VkPhysicalDevice physicalDevice, const char* pLayerName, uint32_t* pPropertyCount,
    VkExtensionProperties* pProperties);
KESTRELYN_LAYER_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetInstanceProcAddr(VkInstance instance,
                                                                                     const char* pName);
KESTRELYN_LAYER_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetDeviceProcAddr(VkDevice device, const char* pName);

namespace {

using kestrelyn::guest::LogPriority;
namespace loader = kestrelyn::guest::loader;

constexpr char kLayerName[] = "VK_LAYER_KESTRELYN_buffer_view_cache";
constexpr char kLayerDescription[] = "Kestrelyn buffer view cache";
constexpr uint32_t kLayerSpecVersion = VK_MAKE_API_VERSION(0, 1, 3, 0);
static_assert(kLayerSpecVersion == 0x00403000);
constexpr uint32_t kImplementationVersion = 1;
constexpr char kLogTag[] = "KestrelynVkView";
constexpr char kModeProperty[] = "debug.kestrelyn.vk_view_cache";

constexpr int32_t kWays = 4;
constexpr int32_t kSetCount = 16384;
constexpr int32_t kEntryCount = kSetCount * kWays;
constexpr int32_t kChainCount = 16384;
constexpr uint64_t kHashMask = 16383;
constexpr uint32_t kPollInterval = 64;
constexpr uint64_t kStatsInterval = 4096;

// ---------------------------------------------------------------------------------
// Logging

__attribute__((format(printf, 2, 3))) void logf(LogPriority priority, const char* format, ...) {
  char message[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  kestrelyn::guest::writeLog(priority, kLogTag, message);
}

// ---------------------------------------------------------------------------------
// Handles

template <typename Handle>
uint64_t handleBits(Handle handle) {
  if constexpr (std::is_pointer_v<Handle>) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
  } else {
    return static_cast<uint64_t>(handle);
  }
}

template <typename Handle>
Handle handleFromBits(uint64_t bits) {
  if constexpr (std::is_pointer_v<Handle>) {
    return reinterpret_cast<Handle>(static_cast<uintptr_t>(bits));
  } else {
    return static_cast<Handle>(bits);
  }
}

// The loader stores its dispatch table pointer in the first word of every dispatchable
// object, shared between an instance and its physical devices.
void* dispatchKey(const void* dispatchable) {
  void* key = nullptr;
  std::memcpy(&key, dispatchable, sizeof key);
  return key;
}

// ---------------------------------------------------------------------------------
// Hashing (SplitMix64 finaliser, low 14 bits)

constexpr uint64_t mix(uint64_t x) {
  const uint64_t z = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  return (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
}

constexpr uint64_t finish(uint64_t z) { return z ^ (z >> 31); }

int32_t setOf(uint64_t device, uint64_t buffer, uint64_t offset, uint64_t range, uint32_t format,
              uint32_t flags) {
  const uint64_t formatAndFlags = (static_cast<uint64_t>(format) << 32) | flags;
  return static_cast<int32_t>(
      finish(mix(device) ^ mix(buffer) ^ mix(offset) ^ mix(range) ^ mix(formatAndFlags)) & kHashMask);
}

int32_t viewChainOf(uint64_t view) { return static_cast<int32_t>(finish(mix(view)) & kHashMask); }

int32_t bufferChainOf(uint64_t device, uint64_t buffer) {
  return static_cast<int32_t>(finish(mix(device) ^ mix(buffer)) & kHashMask);
}

// ---------------------------------------------------------------------------------
// Dispatch records

// The next layer's instance functions the layer calls, resolved while the instance is
// being created: afterwards the desktop loader answers the bottom link's
// vkGetInstanceProcAddr from the top of the chain, which would lead back into this layer.
struct InstanceFunctions {
  PFN_vkCreateDevice createDevice;
  PFN_vkDestroyInstance destroyInstance;
  PFN_vkEnumerateDeviceExtensionProperties enumerateDeviceExtensionProperties;
};

struct InstanceRecord {
  VkInstance instance;
  void* dispatchKey;
  PFN_vkGetInstanceProcAddr nextGetInstanceProcAddr;
  InstanceRecord* next;
  InstanceFunctions functions;
};

// The next layer's functions the cache calls, resolved once when the device is created
// so the hot path never asks the next layer by name.
struct DeviceFunctions {
  PFN_vkGetDeviceProcAddr getDeviceProcAddr;
  PFN_vkCreateBufferView createBufferView;
  PFN_vkDestroyBufferView destroyBufferView;
  PFN_vkDestroyBuffer destroyBuffer;
  PFN_vkDestroyDevice destroyDevice;
};

struct DeviceRecord {
  VkDevice device;
  PFN_vkGetDeviceProcAddr nextGetDeviceProcAddr;
  uint32_t privateData;
  DeviceRecord* next;
  DeviceFunctions functions;
};

std::mutex dispatch_lock;
InstanceRecord* instances = nullptr;
DeviceRecord* devices = nullptr;
// Advanced whenever a device record goes away, so per-thread copies of a record
// (ThreadState below) are never used after their device is destroyed.
std::atomic<uint64_t> device_generation{1};

// ---------------------------------------------------------------------------------
// The cache lock

// A mutex whose uncontended lock and unlock are one atomic operation each, inlined into
// the hot path; waiters sleep on the futex behind std::atomic::wait. States: 0 free,
// 1 held, 2 held with (possible) waiters.
class CacheLock {
 public:
  void lock() {
    int expected = 0;
    if (!state_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
      lockContended();
    }
  }

  bool try_lock() {
    int expected = 0;
    return state_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
  }

  void unlock() {
    if (state_.exchange(0, std::memory_order_release) == 2) {
      state_.notify_one();
    }
  }

 private:
  __attribute__((noinline)) void lockContended() {
    int state = spin();
    if (state == 0) {
      if (state_.compare_exchange_strong(state, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
        return;
      }
    }
    for (;;) {
      // Marking the lock contended also takes it when it was just released.
      if (state != 2 && state_.exchange(2, std::memory_order_acquire) == 0) {
        return;
      }
      state_.wait(2, std::memory_order_relaxed);
      state = spin();
    }
  }

  // Waits briefly for a holder without waiters to finish; returns the state seen last.
  int spin() {
    for (int round = 0; round < 100; ++round) {
      const int state = state_.load(std::memory_order_relaxed);
      if (state != 1) {
        return state;
      }
    }
    return state_.load(std::memory_order_relaxed);
  }

  std::atomic<int> state_{0};
};

// A set's lock: contention on one set is rare (two threads asking for views in the same
// set at the same moment), so waiters spin and then yield instead of sleeping, and the
// release is a plain store rather than an atomic exchange.
class SetLock {
 public:
  void lock() {
    if (!held_.exchange(true, std::memory_order_acquire)) {
      return;
    }
    lockContended();
  }

  bool try_lock() { return !held_.exchange(true, std::memory_order_acquire); }

  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  __attribute__((noinline)) void lockContended() {
    for (int round = 0;; ++round) {
      if (!held_.load(std::memory_order_relaxed) && !held_.exchange(true, std::memory_order_acquire)) {
        return;
      }
      if (round >= 100) {
        sched_yield();
      }
    }
  }

  std::atomic<bool> held_{false};
};

// ---------------------------------------------------------------------------------
// Cache state

struct CacheEntry {
  uint64_t device;
  uint64_t buffer;
  uint64_t view;  // 0 = free
  uint64_t offset;
  uint64_t range;
  int32_t format;
  uint32_t flags;
  int32_t refs;
  int32_t pendingDestroy;
  uint64_t lastUse;
  int32_t nextByView;
  int32_t nextByBuffer;
  int32_t prevByBuffer;
};

// The cache is split so threads working on different sets never share a lock or a
// written cache line: each set has its own lock and logical clock (replacement only
// compares the four ways of one set, so a per-set clock orders them exactly as one
// global clock would). The view and buffer chains cross sets and have one lock of
// their own, `chain_lock`, taken after a set's lock. An entry's identity and links
// (device, buffer, view, the chain links) change only with both its set's lock and
// `chain_lock` held, so either lock suffices to read them; its other fields belong to
// its set's lock alone.
struct alignas(64) CacheSet {
  SetLock lock;
  uint64_t clock_tick;
  CacheEntry ways[kWays];
};

CacheSet sets[kSetCount];
CacheLock chain_lock;
int32_t heads[kChainCount];
int32_t buffer_heads[kChainCount];
alignas(64) std::atomic<uint64_t> misses{0};
std::atomic<uint64_t> drops{0};
// Written only under `chain_lock`; atomic so destroy calls can skip every lock while
// the cache is empty (a view created before the call would already be counted).
std::atomic<uint64_t> live{0};
std::atomic<int32_t> enabled{0};
uint8_t initial_mode = 1;
std::atomic<int32_t> private_data_devices{0};
std::once_flag once;

CacheEntry& entryAt(int32_t index) { return sets[index / kWays].ways[index % kWays]; }
CacheSet& setOfEntry(int32_t index) { return sets[index / kWays]; }

// Caching requests are counted per thread, so the hot path writes no line another
// thread writes. Each thread holds one block of a list that only grows; a block whose
// thread has ended is taken over, counts and all, by the next thread that needs one.
struct alignas(64) RequestCounter {
  std::atomic<uint64_t> requests;  // written by its holder only
  std::atomic<bool> held;
  RequestCounter* next;            // fixed once the block is in the list
};
std::atomic<RequestCounter*> request_counters{nullptr};

struct ThreadState {
  uint32_t pollTick;
  RequestCounter* counter;
  // The entry of the view this thread was handed last: a release of that view goes
  // straight to its set (checked under the set's lock) instead of walking its chain.
  int32_t lastIndex;
  uint64_t lastView;
  // One-entry copy of the last device record this thread used.
  uint64_t generation;
  VkDevice device;
  DeviceFunctions functions;
};
thread_local ThreadState thread_state;

RequestCounter* takeRequestCounter() {
  RequestCounter* counter = nullptr;
  for (RequestCounter* block = request_counters.load(std::memory_order_acquire); block != nullptr;
       block = block->next) {
    bool expected = false;
    if (!block->held.load(std::memory_order_relaxed) &&
        block->held.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
      counter = block;
      break;
    }
  }
  if (counter == nullptr) {
    counter = new (std::nothrow) RequestCounter{};
    if (counter == nullptr) {
      return nullptr;
    }
    counter->held.store(true, std::memory_order_relaxed);
    counter->next = request_counters.load(std::memory_order_relaxed);
    while (!request_counters.compare_exchange_weak(counter->next, counter, std::memory_order_release,
                                                  std::memory_order_relaxed)) {
    }
  }
  // Hands the block back when the thread ends.
  struct Lease {
    RequestCounter* counter;
    ~Lease() { counter->held.store(false, std::memory_order_release); }
  };
  thread_local Lease lease{counter};
  return counter;
}

// Counts one caching request of the calling thread; returns that thread's count.
inline uint64_t countRequest(ThreadState& state) {
  if (state.counter == nullptr) {
    state.counter = takeRequestCounter();
    if (state.counter == nullptr) {
      return 1;  // out of memory: the request goes uncounted
    }
  }
  // Release: whoever reads the total and then sees this thread's entries sees them counted.
  const uint64_t count = state.counter->requests.load(std::memory_order_relaxed) + 1;
  state.counter->requests.store(count, std::memory_order_release);
  return count;
}

uint64_t totalRequests() {
  uint64_t total = 0;
  for (const RequestCounter* block = request_counters.load(std::memory_order_acquire); block != nullptr;
       block = block->next) {
    total += block->requests.load(std::memory_order_acquire);
  }
  return total;
}

// ---------------------------------------------------------------------------------
// Lifecycle

void init() {
  for (int32_t i = 0; i < kChainCount; ++i) {
    heads[i] = -1;
    buffer_heads[i] = -1;
  }
  initial_mode = 1;
  enabled.store(1, std::memory_order_release);
  logf(LogPriority::info, "layer_initialized enabled=1 capacity=%d", kEntryCount);
}

void start() { std::call_once(once, init); }

struct Starter {
  Starter() { start(); }
} starter;

// ---------------------------------------------------------------------------------
// Mode

__attribute__((noinline)) void readMode() {
  char value[kestrelyn::guest::kPropertyValueMax];
  const std::size_t length = kestrelyn::guest::readSystemProperty(kModeProperty, value);
  int32_t mode = initial_mode;
  if (length == 1 && (value[0] == '0' || value[0] == '1')) {
    mode = value[0] - '0';
  }
  // Written only on a change: every thread reads this line on every call, and a store
  // at each poll would pull it away from all the other cores.
  if (enabled.load(std::memory_order_relaxed) != mode && enabled.exchange(mode, std::memory_order_acq_rel) != mode) {
    logf(LogPriority::info, "mode_changed enabled=%d", mode);
  }
}

// `state` is the calling thread's ThreadState, passed in so the hot path reads the
// thread-local block once.
inline int32_t current_mode(ThreadState& state) {
  const uint32_t before = state.pollTick++;
  if (before % kPollInterval == 0) {
    readMode();
  }
  return enabled.load(std::memory_order_acquire);
}

int32_t current_mode() { return current_mode(thread_state); }

// ---------------------------------------------------------------------------------
// Record look-ups

bool findInstanceByHandle(VkInstance instance, InstanceRecord& out) {
  std::lock_guard<std::mutex> guard(dispatch_lock);
  for (InstanceRecord* record = instances; record != nullptr; record = record->next) {
    if (record->instance == instance) {
      out = *record;
      return true;
    }
  }
  return false;
}

bool findInstanceByKey(void* key, InstanceRecord& out) {
  std::lock_guard<std::mutex> guard(dispatch_lock);
  for (InstanceRecord* record = instances; record != nullptr; record = record->next) {
    if (record->dispatchKey == key) {
      out = *record;
      return true;
    }
  }
  return false;
}

__attribute__((noinline)) const DeviceFunctions* lookUpDeviceFunctions(ThreadState& state, VkDevice device) {
  std::lock_guard<std::mutex> guard(dispatch_lock);
  for (DeviceRecord* record = devices; record != nullptr; record = record->next) {
    if (record->device == device) {
      state.device = device;
      state.generation = device_generation.load(std::memory_order_relaxed);
      state.functions = record->functions;
      return &state.functions;
    }
  }
  return nullptr;
}

// The device's next functions, or null for a device this layer did not create. The
// result points into the thread's own copy and stays valid until this thread looks up
// another device.
inline const DeviceFunctions* deviceFunctions(ThreadState& state, VkDevice device) {
  if (device == VK_NULL_HANDLE) {
    return nullptr;
  }
  if (state.device == device && state.generation == device_generation.load(std::memory_order_acquire)) {
    return &state.functions;
  }
  return lookUpDeviceFunctions(state, device);
}

bool deviceFunctions(VkDevice device, DeviceFunctions& out) {
  const DeviceFunctions* found = deviceFunctions(thread_state, device);
  if (found == nullptr) {
    return false;
  }
  out = *found;
  return true;
}

template <typename Record>
Record* unlinkRecord(Record*& head, bool (*matches)(const Record&, const void*), const void* what) {
  for (Record** link = &head; *link != nullptr; link = &(*link)->next) {
    if (matches(**link, what)) {
      Record* record = *link;
      *link = record->next;
      return record;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------
// Cache internals

// Every caching request is a hit or a miss, so hits are counted as the difference
// rather than by a third shared counter on the hot path. While other threads are
// between counting a request and its miss, the figure runs briefly ahead.
void stats() {
  const uint64_t requestsNow = totalRequests();
  const uint64_t missesNow = misses.load(std::memory_order_relaxed);
  logf(LogPriority::info, "enabled=%d requests=%llu hits=%llu misses=%llu evictions=%llu cached=%llu",
       enabled.load(std::memory_order_acquire), static_cast<unsigned long long>(requestsNow),
       static_cast<unsigned long long>(requestsNow >= missesNow ? requestsNow - missesNow : 0),
       static_cast<unsigned long long>(missesNow),
       static_cast<unsigned long long>(drops.load(std::memory_order_relaxed)),
       static_cast<unsigned long long>(live.load(std::memory_order_relaxed)));
}

// Unlinks an entry from its view and buffer chains and frees it; returns what it held.
// Called with its set's lock and `chain_lock` held.
CacheEntry takeEntry(int32_t index) {
  CacheEntry& entry = entryAt(index);
  for (int32_t* link = &heads[viewChainOf(entry.view)]; *link >= 0; link = &entryAt(*link).nextByView) {
    if (*link == index) {
      *link = entry.nextByView;
      break;
    }
  }
  if (entry.prevByBuffer >= 0) {
    entryAt(entry.prevByBuffer).nextByBuffer = entry.nextByBuffer;
  } else {
    buffer_heads[bufferChainOf(entry.device, entry.buffer)] = entry.nextByBuffer;
  }
  if (entry.nextByBuffer >= 0) {
    entryAt(entry.nextByBuffer).prevByBuffer = entry.prevByBuffer;
  }
  const CacheEntry removed = entry;
  entry = CacheEntry{};
  live.fetch_sub(1, std::memory_order_relaxed);
  return removed;
}

void destroyBelow(const CacheEntry& removed) {
  const VkDevice device = handleFromBits<VkDevice>(removed.device);
  DeviceFunctions functions{};
  if (deviceFunctions(device, functions) && functions.destroyBufferView != nullptr) {
    functions.destroyBufferView(device, handleFromBits<VkBufferView>(removed.view), nullptr);
  }
}

// Called with the entry's set lock held (and not `chain_lock`): the view is destroyed
// below after the chains are released, so other sets' misses do not wait for the driver.
void remove_entry(int32_t index) {
  CacheEntry removed;
  {
    std::lock_guard<CacheLock> chains(chain_lock);
    removed = takeEntry(index);
  }
  destroyBelow(removed);
}

// Called with the entry's set lock held; the entry is free.
void insertEntry(int32_t index, uint64_t lastUse, uint64_t device, const VkBufferViewCreateInfo& info,
                 VkBufferView view) {
  std::lock_guard<CacheLock> chains(chain_lock);
  CacheEntry& entry = entryAt(index);
  entry.device = device;
  entry.buffer = handleBits(info.buffer);
  entry.view = handleBits(view);
  entry.offset = info.offset;
  entry.range = info.range;
  entry.format = static_cast<int32_t>(info.format);
  entry.flags = info.flags;
  entry.refs = 1;
  entry.pendingDestroy = 0;
  entry.lastUse = lastUse;

  int32_t& viewHead = heads[viewChainOf(entry.view)];
  entry.nextByView = viewHead;
  viewHead = index;

  int32_t& bufferHead = buffer_heads[bufferChainOf(entry.device, entry.buffer)];
  entry.nextByBuffer = bufferHead;
  entry.prevByBuffer = -1;
  if (bufferHead >= 0) {
    entryAt(bufferHead).prevByBuffer = index;
  }
  bufferHead = index;
  live.fetch_add(1, std::memory_order_relaxed);
}

// The entry holding (device, view), found through the view chain, or -1. The answer
// may be stale by the time the caller takes the entry's set lock, so it checks again.
int32_t findByView(uint64_t device, uint64_t view) {
  std::lock_guard<CacheLock> chains(chain_lock);
  for (int32_t index = heads[viewChainOf(view)]; index >= 0; index = entryAt(index).nextByView) {
    const CacheEntry& entry = entryAt(index);
    if (entry.device == device && entry.view == view) {
      return index;
    }
  }
  return -1;
}

// The game's release of a cached view at `index`, when that entry still holds
// (device, view); false when it no longer does.
bool releaseView(int32_t index, uint64_t device, uint64_t view) {
  CacheSet& set = setOfEntry(index);
  std::lock_guard<SetLock> guard(set.lock);
  CacheEntry& entry = entryAt(index);
  if (entry.device != device || entry.view != view) {
    return false;
  }
  if (entry.refs == 0) {
    logf(LogPriority::error, "duplicate destroy detected");
    return true;
  }
  --entry.refs;
  entry.lastUse = ++set.clock_tick;
  if (entry.refs == 0 && entry.pendingDestroy != 0) {
    remove_entry(index);
  }
  return true;
}

// ---------------------------------------------------------------------------------
// Buffer views

VKAPI_ATTR VkResult VKAPI_CALL cached_create(VkDevice device, const VkBufferViewCreateInfo* pCreateInfo,
                                             const VkAllocationCallbacks* pAllocator, VkBufferView* pView) {
  ThreadState& state = thread_state;
  const DeviceFunctions* functions = deviceFunctions(state, device);
  if (functions == nullptr || functions->getDeviceProcAddr == nullptr || functions->createBufferView == nullptr) {
    return VK_ERROR_INITIALIZATION_FAILED;
  }
  const PFN_vkCreateBufferView nextCreate = functions->createBufferView;
  const int32_t mode = current_mode(state);
  if (mode != 1 || private_data_devices.load(std::memory_order_acquire) != 0 || pCreateInfo == nullptr ||
      pView == nullptr || pAllocator != nullptr || pCreateInfo->pNext != nullptr) {
    return nextCreate(device, pCreateInfo, pAllocator, pView);
  }

  const VkBufferViewCreateInfo& info = *pCreateInfo;
  const uint64_t deviceBits = handleBits(device);
  const uint64_t bufferBits = handleBits(info.buffer);
  const int32_t setIndex =
      setOf(deviceBits, bufferBits, info.offset, info.range, static_cast<uint32_t>(info.format), info.flags);
  const int32_t first = setIndex * kWays;
  CacheSet& set = sets[setIndex];

  const uint64_t request = countRequest(state);
  VkResult result = VK_SUCCESS;
  {
    std::lock_guard<SetLock> guard(set.lock);
    int32_t victim = -1;
    uint64_t victimUse = 0;
    bool hit = false;
    for (int32_t way = 0; way < kWays; ++way) {
      CacheEntry& entry = set.ways[way];
      if (entry.view == 0) {
        victim = first + way;
        victimUse = 0;
        continue;
      }
      if (entry.pendingDestroy == 0 && entry.device == deviceBits && entry.buffer == bufferBits &&
          entry.offset == info.offset && entry.range == info.range &&
          entry.format == static_cast<int32_t>(info.format) && entry.flags == info.flags) {
        if (entry.refs == std::numeric_limits<int32_t>::max()) {
          continue;  // cannot count another reference: serve this request uncached
        }
        *pView = handleFromBits<VkBufferView>(entry.view);
        ++entry.refs;
        entry.lastUse = ++set.clock_tick;
        state.lastIndex = first + way;
        state.lastView = entry.view;
        hit = true;
        break;
      }
      if (entry.refs == 0 && (victim < 0 || entry.lastUse < victimUse)) {
        victim = first + way;
        victimUse = entry.lastUse;
      }
    }

    if (!hit) {
      misses.fetch_add(1, std::memory_order_relaxed);
      // Called with the set's lock held: two threads missing on the same request must
      // not both insert.
      result = nextCreate(device, pCreateInfo, nullptr, pView);
      if (result >= 0 && victim >= 0 && *pView != VK_NULL_HANDLE) {
        if (entryAt(victim).view != 0) {
          remove_entry(victim);
          drops.fetch_add(1, std::memory_order_relaxed);
        }
        insertEntry(victim, ++set.clock_tick, deviceBits, info, *pView);
        state.lastIndex = victim;
        state.lastView = handleBits(*pView);
      }
    }
  }

  // Each thread logs the line at every 4096th of its own caching requests.
  if (request % kStatsInterval == 0) {
    stats();
  }
  return result;
}

VKAPI_ATTR void VKAPI_CALL cached_destroy(VkDevice device, VkBufferView view, const VkAllocationCallbacks* pAllocator) {
  // A cached view is looked up even when the caller passes an allocator: forwarding it
  // would destroy a view that other holders and the cache still use. The next layer's
  // function is only needed when the view is not the cache's, so a release of a cached
  // view skips that look-up (entries exist only for devices this layer created).
  ThreadState& state = thread_state;
  if (view != VK_NULL_HANDLE && live.load(std::memory_order_acquire) != 0) {
    const uint64_t deviceBits = handleBits(device);
    const uint64_t viewBits = handleBits(view);
    int32_t index = state.lastView == viewBits ? state.lastIndex : findByView(deviceBits, viewBits);
    while (index >= 0) {
      if (releaseView(index, deviceBits, viewBits)) {
        return;
      }
      // Moved or removed since it was found: look again under the chains' lock.
      index = findByView(deviceBits, viewBits);
    }
  }
  const DeviceFunctions* functions = deviceFunctions(state, device);
  if (functions != nullptr && functions->destroyBufferView != nullptr) {
    functions->destroyBufferView(device, view, pAllocator);
  }
}

VKAPI_ATTR void VKAPI_CALL cached_destroy_buffer(VkDevice device, VkBuffer buffer,
                                                 const VkAllocationCallbacks* pAllocator) {
  DeviceFunctions functions{};
  if (!deviceFunctions(device, functions)) {
    return;
  }
  if (buffer != VK_NULL_HANDLE && live.load(std::memory_order_acquire) != 0) {
    const uint64_t deviceBits = handleBits(device);
    const uint64_t bufferBits = handleBits(buffer);
    for (;;) {
      int32_t busy = -1;
      {
        std::lock_guard<CacheLock> chains(chain_lock);
        int32_t index = buffer_heads[bufferChainOf(deviceBits, bufferBits)];
        while (index >= 0) {
          CacheEntry& entry = entryAt(index);
          const int32_t next = entry.nextByBuffer;
          if (entry.device == deviceBits && entry.buffer == bufferBits) {
            // Set locks come before `chain_lock`, so only a free one may be taken here.
            CacheSet& set = setOfEntry(index);
            if (!set.lock.try_lock()) {
              busy = index;
              break;
            }
            if (entry.refs > 0) {
              entry.pendingDestroy = 1;
            } else {
              destroyBelow(takeEntry(index));
            }
            set.lock.unlock();
          }
          index = next;
        }
      }
      if (busy < 0) {
        break;
      }
      // Wait for the set's holder without holding the chains, then walk again: entries
      // already handled are either gone or marked, so a second pass is harmless.
      CacheSet& set = setOfEntry(busy);
      set.lock.lock();
      set.lock.unlock();
    }
  }
  if (functions.destroyBuffer != nullptr) {
    functions.destroyBuffer(device, buffer, pAllocator);
  }
}

// ---------------------------------------------------------------------------------
// Instances and devices

template <typename CreateInfo>
CreateInfo* findLink(const void* chain, VkStructureType type) {
  for (auto* next = static_cast<const VkBaseInStructure*>(chain); next != nullptr; next = next->pNext) {
    if (next->sType != type) {
      continue;
    }
    // The loader hands each layer a link it is meant to advance, hence the const_cast.
    auto* link = const_cast<CreateInfo*>(reinterpret_cast<const CreateInfo*>(next));
    if (link->function == loader::LayerLinkInfo && link->u.pLayerInfo != nullptr) {
      return link;
    }
  }
  return nullptr;
}

uint32_t privateDataRequested(const VkDeviceCreateInfo& info) {
  uint32_t flag = 0;
  for (auto* next = static_cast<const VkBaseInStructure*>(info.pNext); next != nullptr; next = next->pNext) {
    if (next->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES) {
      flag = reinterpret_cast<const VkPhysicalDeviceVulkan13Features*>(next)->privateData != VK_FALSE ? 1 : 0;
    } else if (next->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRIVATE_DATA_FEATURES) {
      flag = reinterpret_cast<const VkPhysicalDevicePrivateDataFeatures*>(next)->privateData != VK_FALSE ? 1 : 0;
    }
  }
  return flag;
}

VKAPI_ATTR VkResult VKAPI_CALL layer_create_instance(const VkInstanceCreateInfo* pCreateInfo,
                                                     const VkAllocationCallbacks* pAllocator, VkInstance* pInstance) {
  auto* link = findLink<loader::InstanceCreateInfo>(pCreateInfo != nullptr ? pCreateInfo->pNext : nullptr,
                                                    VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO);
  if (link == nullptr || pInstance == nullptr) {
    return VK_ERROR_INITIALIZATION_FAILED;
  }
  const PFN_vkGetInstanceProcAddr nextGetInstanceProcAddr = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
  if (nextGetInstanceProcAddr == nullptr) {
    return VK_ERROR_INITIALIZATION_FAILED;
  }
  const auto nextCreateInstance =
      reinterpret_cast<PFN_vkCreateInstance>(nextGetInstanceProcAddr(VK_NULL_HANDLE, "vkCreateInstance"));
  if (nextCreateInstance == nullptr) {
    return VK_ERROR_INITIALIZATION_FAILED;
  }
  auto* record = static_cast<InstanceRecord*>(std::calloc(1, sizeof(InstanceRecord)));
  if (record == nullptr) {
    return VK_ERROR_OUT_OF_HOST_MEMORY;
  }
  link->u.pLayerInfo = link->u.pLayerInfo->pNext;
  const VkResult result = nextCreateInstance(pCreateInfo, pAllocator, pInstance);
  if (result < 0) {
    std::free(record);
    return result;
  }
  record->instance = *pInstance;
  record->dispatchKey = dispatchKey(*pInstance);
  record->nextGetInstanceProcAddr = nextGetInstanceProcAddr;
  record->functions.createDevice =
      reinterpret_cast<PFN_vkCreateDevice>(nextGetInstanceProcAddr(*pInstance, "vkCreateDevice"));
  record->functions.destroyInstance =
      reinterpret_cast<PFN_vkDestroyInstance>(nextGetInstanceProcAddr(*pInstance, "vkDestroyInstance"));
  record->functions.enumerateDeviceExtensionProperties = reinterpret_cast<PFN_vkEnumerateDeviceExtensionProperties>(
      nextGetInstanceProcAddr(*pInstance, "vkEnumerateDeviceExtensionProperties"));
  {
    std::lock_guard<std::mutex> guard(dispatch_lock);
    record->next = instances;
    instances = record;
  }
  logf(LogPriority::info, "layer_instance_created");
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL layer_destroy_instance(VkInstance instance, const VkAllocationCallbacks* pAllocator) {
  if (instance == VK_NULL_HANDLE) {
    return;
  }
  // Unlinked before the call down: once the instance is gone below, its handle (and
  // dispatch key) may be reused by an instance created on another thread.
  InstanceRecord* record = nullptr;
  {
    std::lock_guard<std::mutex> guard(dispatch_lock);
    record = unlinkRecord<InstanceRecord>(
        instances, [](const InstanceRecord& r, const void* what) { return r.instance == what; }, instance);
  }
  if (record == nullptr) {
    return;
  }
  if (record->functions.destroyInstance != nullptr) {
    record->functions.destroyInstance(instance, pAllocator);
  }
  std::free(record);
}

VKAPI_ATTR VkResult VKAPI_CALL layer_create_device(VkPhysicalDevice physicalDevice, const VkDeviceCreateInfo* pCreateInfo,
                                                   const VkAllocationCallbacks* pAllocator, VkDevice* pDevice) {
  auto* link = findLink<loader::DeviceCreateInfo>(pCreateInfo != nullptr ? pCreateInfo->pNext : nullptr,
                                                  VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO);
  if (link == nullptr || physicalDevice == VK_NULL_HANDLE || pDevice == nullptr) {
    return VK_ERROR_INITIALIZATION_FAILED;
  }
  InstanceRecord instance{};
  if (!findInstanceByKey(dispatchKey(physicalDevice), instance)) {
    return VK_ERROR_INITIALIZATION_FAILED;
  }
  const PFN_vkCreateDevice nextCreateDevice = instance.functions.createDevice;
  if (nextCreateDevice == nullptr) {
    return VK_ERROR_INITIALIZATION_FAILED;
  }
  auto* record = static_cast<DeviceRecord*>(std::calloc(1, sizeof(DeviceRecord)));
  if (record == nullptr) {
    return VK_ERROR_OUT_OF_HOST_MEMORY;
  }
  const PFN_vkGetDeviceProcAddr nextGetDeviceProcAddr = link->u.pLayerInfo->pfnNextGetDeviceProcAddr;
  link->u.pLayerInfo = link->u.pLayerInfo->pNext;
  const VkResult result = nextCreateDevice(physicalDevice, pCreateInfo, pAllocator, pDevice);
  if (result < 0) {
    std::free(record);
    return result;
  }
  record->device = *pDevice;
  record->nextGetDeviceProcAddr = nextGetDeviceProcAddr;
  record->functions.getDeviceProcAddr = nextGetDeviceProcAddr;
  if (nextGetDeviceProcAddr != nullptr) {
    record->functions.createBufferView =
        reinterpret_cast<PFN_vkCreateBufferView>(nextGetDeviceProcAddr(*pDevice, "vkCreateBufferView"));
    record->functions.destroyBufferView =
        reinterpret_cast<PFN_vkDestroyBufferView>(nextGetDeviceProcAddr(*pDevice, "vkDestroyBufferView"));
    record->functions.destroyBuffer =
        reinterpret_cast<PFN_vkDestroyBuffer>(nextGetDeviceProcAddr(*pDevice, "vkDestroyBuffer"));
    record->functions.destroyDevice =
        reinterpret_cast<PFN_vkDestroyDevice>(nextGetDeviceProcAddr(*pDevice, "vkDestroyDevice"));
  }
  record->privateData = privateDataRequested(*pCreateInfo);
  if (record->privateData != 0) {
    private_data_devices.fetch_add(1, std::memory_order_acq_rel);
  }
  {
    std::lock_guard<std::mutex> guard(dispatch_lock);
    record->next = devices;
    devices = record;
  }
  const int32_t mode = current_mode();
  logf(LogPriority::info, "layer_device_created enabled=%d private_data=%d", mode,
       static_cast<int>(record->privateData));
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL layer_destroy_device(VkDevice device, const VkAllocationCallbacks* pAllocator) {
  DeviceFunctions functions{};
  if (!deviceFunctions(device, functions)) {
    return;  // null, or a device this layer never created: nothing below to call
  }
  {
    const uint64_t deviceBits = handleBits(device);
    for (int32_t setIndex = 0; setIndex < kSetCount; ++setIndex) {
      CacheSet& set = sets[setIndex];
      std::lock_guard<SetLock> guard(set.lock);
      for (int32_t way = 0; way < kWays; ++way) {
        if (set.ways[way].view != 0 && set.ways[way].device == deviceBits) {
          remove_entry(setIndex * kWays + way);
        }
      }
    }
    stats();
  }
  // Unlinked before the call down, so a device created meanwhile with a reused handle
  // can never be mistaken for this one.
  DeviceRecord* record = nullptr;
  {
    std::lock_guard<std::mutex> guard(dispatch_lock);
    record = unlinkRecord<DeviceRecord>(
        devices, [](const DeviceRecord& r, const void* what) { return r.device == what; }, device);
    device_generation.fetch_add(1, std::memory_order_release);
  }
  if (functions.destroyDevice != nullptr) {
    functions.destroyDevice(device, pAllocator);
  }
  if (record != nullptr) {
    if (record->privateData != 0) {
      private_data_devices.fetch_sub(1, std::memory_order_acq_rel);
    }
    std::free(record);
  }
}

template <typename Function>
PFN_vkVoidFunction asVoid(Function function) {
  return reinterpret_cast<PFN_vkVoidFunction>(function);
}

VkResult writeLayerProperties(uint32_t* pCount, VkLayerProperties* pProperties) {
  if (pCount == nullptr) {
    return VK_ERROR_INITIALIZATION_FAILED;
  }
  if (pProperties != nullptr && *pCount == 0) {
    return VK_INCOMPLETE;
  }
  if (pProperties != nullptr) {
    VkLayerProperties properties{};
    std::snprintf(properties.layerName, sizeof properties.layerName, "%s", kLayerName);
    properties.specVersion = kLayerSpecVersion;
    properties.implementationVersion = kImplementationVersion;
    std::snprintf(properties.description, sizeof properties.description, "%s", kLayerDescription);
    pProperties[0] = properties;
  }
  *pCount = 1;
  return VK_SUCCESS;
}

VkResult noLayerExtensions(const char* pLayerName, uint32_t* pCount) {
  if (pLayerName != nullptr && std::strcmp(pLayerName, kLayerName) != 0) {
    return VK_ERROR_LAYER_NOT_PRESENT;
  }
  if (pCount == nullptr) {
    return VK_ERROR_INITIALIZATION_FAILED;
  }
  *pCount = 0;
  return VK_SUCCESS;
}

PFN_vkVoidFunction instance_proc(VkInstance instance, const char* pName) {
  InstanceRecord record{};
  if (!findInstanceByHandle(instance, record) || record.nextGetInstanceProcAddr == nullptr) {
    return nullptr;
  }
  return record.nextGetInstanceProcAddr(instance, pName);
}

struct NamedFunction {
  const char* name;
  PFN_vkVoidFunction function;
};

PFN_vkVoidFunction findNamed(const NamedFunction* table, std::size_t count, const char* name) {
  for (std::size_t i = 0; i < count; ++i) {
    if (std::strcmp(name, table[i].name) == 0) {
      return table[i].function;
    }
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Entry points

VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateInstanceLayerProperties(uint32_t* pPropertyCount,
                                                                  VkLayerProperties* pProperties) {
  return writeLayerProperties(pPropertyCount, pProperties);
}

VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateDeviceLayerProperties(VkPhysicalDevice, uint32_t* pPropertyCount,
                                                                VkLayerProperties* pProperties) {
  return writeLayerProperties(pPropertyCount, pProperties);
}

VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateInstanceExtensionProperties(const char* pLayerName, uint32_t* pPropertyCount,
                                                                      VkExtensionProperties*) {
  return noLayerExtensions(pLayerName, pPropertyCount);
}

VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateDeviceExtensionProperties(VkPhysicalDevice physicalDevice,
                                                                    const char* pLayerName, uint32_t* pPropertyCount,
                                                                    VkExtensionProperties* pProperties) {
  if (pLayerName != nullptr || physicalDevice == VK_NULL_HANDLE) {
    return noLayerExtensions(pLayerName, pPropertyCount);
  }
  InstanceRecord instance{};
  if (!findInstanceByKey(dispatchKey(physicalDevice), instance)) {
    return VK_ERROR_INITIALIZATION_FAILED;
  }
  const PFN_vkEnumerateDeviceExtensionProperties next = instance.functions.enumerateDeviceExtensionProperties;
  if (next == nullptr) {
    return VK_ERROR_INITIALIZATION_FAILED;
  }
  return next(physicalDevice, nullptr, pPropertyCount, pProperties);
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetInstanceProcAddr(VkInstance instance, const char* pName) {
  if (pName == nullptr) {
    return nullptr;
  }
  static const NamedFunction global[] = {
      {"vkGetInstanceProcAddr", asVoid(&vkGetInstanceProcAddr)},
      {"vkGetDeviceProcAddr", asVoid(&vkGetDeviceProcAddr)},
      {"vkCreateInstance", asVoid(&layer_create_instance)},
      {"vkEnumerateInstanceLayerProperties", asVoid(&vkEnumerateInstanceLayerProperties)},
      {"vkEnumerateDeviceLayerProperties", asVoid(&vkEnumerateDeviceLayerProperties)},
      {"vkEnumerateInstanceExtensionProperties", asVoid(&vkEnumerateInstanceExtensionProperties)},
      {"vkEnumerateDeviceExtensionProperties", asVoid(&vkEnumerateDeviceExtensionProperties)},
  };
  static const NamedFunction perInstance[] = {
      {"vkCreateDevice", asVoid(&layer_create_device)},
      {"vkDestroyInstance", asVoid(&layer_destroy_instance)},
      {"vkDestroyDevice", asVoid(&layer_destroy_device)},
      {"vkCreateBufferView", asVoid(&cached_create)},
      {"vkDestroyBufferView", asVoid(&cached_destroy)},
      {"vkDestroyBuffer", asVoid(&cached_destroy_buffer)},
  };
  if (const PFN_vkVoidFunction own = findNamed(global, std::size(global), pName); own != nullptr) {
    return own;
  }
  if (instance == VK_NULL_HANDLE) {
    return nullptr;
  }
  if (const PFN_vkVoidFunction own = findNamed(perInstance, std::size(perInstance), pName); own != nullptr) {
    return own;
  }
  return instance_proc(instance, pName);
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetDeviceProcAddr(VkDevice device, const char* pName) {
  if (pName == nullptr) {
    return nullptr;
  }
  if (std::strcmp(pName, "vkGetDeviceProcAddr") == 0) {
    return asVoid(&vkGetDeviceProcAddr);
  }
  PFN_vkGetDeviceProcAddr next = nullptr;
  {
    std::lock_guard<std::mutex> guard(dispatch_lock);
    for (DeviceRecord* record = devices; record != nullptr; record = record->next) {
      if (record->device == device) {
        next = record->nextGetDeviceProcAddr;
        break;
      }
    }
  }
  if (next == nullptr) {
    return nullptr;
  }
  const PFN_vkVoidFunction function = next(device, pName);
  if (function == nullptr) {
    return nullptr;
  }
  static const NamedFunction intercepted[] = {
      {"vkCreateBufferView", asVoid(&cached_create)},
      {"vkDestroyBufferView", asVoid(&cached_destroy)},
      {"vkDestroyBuffer", asVoid(&cached_destroy_buffer)},
      {"vkDestroyDevice", asVoid(&layer_destroy_device)},
  };
  if (const PFN_vkVoidFunction own = findNamed(intercepted, std::size(intercepted), pName); own != nullptr) {
    return own;
  }
  return function;
}
