// The layer's exported entry points, its instance and device creation, and calls for
// objects it never created, driven directly over the fake next layer.
#include "layer_test_support.h"

#include <vulkan/vk_layer.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

namespace kestrelyn::guest::testing {
namespace {

// Drives the built layer library from outside and compares return codes, output values, log text
// and the fake's call counters with what is expected. The LayerLibraryTest and LayerPropertiesTest
// cases need just the library, while the EntryPointsTest cases take an instance and a physical
// device from the harness. Pointers fetched through the two proc-addr functions are cast with `as`
// and then called with known, null or unknown handles. A refusal is often checked twice: by its
// code, and by a counter showing that the call did not go down to the fake.
constexpr char kLayerName[] = "VK_LAYER_KESTRELYN_buffer_view_cache";

// Turns the untyped pointer from a proc-addr query into a callable one. The cast checks nothing,
// so the type given by the caller has to match the queried name; a null pointer stays null and
// must not be called.
template <typename Function>
Function as(PFN_vkVoidFunction function) {
  return reinterpret_cast<Function>(function);
}

// Compares whole vectors, so an additional exported symbol fails just as a missing one does, and
// the names have to arrive in the alphabetical order used here. vkCreateInstance is not in the
// list: callers have to fetch it through vkGetInstanceProcAddr.
TEST(LayerLibraryTest, ExportsExactlyTheSixEntryPoints) {
  const std::vector<std::string> expected = {
      "vkEnumerateDeviceExtensionProperties", "vkEnumerateDeviceLayerProperties",
      "vkEnumerateInstanceExtensionProperties", "vkEnumerateInstanceLayerProperties",
      "vkGetDeviceProcAddr", "vkGetInstanceProcAddr",
  };
  EXPECT_EQ(LayerLibrary::exportedSymbols(LayerLibrary::path()), expected);
}

TEST(LayerLibraryTest, FileNameIsTheOneTheLauncherLooksFor) {
  const std::string path = LayerLibrary::path();
  // Drops the folder part. Without a slash find_last_of returns npos, and npos + 1 wraps to 0, so
  // a bare file name is compared whole.
  EXPECT_EQ(path.substr(path.find_last_of('/') + 1), "libVkLayer_Kestrelyn_buffer_view_cache.so");
}

// Both layer enumerations answer the same; `physical` selects the device variant.
struct LayerPropertiesCase {
  bool device;
  // False passes a null array, which asks for the number of entries and makes the incoming count
  // irrelevant.
  bool withArray;
  uint32_t count;
  VkResult result;
  // With an array this is the number of entries written, not the number available: room for 0
  // stays 0, room for 3 comes back as 1.
  uint32_t countAfter;
  bool written;
};

class LayerPropertiesTest : public ::testing::TestWithParam<LayerPropertiesCase> {};

TEST_P(LayerPropertiesTest, DescribesTheLayer) {
  const LayerPropertiesCase c = GetParam();
  const LayerLibrary& layer = LayerLibrary::get();
  VkLayerProperties properties[3];
  // A known byte pattern makes writes visible: an entry whose first byte is still 0xab was not
  // given a layer name. Having three entries lets a count of 3 be passed honestly while a write
  // beyond the first is still caught.
  std::memset(properties, 0xab, sizeof properties);
  uint32_t count = c.count;
  VkLayerProperties* array = c.withArray ? properties : nullptr;
  const VkResult result = c.device ? layer.enumerateDeviceLayerProperties(VK_NULL_HANDLE, &count, array)
                                   : layer.enumerateInstanceLayerProperties(&count, array);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(count, c.countAfter);
  if (c.written) {
    EXPECT_STREQ(properties[0].layerName, kLayerName);
    // Vulkan packs a version as major << 22 | minor << 12 | patch, so 1.3.0 is 0x00400000 +
    // 0x00003000 = 0x00403000.
    EXPECT_EQ(properties[0].specVersion, 0x00403000u);
    EXPECT_EQ(properties[0].implementationVersion, 1u);
    EXPECT_STREQ(properties[0].description, "Kestrelyn buffer view cache");
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&properties[1])[0], 0xab) << "wrote past the one entry";
  } else {
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&properties[0])[0], 0xab) << "wrote an entry";
  }
}

// In the row with an array and count 0 there is no room for the single entry, so the call answers
// VK_INCOMPLETE, leaves the count at 0 and writes nothing. The row with count 7 and no array shows
// that a stale count is replaced by 1 and not added to or kept.
INSTANTIATE_TEST_SUITE_P(
    BothEnumerations, LayerPropertiesTest,
    ::testing::Values(LayerPropertiesCase{false, false, 0, VK_SUCCESS, 1, false},
                      LayerPropertiesCase{false, false, 7, VK_SUCCESS, 1, false},
                      LayerPropertiesCase{false, true, 0, VK_INCOMPLETE, 0, false},
                      LayerPropertiesCase{false, true, 1, VK_SUCCESS, 1, true},
                      LayerPropertiesCase{false, true, 3, VK_SUCCESS, 1, true},
                      LayerPropertiesCase{true, false, 0, VK_SUCCESS, 1, false},
                      LayerPropertiesCase{true, true, 0, VK_INCOMPLETE, 0, false},
                      LayerPropertiesCase{true, true, 3, VK_SUCCESS, 1, true}));

TEST(LayerLibraryTest, EnumerationsWithoutACountPointerFailInsteadOfCrashing) {
  const LayerLibrary& layer = LayerLibrary::get();
  VkLayerProperties properties{};
  // VkResult errors are negative and its success codes are not, so this accepts whichever error
  // the layer picks. The first call passes an array and the next one does not, since the missing
  // count has to be noticed in both situations.
  EXPECT_LT(layer.enumerateInstanceLayerProperties(nullptr, &properties), 0);
  EXPECT_LT(layer.enumerateDeviceLayerProperties(VK_NULL_HANDLE, nullptr, nullptr), 0);
  EXPECT_LT(layer.enumerateInstanceExtensionProperties(nullptr, nullptr, nullptr), 0);
}

TEST(LayerLibraryTest, InstanceExtensionsBelongOnlyToThisLayerAndThereAreNone) {
  const LayerLibrary& layer = LayerLibrary::get();
  struct Case {
    const char* layerName;
    VkResult result;
  };
  // A null layer name gets the same answer as the layer's own name: success and an empty list. The
  // name of another layer is refused, so that the empty list is not mistaken for that layer's
  // answer.
  for (const Case c : {Case{kLayerName, VK_SUCCESS}, Case{nullptr, VK_SUCCESS},
                       Case{"VK_LAYER_KHRONOS_validation", VK_ERROR_LAYER_NOT_PRESENT},
                       Case{"", VK_ERROR_LAYER_NOT_PRESENT}}) {
    // Starts above zero so that the check for 0 proves the layer wrote the count. After a refusal
    // the count is not checked.
    uint32_t count = 5;
    EXPECT_EQ(layer.enumerateInstanceExtensionProperties(c.layerName, &count, nullptr), c.result)
        << (c.layerName ? c.layerName : "(null)");
    if (c.result == VK_SUCCESS) {
      EXPECT_EQ(count, 0u);
    }
  }
}

// The fixture's set-up resets the fake after the harness has been built, so the call counters read
// by these tests do not include the harness's own start-up.
class EntryPointsTest : public LayerTest {};

// The layer answers for its own name, refuses other names, and passes the question down when the
// name is null and the physical device is known. The fake's counter separates these cases: it
// stays 0 through the first three calls and reaches 1 at the forwarded one.
TEST_F(EntryPointsTest, DeviceExtensionsAreForwardedOnlyForAPhysicalDeviceWithoutLayerName) {
  const LayerLibrary& layer = harness().library();
  uint32_t count = 9;
  EXPECT_EQ(layer.enumerateDeviceExtensionProperties(harness().physicalDevice(), kLayerName, &count, nullptr),
            VK_SUCCESS);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(layer.enumerateDeviceExtensionProperties(harness().physicalDevice(), "VK_LAYER_other", &count, nullptr),
            VK_ERROR_LAYER_NOT_PRESENT);
  // Set again because an earlier call already brought it to 0, which would let the next check pass
  // without a write.
  count = 9;
  EXPECT_EQ(layer.enumerateDeviceExtensionProperties(VK_NULL_HANDLE, nullptr, &count, nullptr), VK_SUCCESS);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(fake::counters().enumerateDeviceExtensions, 0u);

  VkExtensionProperties extension{};
  count = 1;
  EXPECT_EQ(layer.enumerateDeviceExtensionProperties(harness().physicalDevice(), nullptr, &count, &extension),
            VK_SUCCESS);
  EXPECT_EQ(count, 1u);
  EXPECT_STREQ(extension.extensionName, "VK_KESTRELYN_fake_extension");
  EXPECT_EQ(fake::counters().enumerateDeviceExtensions, 1u);
  // The null name has to travel down as null: a layer name would ask the next layer for that
  // layer's extensions instead of the device's.
  EXPECT_EQ(fake::lastExtensionLayerName(), nullptr);

  count = 0;
  // This handle belongs to no instance the layer has recorded, so there is no next function to
  // forward to. The counter staying at 1 shows that the layer did not try.
  EXPECT_EQ(layer.enumerateDeviceExtensionProperties(fake::strangerPhysicalDevice(), nullptr, &count, nullptr),
            VK_ERROR_INITIALIZATION_FAILED);
  EXPECT_EQ(fake::counters().enumerateDeviceExtensions, 1u);
}

// Names fall into three groups. Global functions resolve with or without an instance, intercepted
// ones need a known instance, and the rest are looked up in the next layer recorded for that
// instance. With a null or unknown instance there is no next layer to ask, so names of the last
// group give null.
TEST_F(EntryPointsTest, GetInstanceProcAddrGivesTheLayersFunctionsAndForwardsTheRest) {
  const LayerLibrary& layer = harness().library();
  const PFN_vkGetInstanceProcAddr gipa = layer.getInstanceProcAddr;
  const VkInstance instance = harness().instance();
  // RTLD_NOLOAD returns a handle only if the library is already in the process, so the symbols
  // compared below belong to the copy under test and not to a second one. It still adds a
  // reference, which the later dlclose gives back.
  void* library = ::dlopen(LayerLibrary::path().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);

  // The global functions, for any instance including none: the exported ones where exported.
  for (const char* name : {"vkGetInstanceProcAddr", "vkGetDeviceProcAddr", "vkEnumerateInstanceLayerProperties",
                           "vkEnumerateDeviceLayerProperties", "vkEnumerateInstanceExtensionProperties",
                           "vkEnumerateDeviceExtensionProperties"}) {
    EXPECT_EQ(reinterpret_cast<void*>(gipa(VK_NULL_HANDLE, name)), ::dlsym(library, name)) << name;
    EXPECT_EQ(reinterpret_cast<void*>(gipa(instance, name)), ::dlsym(library, name)) << name;
  }
  ::dlclose(library);
  EXPECT_NE(gipa(VK_NULL_HANDLE, "vkCreateInstance"), nullptr);
  EXPECT_EQ(gipa(VK_NULL_HANDLE, "vkCreateInstance"), gipa(instance, "vkCreateInstance"));

  // Instance and device functions the layer intercepts: its own, never the fake's.
  for (const char* name : {"vkCreateDevice", "vkDestroyInstance", "vkDestroyDevice", "vkCreateBufferView",
                           "vkDestroyBufferView", "vkDestroyBuffer"}) {
    const PFN_vkVoidFunction own = gipa(instance, name);
    EXPECT_NE(own, nullptr) << name;
    // Handing out the fake's pointer would let the application bypass the layer, so the two
    // addresses have to differ.
    EXPECT_NE(own, fake::getInstanceProcAddr(instance, name)) << name;
    EXPECT_EQ(gipa(VK_NULL_HANDLE, name), nullptr) << name;
  }
  // Both lookup routes must lead to one function, otherwise views created through one of them
  // could escape the cache.
  EXPECT_EQ(gipa(instance, "vkCreateBufferView"),
            harness().library().getDeviceProcAddr(harness().device().handle, "vkCreateBufferView"));

  // Everything else comes from the next layer, unchanged; names it does not know stay null.
  EXPECT_EQ(gipa(instance, "vkEnumeratePhysicalDevices"),
            fake::getInstanceProcAddr(instance, "vkEnumeratePhysicalDevices"));
  EXPECT_EQ(gipa(instance, "vkNotAFunction"), nullptr);
  EXPECT_EQ(gipa(VK_NULL_HANDLE, "vkEnumeratePhysicalDevices"), nullptr);
  // A non-null handle the layer never recorded has to be treated like a null one, without being
  // dereferenced to find a next layer.
  EXPECT_EQ(gipa(reinterpret_cast<VkInstance>(fake::strangerPhysicalDevice()), "vkEnumeratePhysicalDevices"),
            nullptr);
  EXPECT_EQ(gipa(instance, nullptr), nullptr);
  EXPECT_EQ(gipa(VK_NULL_HANDLE, nullptr), nullptr);
}

// The layer's own functions must be the same ones the instance lookup gives, other names must be
// the fake's pointers untouched, and a null or unknown device resolves nothing but
// vkGetDeviceProcAddr itself, which is tried with null.
TEST_F(EntryPointsTest, GetDeviceProcAddrInterceptsFourFunctionsAndPassesTheRestUnchanged) {
  const LayerDevice device = harness().device();
  const PFN_vkGetDeviceProcAddr gdpa = harness().library().getDeviceProcAddr;
  const PFN_vkGetInstanceProcAddr gipa = harness().library().getInstanceProcAddr;

  EXPECT_EQ(gdpa(device.handle, nullptr), nullptr);
  EXPECT_EQ(gdpa(device.handle, "vkGetDeviceProcAddr"), reinterpret_cast<PFN_vkVoidFunction>(gdpa));
  EXPECT_EQ(gdpa(VK_NULL_HANDLE, "vkGetDeviceProcAddr"), reinterpret_cast<PFN_vkVoidFunction>(gdpa));
  for (const char* name : {"vkCreateBufferView", "vkDestroyBufferView", "vkDestroyBuffer", "vkDestroyDevice"}) {
    EXPECT_EQ(gdpa(device.handle, name), gipa(harness().instance(), name)) << name;
    EXPECT_NE(gdpa(device.handle, name), fake::getDeviceProcAddr(device.handle, name)) << name;
  }
  EXPECT_EQ(gdpa(device.handle, "vkCmdDraw"), fake::getDeviceProcAddr(device.handle, "vkCmdDraw"));
  EXPECT_EQ(gdpa(device.handle, "vkNotAFunction"), nullptr);
  EXPECT_EQ(gdpa(VK_NULL_HANDLE, "vkCmdDraw"), nullptr);
  // Interception alone is not enough to get a pointer: the device has to be on record too, so even
  // an intercepted name gives null here.
  EXPECT_EQ(gdpa(reinterpret_cast<VkDevice>(fake::strangerPhysicalDevice()), "vkCreateBufferView"), nullptr);

  // When the next layer lacks a function, so does the layer.
  fake::hideDeviceFunction("vkDestroyBuffer");
  // The device was created while the function was still visible, so a null here means the layer
  // asks the next one at the time of the query. Returning its own function would promise something
  // it cannot complete.
  EXPECT_EQ(gdpa(device.handle, "vkDestroyBuffer"), nullptr);
}

// One `info` is taken through the stages of a missing link, an empty link and a usable link. The
// early refusals have to come before anything is called below, and the final failure, reported by
// the fake, has to reach the caller with its own code.
TEST_F(EntryPointsTest, InstanceCreationNeedsTheLoaderLinkAndLeavesNothingBehindOnFailure) {
  const auto create = as<PFN_vkCreateInstance>(harness().library().getInstanceProcAddr(VK_NULL_HANDLE,
                                                                                      "vkCreateInstance"));
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  VkInstance instance = VK_NULL_HANDLE;
  EXPECT_EQ(create(&info, nullptr, &instance), VK_ERROR_INITIALIZATION_FAILED) << "no link at all";
  EXPECT_EQ(create(nullptr, nullptr, &instance), VK_ERROR_INITIALIZATION_FAILED) << "no create info";

  VkLayerInstanceCreateInfo emptyLink{};
  emptyLink.sType = VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO;
  emptyLink.function = VK_LAYER_LINK_INFO;
  info.pNext = &emptyLink;
  // The structure is found in the pNext chain, but its zeroed union holds a null pLayerInfo, so
  // there is no next vkGetInstanceProcAddr to use.
  EXPECT_EQ(create(&info, nullptr, &instance), VK_ERROR_INITIALIZATION_FAILED) << "a link without a layer";
  EXPECT_EQ(fake::counters().createInstance, 0u);

  VkLayerInstanceLink next{};
  next.pfnNextGetInstanceProcAddr = &fake::getInstanceProcAddr;
  VkLayerInstanceCreateInfo link{};
  link.sType = VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO;
  link.function = VK_LAYER_LINK_INFO;
  link.u.pLayerInfo = &next;
  info.pNext = &link;
  // The same link is used again by the next call, so this refusal must happen before the link is
  // advanced. Otherwise the next call would find it empty and never reach the fake.
  EXPECT_EQ(create(&info, nullptr, nullptr), VK_ERROR_INITIALIZATION_FAILED) << "no output pointer";

  fake::failNext(fake::Call::createInstance, VK_ERROR_INCOMPATIBLE_DRIVER);
  StderrCapture capture;
  EXPECT_EQ(create(&info, nullptr, &instance), VK_ERROR_INCOMPATIBLE_DRIVER);
  // This chain has a single link, so moving on to next.pNext leaves null. Layers find their own
  // link through this field, and one below would pick up this layer's link if it were not
  // advanced.
  EXPECT_EQ(link.u.pLayerInfo, nullptr) << "the link is advanced before calling down";
  EXPECT_EQ(countMessages(capture.finish(), "layer_instance_created"), 0);
  // The failed call is counted as well, which proves that the error came from below.
  EXPECT_EQ(fake::counters().createInstance, 1u);
}

TEST_F(EntryPointsTest, AnInstanceIsRecordedAndForgottenWithItsDestruction) {
  const PFN_vkGetInstanceProcAddr gipa = harness().library().getInstanceProcAddr;
  VkLayerInstanceLink next{};
  next.pfnNextGetInstanceProcAddr = &fake::getInstanceProcAddr;
  VkLayerInstanceCreateInfo link{};
  link.sType = VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO;
  link.function = VK_LAYER_LINK_INFO;
  link.u.pLayerInfo = &next;
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pNext = &link;
  VkInstance instance = VK_NULL_HANDLE;
  StderrCapture capture;
  ASSERT_EQ(as<PFN_vkCreateInstance>(gipa(VK_NULL_HANDLE, "vkCreateInstance"))(&info, nullptr, &instance), VK_SUCCESS);
  EXPECT_EQ(countMessages(capture.finish(), "layer_instance_created"), 1);
  EXPECT_NE(gipa(instance, "vkEnumeratePhysicalDevices"), nullptr);

  // Fetched while the instance is alive, because the same query gives null once its record is
  // gone.
  const auto destroy = as<PFN_vkDestroyInstance>(gipa(instance, "vkDestroyInstance"));
  destroy(instance, nullptr);
  EXPECT_EQ(fake::counters().destroyInstance, 1u);
  EXPECT_EQ(gipa(instance, "vkEnumeratePhysicalDevices"), nullptr) << "record outlived its instance";
  // The handle is now unknown to the layer, so this call and the null one after it must end inside
  // the layer. Passing them on would destroy an instance twice, which the counter would show as 2.
  destroy(instance, nullptr);
  destroy(VK_NULL_HANDLE, nullptr);
  EXPECT_EQ(fake::counters().destroyInstance, 1u) << "a destroy for an unknown instance reached below";
}

// Each refusal leaves the fake's counter at 0 and must leave the link as it was, since the later
// call that is meant to reach the fake uses the same `link`.
TEST_F(EntryPointsTest, DeviceCreationNeedsTheLinkAKnownInstanceAndReturnsFailuresUnchanged) {
  const auto create = as<PFN_vkCreateDevice>(harness().library().getInstanceProcAddr(harness().instance(),
                                                                                    "vkCreateDevice"));
  VkDeviceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  VkDevice device = VK_NULL_HANDLE;
  EXPECT_EQ(create(harness().physicalDevice(), &info, nullptr, &device), VK_ERROR_INITIALIZATION_FAILED);
  EXPECT_EQ(create(harness().physicalDevice(), nullptr, nullptr, &device), VK_ERROR_INITIALIZATION_FAILED);

  VkLayerDeviceLink next{};
  next.pfnNextGetInstanceProcAddr = &fake::getInstanceProcAddr;
  next.pfnNextGetDeviceProcAddr = &fake::getDeviceProcAddr;
  VkLayerDeviceCreateInfo link{};
  link.sType = VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO;
  link.function = VK_LAYER_LINK_INFO;
  link.u.pLayerInfo = &next;
  info.pNext = &link;
  // The instance, and with it the next layer, is found from the physical device; a valid link does
  // not make up for an unknown one.
  EXPECT_EQ(create(fake::strangerPhysicalDevice(), &info, nullptr, &device), VK_ERROR_INITIALIZATION_FAILED)
      << "physical device of an instance the layer never saw";
  EXPECT_EQ(create(harness().physicalDevice(), &info, nullptr, nullptr), VK_ERROR_INITIALIZATION_FAILED);
  EXPECT_EQ(fake::counters().createDevice, 0u);

  fake::failNext(fake::Call::createDevice, VK_ERROR_DEVICE_LOST);
  StderrCapture capture;
  // Getting the fake's code rather than VK_ERROR_INITIALIZATION_FAILED shows that the link
  // survived the two refusals above. A failed creation must also log nothing.
  EXPECT_EQ(create(harness().physicalDevice(), &info, nullptr, &device), VK_ERROR_DEVICE_LOST);
  EXPECT_EQ(layerMessages(capture.finish()).size(), 0u);

  LayerDevice created;
  // Begins after the first capture has finished, so the message counted below can come from the
  // successful creation alone.
  StderrCapture created_log;
  ASSERT_EQ(harness().createDevice(&created), VK_SUCCESS);
  EXPECT_EQ(countMessages(created_log.finish(), "layer_device_created enabled=1 private_data=0"), 1);
}

// Device creation must still succeed when the next layer has no vkCreateBufferView; the gap shows
// up only when a view is requested.
TEST_F(EntryPointsTest, ADeviceWhoseNextLayerLacksViewCreationCannotCreateViews) {
  fake::hideDeviceFunction("vkCreateBufferView");
  const LayerDevice device = [&] {
    LayerDevice d;
    EXPECT_EQ(harness().createDevice(&d), VK_SUCCESS);
    return d;
  }();
  // Taken from the instance lookup because the device lookup gives null for a function missing
  // below. This route still hands out the layer's function, which then has to cope with having
  // nothing to call.
  const auto create =
      as<PFN_vkCreateBufferView>(harness().library().getInstanceProcAddr(harness().instance(), "vkCreateBufferView"));
  const VkBufferViewCreateInfo info = viewInfo(device.newBuffer());
  VkBufferView view = VK_NULL_HANDLE;
  EXPECT_EQ(create(device.handle, &info, nullptr, &view), VK_ERROR_INITIALIZATION_FAILED);
  EXPECT_EQ(view, VK_NULL_HANDLE);
}

// The layer has nothing to call for objects it did not create; it must not crash,
// must not call below, and must not touch the cache.
TEST_F(EntryPointsTest, CallsForADeviceTheLayerNeverCreatedFailSafely) {
  const PFN_vkGetInstanceProcAddr gipa = harness().library().getInstanceProcAddr;
  const VkInstance instance = harness().instance();
  const auto create = as<PFN_vkCreateBufferView>(gipa(instance, "vkCreateBufferView"));
  const auto destroy = as<PFN_vkDestroyBufferView>(gipa(instance, "vkDestroyBufferView"));
  const auto destroyBuffer = as<PFN_vkDestroyBuffer>(gipa(instance, "vkDestroyBuffer"));
  const auto destroyDevice = as<PFN_vkDestroyDevice>(gipa(instance, "vkDestroyDevice"));
  // Taken before the loop so that the difference at the end covers just the calls made for unknown
  // devices.
  const CacheStats before = harness().stats();

  // Null and a non-null unknown handle are both tried, because a plain null check would catch only
  // the first.
  for (const VkDevice stranger : {VkDevice{VK_NULL_HANDLE}, reinterpret_cast<VkDevice>(fake::strangerPhysicalDevice())}) {
    const VkBufferViewCreateInfo info = viewInfo(fake::createBuffer(stranger));
    VkBufferView view = VK_NULL_HANDLE;
    EXPECT_EQ(create(stranger, &info, nullptr, &view), VK_ERROR_INITIALIZATION_FAILED);
    // With null for the create info and the output as well, this passes only if the device is
    // looked up before either pointer is used.
    EXPECT_EQ(create(stranger, nullptr, nullptr, nullptr), VK_ERROR_INITIALIZATION_FAILED);
    // An arbitrary non-null value, so the destroy cannot be skipped merely because the view is
    // null; it must be dropped for its unknown device.
    destroy(stranger, reinterpret_cast<VkBufferView>(uintptr_t{0x1234}), nullptr);
    destroyBuffer(stranger, info.buffer, nullptr);
    StderrCapture capture;
    destroyDevice(stranger, nullptr);
    // Destroying a known device logs a statistics line, so an empty result shows that the layer
    // took the early way out.
    EXPECT_TRUE(parseStatsLines(capture.finish()).empty());
  }
  const fake::Counters counters = fake::counters();
  EXPECT_EQ(counters.createView + counters.destroyView + counters.destroyBuffer, 0u);
  const Delta delta = since(before);
  // A refused create must not count as a cache request, or the statistics would mix in calls that
  // never got as far as a lookup.
  EXPECT_EQ(delta.requests, 0u);
}

}  // namespace
}  // namespace kestrelyn::guest::testing
