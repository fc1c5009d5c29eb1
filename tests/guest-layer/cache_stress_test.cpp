// Several threads create and destroy views over a few shared buffers and buffers of their
// own, destroy buffers while views are held, and flip the mode property. Run under
// ThreadSanitizer by tools/setup/checks.d/guest-layer.sh and under ASan with the rest.
#include "testing/fake_next_layer.h"
#include "testing/layer_harness.h"
#include "testing/log_capture.h"
#include "testing/system_properties.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace kestrelyn::guest::testing {
namespace {

constexpr char kModeProperty[] = "debug.kestrelyn.vk_view_cache";
constexpr int kThreads = 4;
constexpr int kIterations = 20000;

TEST(CacheStressTest, ConcurrentUseLeavesEveryViewDestroyedOnceAndTheCountersAddUp) {
  fake::reset();
  LayerHarness harness;
  harness.setMode(nullptr);
  LayerDevice device = harness.device();
  const std::vector<VkBuffer> shared = {device.newBuffer(), device.newBuffer(), device.newBuffer()};
  const CacheStats before = harness.stats();
  const uint64_t createsBefore = fake::counters().createView;

  std::atomic<uint64_t> createCalls{0};
  std::atomic<uint64_t> failures{0};
  std::atomic<uint64_t> toggles{0};
  auto work = [&](int index) {
    std::minstd_rand random(static_cast<unsigned>(index) * 7919u + 17u);
    std::vector<VkBufferView> held;
    VkBuffer own = device.newBuffer();
    for (int i = 0; i < kIterations; ++i) {
      const unsigned roll = random() % 100;
      if (roll < 55) {
        const VkBuffer buffer = shared[random() % shared.size()];
        const VkBufferView view = device.create(viewInfo(buffer, (random() % 4) * 256));
        createCalls.fetch_add(1, std::memory_order_relaxed);
        view != VK_NULL_HANDLE ? held.push_back(view) : void(failures.fetch_add(1));
      } else if (roll < 65) {
        const VkBufferView view = device.create(viewInfo(own, (random() % 2) * 256));
        createCalls.fetch_add(1, std::memory_order_relaxed);
        view != VK_NULL_HANDLE ? held.push_back(view) : void(failures.fetch_add(1));
      } else if (roll < 95) {
        if (!held.empty()) {
          const std::size_t at = random() % held.size();
          device.destroy(held[at]);
          held[at] = held.back();
          held.pop_back();
        }
      } else if (roll < 98) {
        // Views of the old buffer may still be held; they go when released.
        device.destroyBuffer(device.handle, own, nullptr);
        own = device.newBuffer();
      } else {
        setSystemProperty(kModeProperty, random() % 2 == 0 ? "0" : "1");
        toggles.fetch_add(1, std::memory_order_relaxed);
      }
    }
    for (const VkBufferView view : held) {
      device.destroy(view);
    }
    device.destroyBuffer(device.handle, own, nullptr);
  };

  std::vector<std::thread> threads;
  for (int index = 0; index < kThreads; ++index) {
    threads.emplace_back(work, index);
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (const VkBuffer buffer : shared) {
    device.destroyBuffer(device.handle, buffer, nullptr);
  }
  EXPECT_EQ(failures.load(), 0u);
  EXPECT_GT(toggles.load(), 0u);
  clearSystemProperty(kModeProperty);

  // Destroying the device logs the final counters.
  const uint64_t createsBelow = fake::counters().createView - createsBefore;
  StderrCapture capture;
  harness.destroyDevice(device);
  const std::vector<CacheStats> lines = parseStatsLines(capture.finish());
  ASSERT_FALSE(lines.empty());
  const CacheStats after = lines.back();

  const uint64_t requests = after.requests - before.requests;
  const uint64_t hits = after.hits - before.hits;
  const uint64_t misses = after.misses - before.misses;
  EXPECT_EQ(requests, hits + misses);
  // Every call either took the caching path or passed through; only hits stay above.
  const uint64_t passedThrough = createCalls.load() - requests;
  EXPECT_EQ(createsBelow, misses + passedThrough);
  EXPECT_GT(hits, 0u) << "the caching path was never exercised";
  EXPECT_GT(passedThrough, 0u) << "the mode never took effect";
  EXPECT_EQ(after.cached, before.cached) << "entries of the destroyed device remain";

  const fake::ViewAudit audit = fake::audit();
  EXPECT_EQ(audit.created, createsBelow);
  EXPECT_EQ(audit.destroyedOnce, audit.created);
  EXPECT_TRUE(audit.neverDestroyed.empty()) << audit.neverDestroyed.size() << " views never destroyed";
  EXPECT_TRUE(audit.destroyedRepeatedly.empty()) << audit.destroyedRepeatedly.size() << " views destroyed twice";
  EXPECT_TRUE(audit.unknownDestroyed.empty()) << audit.unknownDestroyed.size() << " unknown views destroyed";
}

}  // namespace
}  // namespace kestrelyn::guest::testing
