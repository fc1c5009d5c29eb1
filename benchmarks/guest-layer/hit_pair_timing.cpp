// The cache-hit create+destroy pair timed by the thread's processor time (a busy machine
// that shares out the cores does not inflate it), for builds without Google Benchmark:
// the AArch64 build that runs under qemu-user prints it beside the native one.
#include "testing/fake_next_layer.h"
#include "testing/layer_harness.h"
#include "testing/system_properties.h"

#include <cstdio>
#include <ctime>

namespace {

double threadNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

}  // namespace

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
    const double start = threadNanoseconds();
    for (int i = 0; i < kPairs; ++i) {
      VkBufferView view = VK_NULL_HANDLE;
      device.createView(device.handle, &info, nullptr, &view);
      device.destroyView(device.handle, view, nullptr);
    }
    const double ns = (threadNanoseconds() - start) / kPairs;
    best = round == 0 || ns < best ? ns : best;
  }
  std::printf("cache-hit create+destroy pair: %.1f ns of processor time (best of 3 rounds of %d)\n", best, kPairs);
  device.destroyBuffer(device.handle, info.buffer, nullptr);
  return 0;
}
