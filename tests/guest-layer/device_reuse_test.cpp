// Devices whose handles come back: the fake below hands a destroyed device's handle to
// the next device created, as drivers reuse memory. Nothing the layer kept for the old
// device (cache entries, a thread's copy of its functions) may reach the new one.
#include "layer_test_support.h"

#include <latch>
#include <thread>

namespace kestrelyn::guest::testing {
namespace {

class DeviceReuseTest : public LayerTest {};

TEST_F(DeviceReuseTest, ARecycledDeviceHandleStartsWithAnEmptyCache) {
  LayerDevice first = harness().device();
  const VkBufferViewCreateInfo info = viewInfo(first.newBuffer());
  const VkBufferView old = first.create(info);
  first.destroy(old);  // cached and idle
  harness().destroyDevice(first);
  EXPECT_FALSE(fake::isViewAlive(old)) << "the device's cached view outlived it";

  const LayerDevice second = harness().device();
  ASSERT_EQ(second.handle, first.handle) << "the fake did not hand the handle out again";
  const uint64_t creates = fake::counters().createView;
  const VkBufferView fresh = second.create(info);
  EXPECT_EQ(fake::counters().createView, creates + 1) << "served from the destroyed device's entry";
  EXPECT_TRUE(fake::isViewAlive(fresh));
  second.destroy(fresh);
}

TEST_F(DeviceReuseTest, AThreadsCopyOfADestroyedDeviceIsNeverUsedAgain) {
  LayerDevice first = harness().device();
  const VkBufferViewCreateInfo info = viewInfo(first.newBuffer());
  std::latch used(1);
  std::latch replaced(1);
  VkResult afterReplacement = VK_SUCCESS;
  uint64_t createsBelow = 0;
  // The worker's first call leaves it a copy of the first device's functions.
  std::thread worker([&] {
    first.destroy(first.create(info));
    used.count_down();
    replaced.wait();
    const uint64_t before = fake::counters().createView;
    VkBufferView view = VK_NULL_HANDLE;
    afterReplacement = first.createView(first.handle, &info, nullptr, &view);
    createsBelow = fake::counters().createView - before;
  });
  used.wait();
  harness().destroyDevice(first);
  // The device that takes the handle over has no vkCreateBufferView below it.
  fake::hideDeviceFunction("vkCreateBufferView");
  LayerDevice second;
  ASSERT_EQ(harness().createDevice(&second), VK_SUCCESS);
  ASSERT_EQ(second.handle, first.handle) << "the fake did not hand the handle out again";
  replaced.count_down();
  worker.join();
  EXPECT_EQ(afterReplacement, VK_ERROR_INITIALIZATION_FAILED) << "the worker called through the old device";
  EXPECT_EQ(createsBelow, 0u);
}

}  // namespace
}  // namespace kestrelyn::guest::testing
