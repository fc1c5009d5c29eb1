// Several threads create and destroy views over a few shared buffers and buffers of their
// own, destroy buffers while views are held, and flip the mode property; in the second
// run devices (with recycled handles), private-data devices and whole instances come and
// go beside them. Run under ThreadSanitizer by tools/setup/checks.d/guest-layer.sh, on
// AArch64 under qemu-user by tools/setup/checks.d/guest-layer-aarch64.sh, and under ASan
// with the rest.
#include "testing/fake_next_layer.h"
#include "testing/layer_harness.h"
#include "testing/log_capture.h"
#include "testing/system_properties.h"

#include <gtest/gtest.h>

#include <array>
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

// The checks both runs end with: the layer's counters against what reached the fake, and
// every view the fake created destroyed exactly once.
void expectCountersAndViewsAddUp(const CacheStats& before, const CacheStats& after, uint64_t createCalls,
                                 uint64_t createsBelow) {
  const uint64_t requests = after.requests - before.requests;
  const uint64_t misses = after.misses - before.misses;
  EXPECT_EQ(requests, (after.hits - before.hits) + misses);
  // Every call either took the caching path or passed through; only hits stay above.
  const uint64_t passedThrough = createCalls - requests;
  EXPECT_EQ(createsBelow, misses + passedThrough);
  EXPECT_GT(after.hits - before.hits, 0u) << "the caching path was never exercised";
  EXPECT_GT(passedThrough, 0u) << "caching was never off";
  EXPECT_EQ(after.cached, before.cached) << "entries of destroyed devices remain";

  const fake::ViewAudit audit = fake::audit();
  EXPECT_EQ(audit.destroyedOnce, audit.created);
  EXPECT_TRUE(audit.neverDestroyed.empty()) << audit.neverDestroyed.size() << " views never destroyed";
  EXPECT_TRUE(audit.destroyedRepeatedly.empty()) << audit.destroyedRepeatedly.size() << " views destroyed twice";
  EXPECT_TRUE(audit.unknownDestroyed.empty()) << audit.unknownDestroyed.size() << " unknown views destroyed";
}

TEST(CacheStressTest, DevicesAndInstancesComeAndGoWhileOtherThreadsUseTheCache) {
  fake::reset();
  LayerHarness harness;
  harness.setMode(nullptr);
  LayerDevice device = harness.device();
  const std::vector<VkBuffer> shared = {device.newBuffer(), device.newBuffer()};
  const CacheStats before = harness.stats();
  const uint64_t createsBefore = fake::counters().createView;

  std::atomic<bool> churning{true};
  std::atomic<uint64_t> createCalls{0};
  std::atomic<uint64_t> failures{0};
  auto work = [&](int index) {
    std::minstd_rand random(static_cast<unsigned>(index) * 104729u + 3u);
    std::vector<VkBufferView> held;
    VkBuffer own = device.newBuffer();
    // Keeps going until the churn is over, so every device change happens under load.
    for (int i = 0; i < kIterations || churning.load(std::memory_order_relaxed); ++i) {
      const unsigned roll = random() % 100;
      if (roll < 60) {
        const VkBuffer buffer = random() % 3 == 0 ? own : shared[random() % shared.size()];
        const VkBufferView view = device.create(viewInfo(buffer, (random() % 4) * 256));
        createCalls.fetch_add(1, std::memory_order_relaxed);
        view != VK_NULL_HANDLE ? held.push_back(view) : void(failures.fetch_add(1));
      } else if (roll < 97) {
        if (!held.empty()) {
          const std::size_t at = random() % held.size();
          device.destroy(held[at]);
          held[at] = held.back();
          held.pop_back();
        }
      } else {
        device.destroyBuffer(device.handle, own, nullptr);
        own = device.newBuffer();
      }
    }
    for (const VkBufferView view : held) {
      device.destroy(view);
    }
    device.destroyBuffer(device.handle, own, nullptr);
  };

  // Uses views on a device of its own and destroys it, idle views still cached; every
  // fourth round the device has private data (caching off everywhere meanwhile), every
  // fifth it belongs to an instance of its own that goes with it.
  auto churn = [&] {
    VkPhysicalDevicePrivateDataFeatures privateData{};
    privateData.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRIVATE_DATA_FEATURES;
    privateData.privateData = VK_TRUE;
    auto useAndDestroy = [&](LayerHarness& owner, const void* features) {
      LayerDevice temporary = owner.device(features);
      const std::array<VkBuffer, 2> buffers = {temporary.newBuffer(), temporary.newBuffer()};
      std::vector<VkBufferView> views;
      for (int i = 0; i < 16; ++i) {
        views.push_back(temporary.create(viewInfo(buffers[i % 2], (i % 4) * 256)));
        createCalls.fetch_add(1, std::memory_order_relaxed);
      }
      for (const VkBufferView view : views) {
        view != VK_NULL_HANDLE ? temporary.destroy(view) : void(failures.fetch_add(1));
      }
      owner.destroyDevice(temporary);
    };
    for (int round = 0; round < 60; ++round) {
      if (round % 5 == 4) {
        LayerHarness other;
        useAndDestroy(other, nullptr);
      } else {
        useAndDestroy(harness, round % 4 == 3 ? &privateData : nullptr);
      }
    }
    churning.store(false, std::memory_order_relaxed);
  };

  std::vector<std::thread> threads;
  for (int index = 0; index < kThreads - 1; ++index) {
    threads.emplace_back(work, index);
  }
  threads.emplace_back(churn);
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (const VkBuffer buffer : shared) {
    device.destroyBuffer(device.handle, buffer, nullptr);
  }
  EXPECT_EQ(failures.load(), 0u);

  const uint64_t createsBelow = fake::counters().createView - createsBefore;
  StderrCapture capture;
  harness.destroyDevice(device);
  const std::vector<CacheStats> lines = parseStatsLines(capture.finish());
  ASSERT_FALSE(lines.empty());
  expectCountersAndViewsAddUp(before, lines.back(), createCalls.load(), createsBelow);
}

}  // namespace
}  // namespace kestrelyn::guest::testing
