// What the buffer-view cache costs: a cache-hit create+destroy pair and the pass-through
// path over a do-nothing next layer (the layer's own cost), hits per second from 1, 2, 4
// and 8 threads (each on a buffer and view of its own, so they share no set), and for
// scale the same pairs through the Khronos loader on lavapipe.
// Prints the Google Benchmark table, a summary, then the goal figures measured apart in
// processor time: pass-through against the next layer alone and 8 threads against one,
// each interleaved. The 8-thread figure needs 8 cores the process may run on.
#include "testing/fake_next_layer.h"
#include "testing/layer_harness.h"
#include "testing/system_properties.h"

#include "PeerComparison.h"

#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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

// Every thread works on a buffer and view of its own, in a set of its own; the buffer is
// made for the run and destroyed at its end, so no run uses one an earlier run destroyed.
void BM_LayerCacheHitsThreads(benchmark::State& state) {
  OverFake& s = overFake();
  const VkBufferViewCreateInfo info = viewInfo(s.device.newBuffer());
  for (auto _ : state) {
    VkBufferView view = VK_NULL_HANDLE;
    s.device.createView(s.device.handle, &info, nullptr, &view);
    s.device.destroyView(s.device.handle, view, nullptr);
    benchmark::DoNotOptimize(view);
  }
  state.SetItemsProcessed(state.iterations());  // one hit per iteration (the first is the miss)
  s.device.destroyBuffer(s.device.handle, info.buffer, nullptr);  // leaves the cache empty again
}
BENCHMARK(BM_LayerCacheHitsThreads)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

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
      // Repetitions give several runs of one benchmark (and aggregates of them, left out
      // here): the summary takes the median of the runs.
      if (run.error_occurred || run.run_type != Run::RT_Iteration) {
        continue;
      }
      const std::string name = run.run_name.function_name;
      cpu_[name].push_back(run.GetAdjustedCPUTime());
      real_[name].push_back(run.GetAdjustedRealTime());
      if (run.counters.count("items_per_second") != 0) {
        rates_[run.threads].push_back(run.counters.at("items_per_second"));
        // What the threads would reach with a core each: hits per CPU second of one
        // thread, times the threads. Contention (spinning, bouncing lines) raises the
        // CPU time per hit; a busy machine that shares out the cores does not.
        const double cpuPerHit = run.GetAdjustedCPUTime() * 1e-9;
        cpuRates_[run.threads].push_back(cpuPerHit > 0 ? run.threads / cpuPerHit : 0);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto median = [](const std::map<std::string, std::vector<double>>& values, const std::string& name) {
      const auto found = values.find(name);
      return found == values.end() ? std::optional<double>() : std::optional(bench::Spread::of(found->second).median);
    };
    const auto cpu = [&](const std::string& name) { return median(cpu_, name); };
    const auto real = [&](const std::string& name) { return median(real_, name); };
    // A benchmark left out by a filter prints as n/a.
    const auto text = [](std::optional<double> value) {
      char buffer[32];
      if (value) {
        std::snprintf(buffer, sizeof buffer, "%6.1f", *value);
      } else {
        std::snprintf(buffer, sizeof buffer, "%6s", "n/a");
      }
      return std::string(buffer);
    };
    const auto minus = [](std::optional<double> a, std::optional<double> b) {
      return a && b ? std::optional(*a - *b) : std::nullopt;
    };
    const auto perThread = [](const std::map<int, std::vector<double>>& values, int threads) {
      const auto found = values.find(threads);
      return found == values.end() ? std::optional<double>() : std::optional(bench::Spread::of(found->second).median);
    };
    std::printf("\nSummary (CPU time; wall clock in brackets; medians over repetitions)\n");
    std::printf("  cache-hit create+destroy pair, layer only:   %s ns [%s]  goal <= 30 ns\n",
                text(cpu("BM_LayerCacheHitPair")).c_str(), text(real("BM_LayerCacheHitPair")).c_str());
    std::printf("  pass-through pair, added over next layer:    %s ns [%s]  goal <= 10 ns\n",
                text(minus(cpu("BM_LayerPassThroughPair"), cpu("BM_NextLayerDirectPair"))).c_str(),
                text(minus(real("BM_LayerPassThroughPair"), real("BM_NextLayerDirectPair"))).c_str());
    std::printf("    (pass-through pair %s ns, next layer alone %s ns)\n", text(cpu("BM_LayerPassThroughPair")).c_str(),
                text(cpu("BM_NextLayerDirectPair")).c_str());
    std::printf("  same, while other entries are cached:        %s ns [%s]\n",
                text(minus(cpu("BM_LayerPassThroughPairWithCachedEntries"), cpu("BM_NextLayerDirectPair"))).c_str(),
                text(minus(real("BM_LayerPassThroughPairWithCachedEntries"), real("BM_NextLayerDirectPair"))).c_str());
    const std::optional<double> one = perThread(rates_, 1), oneCpu = perThread(cpuRates_, 1);
    for (const auto& [threads, values] : rates_) {
      const double rate = bench::Spread::of(values).median, cpuRate = *perThread(cpuRates_, threads);
      std::printf("  hits per second, %d thread(s):  %6.2f M/s wall clock, %6.2f M/s with a core each", threads,
                  rate / 1e6, cpuRate / 1e6);
      if (one && oneCpu && *one > 0 && *oneCpu > 0) {
        std::printf("  (%.2fx, %.2fx of one thread)", rate / *one, cpuRate / *oneCpu);
      }
      std::printf("\n");
    }
    std::printf("    (the wall-clock ratios mean something only while as many cores are idle)\n");
    std::printf("  reference: uncontended mutex + 64-bit hash:  %s ns [%s]\n", text(cpu("BM_MutexAndHash")).c_str(),
                text(real("BM_MutexAndHash")).c_str());
    std::printf("  reference: loader + lavapipe pair, no layer: %s ns [%s]\n", text(cpu("BM_LoaderLavapipePair")).c_str(),
                text(real("BM_LoaderLavapipePair")).c_str());
    std::printf("  loader + lavapipe pair, layer hit:           %s ns [%s]\n",
                text(cpu("BM_LoaderLavapipeLayerHitPair")).c_str(), text(real("BM_LoaderLavapipeLayerHitPair")).c_str());
  }

 private:
  std::map<std::string, std::vector<double>> cpu_;
  std::map<std::string, std::vector<double>> real_;
  std::map<int, std::vector<double>> rates_;
  std::map<int, std::vector<double>> cpuRates_;
};

// ---------------------------------------------------------------------------------
// Goal figures, interleaved, in the processor time of the threads that do the work

double threadNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

constexpr int kPairs = 1'000'000;

// Processor nanoseconds per create+destroy pair through `create` and `destroy`.
double pairNanoseconds(PFN_vkCreateBufferView create, PFN_vkDestroyBufferView destroy, VkDevice device,
                       const VkBufferViewCreateInfo& info) {
  const double start = threadNanoseconds();
  for (int i = 0; i < kPairs; ++i) {
    VkBufferView view = VK_NULL_HANDLE;
    create(device, &info, nullptr, &view);
    destroy(device, view, nullptr);
    benchmark::DoNotOptimize(view);
  }
  return (threadNanoseconds() - start) / kPairs;
}

// Cache hits from `threads` threads at once, each on a buffer of its own made for the
// run: the mean processor nanoseconds per hit pair of the threads.
double hitNanoseconds(int threads) {
  OverFake& s = overFake();
  std::vector<double> perThread(static_cast<std::size_t>(threads));
  std::barrier start(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      const VkBufferViewCreateInfo info = viewInfo(s.device.newBuffer());
      s.device.destroy(s.device.create(info));  // the miss, before the timing
      start.arrive_and_wait();
      perThread[static_cast<std::size_t>(t)] = pairNanoseconds(s.device.createView, s.device.destroyView, s.device.handle, info);
      start.arrive_and_wait();  // all threads hit until the last one is done
      s.device.destroyBuffer(s.device.handle, info.buffer, nullptr);
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  double sum = 0;
  for (const double ns : perThread) {
    sum += ns;
  }
  return sum / threads;
}

void goalFigures(int rounds) {
  OverFake& s = overFake();
  std::printf("\nGoal figures (processor time per pair, %d pairs a run)\n", kPairs);
  {
    s.harness->setMode("0");
    const VkBuffer buffer = s.device.newBuffer();
    const VkBufferViewCreateInfo info = viewInfo(buffer);
    bench::Comparison comparison;
    comparison.figure = "guest layer pass-through pair";
    comparison.oursName = "layer, caching off";
    comparison.peerName = "next layer alone";
    comparison.rounds = rounds;
    comparison.unit = "ns";
    comparison.recordRatio = false;
    comparison.ours = [&] { return pairNanoseconds(s.device.createView, s.device.destroyView, s.device.handle, info); };
    comparison.peer = [&] { return pairNanoseconds(s.nextCreate, s.nextDestroy, s.device.handle, info); };
    const bench::Outcome outcome = bench::compare(comparison);
    const double added = outcome.ours.median - outcome.peer.median;
    std::printf("  added over the next layer: %.1f ns (goal <= 10 ns)\n", added);
    bench::record("guest layer pass-through, added over the next layer", added, "ns", "<= 10 ns", added <= 10);
    s.harness->setMode(nullptr);
  }
  {
    bench::Comparison comparison;
    comparison.figure = "guest layer cache hits, 8 threads";
    comparison.oursName = "8 threads at once";
    comparison.peerName = "1 thread";
    comparison.rounds = rounds;
    comparison.unit = "ns";
    comparison.recordRatio = false;
    comparison.ours = [] { return hitNanoseconds(8); };
    comparison.peer = [] { return hitNanoseconds(1); };
    const bench::Outcome outcome = bench::compare(comparison);
    const double scaling = 8 * outcome.peer.median / outcome.ours.median;
    std::printf("  8 threads with a core each reach %.2fx one thread (goal >= 7x); %.1f ns per hit pair at 8 threads, "
                "%.1f ns at 1 (goal <= 30 ns)\n",
                scaling, outcome.ours.median, outcome.peer.median);
    bench::record("guest layer hit pair, 1 thread", outcome.peer.median, "ns", "<= 30 ns", outcome.peer.median <= 30);
    bench::record("guest layer hit pair, each of 8 threads", outcome.ours.median, "ns", "<= 30 ns",
                  outcome.ours.median <= 30);
    bench::record("guest layer hits, 8 threads over 1 (core each)", scaling, "x", ">= 7x", scaling >= 7);
  }
}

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
  const std::string driver = lavapipeManifest();
  ::setenv("VK_DRIVER_FILES", driver.c_str(), 1);
  ::setenv("VK_ICD_FILENAMES", driver.c_str(), 1);
  clearSystemProperty(kModeProperty);

  fake::setLightweightViews(true);
  OverFake& s = overFake();
  s.harness.emplace();
  s.device = s.harness->device();
  s.nextCreate = reinterpret_cast<PFN_vkCreateBufferView>(fake::getDeviceProcAddr(s.device.handle, "vkCreateBufferView"));
  s.nextDestroy =
      reinterpret_cast<PFN_vkDestroyBufferView>(fake::getDeviceProcAddr(s.device.handle, "vkDestroyBufferView"));

  // --goals-only: the goal figures without the Google Benchmark table.
  bool goalsOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--goals-only") {
      goalsOnly = true;
    }
  }
  if (!goalsOnly) {
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
  }
  goalFigures(7);

  s.harness.reset();
  return 0;
}
