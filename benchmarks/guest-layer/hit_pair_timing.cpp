// The cache-hit create+destroy pair timed with a plain clock, for builds without Google
// Benchmark (the AArch64 build that runs under qemu-user prints it beside the native one).
#include "testing/fake_next_layer.h"
#include "testing/layer_harness.h"
#include "testing/system_properties.h"

#include <chrono>
#include <cstdio>

int main() {
  using namespace kestrelyn::guest::testing;
  clearSystemProperty("debug.kestrelyn.vk_view_cache");
  fake::setLightweightViews(true);
  LayerHarness harness;
  const LayerDevice device = harness.device();
  const VkBufferViewCreateInfo info = viewInfo(device.newBuffer());
  device.destroy(device.create(info));  // cached and idle from here on

  constexpr int kPairs = 2'000'000;
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPairs; ++i) {
      VkBufferView view = VK_NULL_HANDLE;
      device.createView(device.handle, &info, nullptr, &view);
      device.destroyView(device.handle, view, nullptr);
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / kPairs;
    best = round == 0 || ns < best ? ns : best;
  }
  std::printf("cache-hit create+destroy pair: %.1f ns (best of 3 rounds of %d)\n", best, kPairs);
  device.destroyBuffer(device.handle, info.buffer, nullptr);
  return 0;
}
