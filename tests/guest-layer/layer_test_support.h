// Shared fixture for the tests that drive the layer over the fake next layer.
#pragma once

#include "testing/fake_next_layer.h"
#include "testing/layer_harness.h"
#include "testing/log_capture.h"
#include "testing/system_properties.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace kestrelyn::guest::testing {

inline constexpr char kModeProperty[] = "debug.kestrelyn.vk_view_cache";

// Each test starts with caching on, a fresh instance and a clean fake; when it ends,
// everything it created is destroyed and the fake must have seen every view it created
// destroyed exactly once.
class LayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_.emplace();
    harness_->setMode(nullptr);
    fake::reset();
  }

  void TearDown() override {
    harness_.reset();
    clearSystemProperty(kModeProperty);
    fake::showAllDeviceFunctions();
    const fake::ViewAudit audit = fake::audit();
    EXPECT_TRUE(audit.neverDestroyed.empty()) << audit.neverDestroyed.size() << " views never destroyed";
    EXPECT_TRUE(audit.destroyedRepeatedly.empty()) << audit.destroyedRepeatedly.size() << " views destroyed twice";
    EXPECT_TRUE(audit.unknownDestroyed.empty()) << audit.unknownDestroyed.size() << " unknown views destroyed";
  }

  LayerHarness& harness() { return *harness_; }

  // Counters moved since `before`.
  struct Delta {
    uint64_t requests, hits, misses, evictions;
    int64_t cached;
  };
  Delta since(const CacheStats& before) {
    const CacheStats now = harness().stats();
    return {now.requests - before.requests, now.hits - before.hits, now.misses - before.misses,
            now.evictions - before.evictions,
            static_cast<int64_t>(now.cached) - static_cast<int64_t>(before.cached)};
  }

 private:
  std::optional<LayerHarness> harness_;
};

// The set a request lands in, as the layer computes it (SplitMix64 finaliser, low 14 bits).
inline uint64_t splitMixSteps(uint64_t x) {
  const uint64_t z = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  return (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
}

inline uint32_t setOf(VkDevice device, const VkBufferViewCreateInfo& info) {
  const auto bits = [](auto handle) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle)); };
  const uint64_t formatAndFlags = (static_cast<uint64_t>(static_cast<uint32_t>(info.format)) << 32) | info.flags;
  const uint64_t z = splitMixSteps(bits(device)) ^ splitMixSteps(bits(info.buffer)) ^ splitMixSteps(info.offset) ^
                     splitMixSteps(info.range) ^ splitMixSteps(formatAndFlags);
  return static_cast<uint32_t>((z ^ (z >> 31)) & 16383);
}

// `count` requests on `buffer` that differ only in offset and all land in one set.
inline std::vector<VkBufferViewCreateInfo> requestsInOneSet(VkDevice device, VkBuffer buffer, std::size_t count) {
  std::vector<VkBufferViewCreateInfo> found{viewInfo(buffer, 0)};
  const uint32_t set = setOf(device, found.front());
  for (VkDeviceSize offset = 256; found.size() < count; offset += 256) {
    const VkBufferViewCreateInfo candidate = viewInfo(buffer, offset);
    if (setOf(device, candidate) == set) {
      found.push_back(candidate);
    }
  }
  return found;
}

}  // namespace kestrelyn::guest::testing
