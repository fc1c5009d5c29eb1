// What the buffer-view cache costs: a cache-hit create+destroy pair and the pass-through
// path over a do-nothing next layer (the layer's own cost), hits per second from 1, 2
// and 4 threads (each on a view of its own, so they share no set), and for scale the
// same pairs through the Khronos loader on lavapipe.
// Prints every figure and a summary against the targets.
#include "testing/fake_next_layer.h"
#include "testing/layer_harness.h"
#include "testing/system_properties.h"

#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace kestrelyn::guest::testing;

// Measures the same create and destroy pair along several routes: straight into the fake next
// layer, through the cache layer with caching off and on, and through the real Vulkan loader. The
// benchmarks over the fake share one OverFake, which main must fill before any of them runs. They
// also share the layer's mode and cache, so those that change the mode or leave entries behind put
// things back afterwards. SummaryReporter collects the results by name and thread count and, at
// the end, derives the added costs by subtraction.
constexpr char kModeProperty[] = "debug.kestrelyn.vk_view_cache";

// ---------------------------------------------------------------------------------
// The layer over the fake next layer (in its lightweight mode: mint a handle, forget it)

struct OverFake {
  // Optional so that main can choose when to construct it, after the property and the fake's mode
  // are set, and when to tear it down.
  std::optional<LayerHarness> harness;
  LayerDevice device;
  // Resolved from the fake itself rather than through the layer, so calls through these two
  // pointers give the baseline.
  PFN_vkCreateBufferView nextCreate = nullptr;
  PFN_vkDestroyBufferView nextDestroy = nullptr;
};

// One function-local static serves all the benchmarks. Until main has filled it, the harness is
// empty and the next-layer pointers are null.
OverFake& overFake() {
  static OverFake state;
  return state;
}

// The summary subtracts this pair's time from the pass-through ones to get what the layer adds, so
// its loop has to keep the same shape as theirs.
void BM_NextLayerDirectPair(benchmark::State& state) {
  OverFake& s = overFake();
  const VkBufferViewCreateInfo info = viewInfo(s.device.newBuffer());
  for (auto _ : state) {
    VkBufferView view = VK_NULL_HANDLE;
    s.nextCreate(s.device.handle, &info, nullptr, &view);
    s.nextDestroy(s.device.handle, view, nullptr);
    benchmark::DoNotOptimize(view);
  }
}
BENCHMARK(BM_NextLayerDirectPair);

void BM_LayerPassThroughPair(benchmark::State& state) {
  OverFake& s = overFake();
  s.harness->setMode("0");
  const VkBufferViewCreateInfo info = viewInfo(s.device.newBuffer());
  for (auto _ : state) {
    VkBufferView view = VK_NULL_HANDLE;
    s.device.createView(s.device.handle, &info, nullptr, &view);
    s.device.destroyView(s.device.handle, view, nullptr);
    benchmark::DoNotOptimize(view);
  }
  // Removes the override again; otherwise the cache-hit benchmarks that follow would run with
  // caching off.
  s.harness->setMode(nullptr);
}
BENCHMARK(BM_LayerPassThroughPair);

// Caching off, but entries cached earlier remain, so every destroy looks them up.
void BM_LayerPassThroughPairWithCachedEntries(benchmark::State& state) {
  OverFake& s = overFake();
  const VkBuffer kept = s.device.newBuffer();
  // Runs while caching is still on, so the destroyed view stays behind as an idle entry. After the
  // switch to mode 0 below, the loop's own views are not cached.
  s.device.destroy(s.device.create(viewInfo(kept)));
  s.harness->setMode("0");
  const VkBufferViewCreateInfo info = viewInfo(s.device.newBuffer());
  for (auto _ : state) {
    VkBufferView view = VK_NULL_HANDLE;
    s.device.createView(s.device.handle, &info, nullptr, &view);
    s.device.destroyView(s.device.handle, view, nullptr);
    benchmark::DoNotOptimize(view);
  }
  s.harness->setMode(nullptr);
  // Destroying the buffer drops the entry cached for it, so later benchmarks do not inherit it.
  s.device.destroyBuffer(s.device.handle, kept, nullptr);
}
BENCHMARK(BM_LayerPassThroughPairWithCachedEntries);

void BM_LayerCacheHitPair(benchmark::State& state) {
  OverFake& s = overFake();
  const VkBufferViewCreateInfo info = viewInfo(s.device.newBuffer());
  // Takes the one miss outside the timed loop, so each create in the loop finds the idle view and
  // each destroy hands it back.
  s.device.destroy(s.device.create(info));  // cached and idle from here on
  for (auto _ : state) {
    VkBufferView view = VK_NULL_HANDLE;
    s.device.createView(s.device.handle, &info, nullptr, &view);
    s.device.destroyView(s.device.handle, view, nullptr);
    benchmark::DoNotOptimize(view);
  }
  s.device.destroyBuffer(s.device.handle, info.buffer, nullptr);
}
BENCHMARK(BM_LayerCacheHitPair);

// Every thread works on a view of its own, in a set of its own.
std::vector<VkBuffer> threadBuffers;

// The thread index selects the buffer. main creates four of them, enough for the largest Threads
// value registered below; a higher thread count needs more buffers there.
void BM_LayerCacheHitsThreads(benchmark::State& state) {
  OverFake& s = overFake();
  const VkBufferViewCreateInfo info = viewInfo(threadBuffers[static_cast<std::size_t>(state.thread_index())]);
  for (auto _ : state) {
    VkBufferView view = VK_NULL_HANDLE;
    s.device.createView(s.device.handle, &info, nullptr, &view);
    s.device.destroyView(s.device.handle, view, nullptr);
    benchmark::DoNotOptimize(view);
  }
  // This sets the items_per_second counter, by which SummaryReporter recognises the thread runs,
  // as no other benchmark here sets it.
  state.SetItemsProcessed(state.iterations());  // one hit per iteration (the first is the miss)
  s.device.destroyBuffer(s.device.handle, info.buffer, nullptr);  // leaves the cache empty again
}
// UseRealTime bases the rate on the wall clock; the reporter works out a CPU-based rate
// separately.
BENCHMARK(BM_LayerCacheHitsThreads)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

// The reference figure for the hot path's floor: one uncontended mutex and one 64-bit hash.
void BM_MutexAndHash(benchmark::State& state) {
  static std::mutex mutex;
  uint64_t x = 0x1234;
  for (auto _ : state) {
    std::lock_guard<std::mutex> guard(mutex);
    // Each result feeds the next round, so the hashes form a dependent chain that can be neither
    // precomputed nor overlapped.
    uint64_t z = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    x = z ^ (z >> 31);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_MutexAndHash);

// ---------------------------------------------------------------------------------
// Through the Khronos loader on lavapipe

struct LoaderSetup {
  VkInstance instance = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  bool ok = false;

  // Returns at the first failure of instance, device lookup or device creation, leaving ok false
  // and the later handles null, which lets the destructor release just what exists.
  explicit LoaderSetup(bool withLayer) {
    VkApplicationInfo application{};
    application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    application.apiVersion = VK_API_VERSION_1_3;
    const char* layers[] = {"VK_LAYER_KESTRELYN_buffer_view_cache"};
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &application;
    // With a count of 0 the loader does not look at the names, so the array can be passed either
    // way.
    info.enabledLayerCount = withLayer ? 1 : 0;
    info.ppEnabledLayerNames = layers;
    if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) {
      return;
    }
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    uint32_t count = 1;
    // Room for one device is offered, so a system with several returns VK_INCOMPLETE. That code is
    // positive and the first device has been filled in, hence only negative results count as
    // errors.
    if (vkEnumeratePhysicalDevices(instance, &count, &physical) < 0 || count == 0) {
      return;
    }
    const float priority = 1.0f;
    // The family index stays 0 from the initialisation, so the single queue comes from the first
    // family.
    VkDeviceQueueCreateInfo queue{};
    queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    VkDeviceCreateInfo deviceInfo{};
    deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queue;
    if (vkCreateDevice(physical, &deviceInfo, nullptr, &device) != VK_SUCCESS) {
      return;
    }
    VkBufferCreateInfo bufferInfo{};
    bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bufferInfo.size = 4096;
    bufferInfo.usage = VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
    vkCreateBuffer(device, &bufferInfo, nullptr, &buffer);
    VkMemoryRequirements requirements{};
    vkGetBufferMemoryRequirements(device, buffer, &requirements);
    VkMemoryAllocateInfo allocation{};
    allocation.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocation.allocationSize = requirements.size;
    // Picks the lowest memory type the buffer allows: bits 0b0110 give index 1. Any allowed type
    // will do, as the memory is never mapped.
    allocation.memoryTypeIndex = static_cast<uint32_t>(__builtin_ctz(requirements.memoryTypeBits));
    vkAllocateMemory(device, &allocation, nullptr, &memory);
    ok = vkBindBufferMemory(device, buffer, memory, 0) == VK_SUCCESS;
  }

  // Children go before their parents: the buffer and its memory, then the device, then the
  // instance. Vulkan accepts null handles for the buffer and memory, so a partly finished setup is
  // fine here.
  ~LoaderSetup() {
    if (device != VK_NULL_HANDLE) {
      vkDestroyBuffer(device, buffer, nullptr);
      vkFreeMemory(device, memory, nullptr);
      vkDestroyDevice(device, nullptr);
    }
    if (instance != VK_NULL_HANDLE) {
      vkDestroyInstance(instance, nullptr);
    }
  }
};

// Builds its own instance and device on each call, outside the timed loop. With the layer enabled,
// the first create is a miss and is timed along with the hits.
void loaderPair(benchmark::State& state, bool withLayer) {
  LoaderSetup setup(withLayer);
  if (!setup.ok) {
    state.SkipWithError("cannot set up lavapipe through the loader");
    return;
  }
  VkBufferViewCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
  info.buffer = setup.buffer;
  info.format = VK_FORMAT_R32_SFLOAT;
  // 1024 of the buffer's 4096 bytes, which is 256 texels of four bytes each.
  info.range = 1024;
  for (auto _ : state) {
    VkBufferView view = VK_NULL_HANDLE;
    vkCreateBufferView(setup.device, &info, nullptr, &view);
    vkDestroyBufferView(setup.device, view, nullptr);
    benchmark::DoNotOptimize(view);
  }
}

void BM_LoaderLavapipePair(benchmark::State& state) { loaderPair(state, false); }
BENCHMARK(BM_LoaderLavapipePair);

void BM_LoaderLavapipeLayerHitPair(benchmark::State& state) { loaderPair(state, true); }
BENCHMARK(BM_LoaderLavapipeLayerHitPair);

// ---------------------------------------------------------------------------------
// Summary against the targets

// Prints the usual table, then the figures against the targets. The pair costs use CPU
// time: on a shared machine the wall clock also counts the time other processes held
// the core (both are in the table above).
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(::isatty(1) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!run.error_occurred) {
        // Keyed by the full benchmark name, to which options such as Threads add a suffix.
        // Finalize looks up plain names, so giving one of those benchmarks such an option means
        // changing its lookup too.
        cpu_[run.benchmark_name()] = run.GetAdjustedCPUTime();
        real_[run.benchmark_name()] = run.GetAdjustedRealTime();
        if (run.counters.count("items_per_second") != 0) {
          rates_[run.threads] = run.counters.at("items_per_second");
          // What the threads would reach with a core each: hits per CPU second of one
          // thread, times the threads. Contention (spinning, bouncing lines) raises the
          // CPU time per hit; a busy machine that shares out the cores does not.
          const double cpuPerHit = run.GetAdjustedCPUTime() * 1e-9;
          // At 25 ns of CPU per hit, two threads give 2 / 25e-9 = 80 million hits per second. The
          // 1e-9 relies on the benchmark reporting in nanoseconds, the library's default unit.
          cpuRates_[run.threads] = cpuPerHit > 0 ? run.threads / cpuPerHit : 0;
        }
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    // A benchmark that was filtered out or ended in an error has no entry and yields -1, so a
    // summary figure built from it is not a measurement.
    const auto cpu = [&](const std::string& name) {
      const auto found = cpu_.find(name);
      return found == cpu_.end() ? -1.0 : found->second;
    };
    const auto real = [&](const std::string& name) {
      const auto found = real_.find(name);
      return found == real_.end() ? -1.0 : found->second;
    };
    std::printf("\nSummary (CPU time; wall clock in brackets)\n");
    std::printf("  cache-hit create+destroy pair, layer only:   %6.1f ns [%6.1f]  target <= 30 ns\n",
                cpu("BM_LayerCacheHitPair"), real("BM_LayerCacheHitPair"));
    // A pass-through pair of 22 ns over a next layer of 14 ns prints 8 ns.
    std::printf("  pass-through pair, added over next layer:    %6.1f ns [%6.1f]  target <= 10 ns\n",
                cpu("BM_LayerPassThroughPair") - cpu("BM_NextLayerDirectPair"),
                real("BM_LayerPassThroughPair") - real("BM_NextLayerDirectPair"));
    std::printf("    (pass-through pair %.1f ns, next layer alone %.1f ns)\n", cpu("BM_LayerPassThroughPair"),
                cpu("BM_NextLayerDirectPair"));
    std::printf("  same, while other entries are cached:        %6.1f ns [%6.1f]\n",
                cpu("BM_LayerPassThroughPairWithCachedEntries") - cpu("BM_NextLayerDirectPair"),
                real("BM_LayerPassThroughPairWithCachedEntries") - real("BM_NextLayerDirectPair"));
    for (const auto& [threads, rate] : rates_) {
      std::printf("  hits per second, %d thread(s):  %6.2f M/s wall clock, %6.2f M/s with a core each\n", threads,
                  rate / 1e6, cpuRates_[threads] / 1e6);
    }
    // Both runs may be missing when a filter is given, and the one-thread rates are divisors, so
    // they must be above zero.
    if (rates_.count(1) != 0 && rates_.count(2) != 0 && rates_[1] > 0 && cpuRates_[1] > 0) {
      std::printf("  two threads over one:  %.2fx wall clock, %.2fx with a core each  target >= 1.6x\n",
                  rates_[2] / rates_[1], cpuRates_[2] / cpuRates_[1]);
      std::printf("    (the wall-clock ratio means something only while two cores are idle)\n");
    }
    std::printf("  reference: uncontended mutex + 64-bit hash:  %6.1f ns [%6.1f]\n", cpu("BM_MutexAndHash"),
                real("BM_MutexAndHash"));
    std::printf("  reference: loader + lavapipe pair, no layer: %6.1f ns [%6.1f]\n", cpu("BM_LoaderLavapipePair"),
                real("BM_LoaderLavapipePair"));
    std::printf("  loader + lavapipe pair, layer hit:           %6.1f ns [%6.1f]\n",
                cpu("BM_LoaderLavapipeLayerHitPair"), real("BM_LoaderLavapipeLayerHitPair"));
  }

 private:
  std::map<std::string, double> cpu_;
  std::map<std::string, double> real_;
  std::map<int, double> rates_;
  std::map<int, double> cpuRates_;
};

std::string lavapipeManifest() {
  std::error_code error;
  // Passing an error code means a missing directory gives an empty range instead of an exception,
  // and the function then returns an empty path.
  for (const auto& entry : std::filesystem::directory_iterator("/usr/share/vulkan/icd.d", error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("lvp_icd.", 0) == 0) {
      return entry.path().string();
    }
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("VK_LAYER_PATH", KESTRELYN_GUEST_LAYER_MANIFEST_DIR, 1);
  // The driver path goes into both environment variables because older loaders know only
  // VK_ICD_FILENAMES. They must be set before the first vkCreateInstance, when the loader looks
  // for drivers and layers.
  const std::string driver = lavapipeManifest();
  ::setenv("VK_DRIVER_FILES", driver.c_str(), 1);
  ::setenv("VK_ICD_FILENAMES", driver.c_str(), 1);
  // Clears any mode left in the property, so the harness starts from the default.
  clearSystemProperty(kModeProperty);

  fake::setLightweightViews(true);
  OverFake& s = overFake();
  s.harness.emplace();
  s.device = s.harness->device();
  s.nextCreate = reinterpret_cast<PFN_vkCreateBufferView>(fake::getDeviceProcAddr(s.device.handle, "vkCreateBufferView"));
  s.nextDestroy =
      reinterpret_cast<PFN_vkDestroyBufferView>(fake::getDeviceProcAddr(s.device.handle, "vkDestroyBufferView"));
  for (int i = 0; i < 4; ++i) {
    threadBuffers.push_back(s.device.newBuffer());
  }

  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // Tears the harness down while main is still running, not during static destruction at exit,
  // where the order relative to other statics is harder to control.
  s.harness.reset();
  return 0;
}
