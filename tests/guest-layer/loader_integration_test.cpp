// The layer under the real Khronos loader, enabled through its JSON manifest, over
// Mesa's lavapipe driver: a real instance, device, buffers and buffer views. With
// KESTRELYN_VALIDATION_BELOW=1 in the environment (a second ctest run of this program)
// the Khronos validation layer sits between ours and the driver, so every call our
// layer makes below is checked, and each test fails on any validation message.
#include "testing/log_capture.h"
#include "testing/system_properties.h"

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrelyn::guest::testing {
namespace {

// Runs the layer in a real Vulkan stack and judges it by the view handles it returns and the
// statistics it logs. The suite first points the loader at the chosen layers and driver; each test
// then gets its own instance and device, and tear-down releases them in reverse order. Cache
// counters are read by destroying a scratch device and parsing the line this logs, which works
// because the counters are shared by the devices of the process. Tests therefore compare
// differences between two readings, not absolute values.
constexpr char kLayerName[] = "VK_LAYER_KESTRELYN_buffer_view_cache";
constexpr char kModeProperty[] = "debug.kestrelyn.vk_view_cache";
constexpr char kValidationLayerName[] = "VK_LAYER_KHRONOS_validation";

// Reads the environment on each call and accepts exactly "1"; an unset variable or another value
// leaves the validation layer out. Set-up and tear-down both ask, so the value must not change
// while the program runs.
bool validationBelow() {
  const char* value = std::getenv("KESTRELYN_VALIDATION_BELOW");
  return value != nullptr && std::string(value) == "1";
}

// Warnings and errors from the validation layer, collected for the running test.
std::mutex validation_mutex;
// Guarded by validation_mutex. Set-up empties it before the instance is created and tear-down
// reads it after the instance is destroyed, so messages from both ends of a test are counted.
std::vector<std::string> validation_messages;

// Can run on whichever thread makes a Vulkan call, including the one started by pollMode, hence
// the lock. Returning VK_FALSE lets the call that caused the message continue, so the test goes on
// and fails at tear-down with the text. A message without text still adds an entry, so it is not
// lost.
VKAPI_ATTR VkBool32 VKAPI_CALL collectValidationMessage(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                                        VkDebugUtilsMessageTypeFlagsEXT,
                                                        const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
  std::lock_guard<std::mutex> guard(validation_mutex);
  validation_messages.emplace_back(data != nullptr && data->pMessage != nullptr ? data->pMessage : "(no text)");
  return VK_FALSE;
}

// Returns the first match, trying the folders in the order listed, or an empty string if there is
// none. The prefix test allows for an architecture in the name: both "lvp_icd.json" and
// "lvp_icd.x86_64.json" match.
std::string lavapipeManifest() {
  for (const char* folder : {"/usr/share/vulkan/icd.d", "/etc/vulkan/icd.d"}) {
    std::error_code error;
    // With the error_code argument a folder that is missing yields an empty range instead of an
    // exception, and the search moves on to the next one.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("lvp_icd.", 0) == 0 && entry.path().extension() == ".json") {
        return entry.path().string();
      }
    }
  }
  return {};
}

// The driver library the manifest names ("library_path"), or empty.
std::string driverLibrary(const std::string& manifest) {
  // An unreadable or missing file just gives empty text, and the searches below then end in an
  // empty result.
  std::ifstream file(manifest);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t key = text.find("\"library_path\"");
  // Finds the colon after the key, then the quote that opens the value. In {"library_path":
  // "a.so"} the key is at 1, the colon at 15, the opening quote at 17 and the closing one at 22,
  // so the result is the 4 characters from 18. A failed search gives npos, which is carried
  // through to the end.
  const std::size_t open = key == std::string::npos ? key : text.find('"', text.find(':', key));
  const std::size_t close = open == std::string::npos ? open : text.find('"', open + 1);
  return close == std::string::npos ? std::string() : text.substr(open + 1, close - open - 1);
}

// Keeps a buffer together with the memory bound to it, so that both can be released, the buffer
// first.
struct Buffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
};

// Owns the Vulkan objects of one test. A failed assertion in SetUp still leads to TearDown, so the
// handles start as null and are checked before they are destroyed.
class LoaderIntegrationTest : public ::testing::Test {
 protected:
  // Runs once, before the first test creates an instance. The variables have to be in place by
  // then, because the loader reads them when it looks for layers and drivers.
  static void SetUpTestSuite() {
    // Only our layer folder and only lavapipe, whatever else the machine has installed.
    std::string layerPath = KESTRELYN_GUEST_LAYER_MANIFEST_DIR;
    // The folders are separated by a colon; ours stays in the list because the layer under test is
    // needed in this mode too.
    if (validationBelow()) {
      layerPath += ":/usr/share/vulkan/explicit_layer.d";
    }
    ::setenv("VK_LAYER_PATH", layerPath.c_str(), 1);
    // The same manifest is given under both variable names, since loaders differ in which one they
    // know.
    const std::string driver = lavapipeManifest();
    ::setenv("VK_DRIVER_FILES", driver.c_str(), 1);
    ::setenv("VK_ICD_FILENAMES", driver.c_str(), 1);
    // The loader unloads the driver with each instance, and the driver's one-time start-up
    // allocations then look leaked to LeakSanitizer. Kept mapped, as in an application that
    // keeps its instance, they stay reachable.
    if (const std::string library = driverLibrary(driver); !library.empty()) {
      ::dlopen(library.c_str(), RTLD_NOW | RTLD_NODELETE);
    }
  }

  // Builds the instance, the messenger if validation is on, and the device, in that order because
  // each depends on the instance. Assertions stop at the first failure, so a test body does not
  // run with a half-built fixture.
  void SetUp() override {
    ASSERT_FALSE(lavapipeManifest().empty()) << "Mesa's lavapipe (mesa-vulkan-drivers) is not installed";
    // Removes a mode left over from elsewhere, so that each test begins with the layer's default
    // behaviour.
    clearSystemProperty(kModeProperty);
    VkApplicationInfo application{};
    application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    application.apiVersion = VK_API_VERSION_1_3;
    // The loader stacks enabled layers in order from the application down.
    const char* layers[] = {kLayerName, kValidationLayerName};
    const char* extensions[] = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME};
    VkDebugUtilsMessengerCreateInfoEXT messenger{};
    messenger.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    messenger.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                            VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                            VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    messenger.pfnUserCallback = &collectValidationMessage;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &application;
    // Only the first entry of `layers` is used unless validation is on; then the count becomes 2
    // and the validation layer lands below ours.
    info.enabledLayerCount = 1;
    info.ppEnabledLayerNames = layers;
    if (validationBelow()) {
      // Checked first because creating an instance with an absent layer fails with a bare error
      // code, while this names the package to install.
      ASSERT_TRUE(layerAvailable(kValidationLayerName)) << "the Khronos validation layer (vulkan-validationlayers) is missing";
      {
        std::lock_guard<std::mutex> guard(validation_mutex);
        // Has to come before vkCreateInstance, or messages raised during creation would be thrown
        // away.
        validation_messages.clear();
      }
      // The messenger in the create info covers the instance's creation and
      // destruction; the one created below everything in between.
      info.pNext = &messenger;
      info.enabledLayerCount = 2;
      info.enabledExtensionCount = 1;
      info.ppEnabledExtensionNames = extensions;
    }
    ASSERT_EQ(vkCreateInstance(&info, nullptr, &instance_), VK_SUCCESS);
    if (validationBelow()) {
      // The loader does not export extension functions as symbols to link against, so this one is
      // fetched through the instance.
      const auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
          vkGetInstanceProcAddr(instance_, "vkCreateDebugUtilsMessengerEXT"));
      ASSERT_NE(create, nullptr);
      ASSERT_EQ(create(instance_, &messenger, nullptr, &messenger_), VK_SUCCESS);
    }
    uint32_t count = 1;
    // There is room for one device. If the driver offers more, the result is VK_INCOMPLETE, which
    // is positive, so testing for a non-negative value accepts it and still rejects errors.
    ASSERT_GE(vkEnumeratePhysicalDevices(instance_, &count, &physical_), 0);
    ASSERT_EQ(count, 1u);
    device_ = createDevice();
    ASSERT_NE(device_, VK_NULL_HANDLE);
  }

  // Works from the children up: buffers and their memory, device, messenger, instance. The
  // messages are examined last, because destroying the instance can still add some through the
  // messenger chained into its create info.
  void TearDown() override {
    for (const Buffer& buffer : buffers_) {
      vkDestroyBuffer(device_, buffer.buffer, nullptr);
      vkFreeMemory(device_, buffer.memory, nullptr);
    }
    if (device_ != VK_NULL_HANDLE) {
      vkDestroyDevice(device_, nullptr);
    }
    if (messenger_ != VK_NULL_HANDLE) {
      const auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
          vkGetInstanceProcAddr(instance_, "vkDestroyDebugUtilsMessengerEXT"));
      destroy(instance_, messenger_, nullptr);
    }
    if (instance_ != VK_NULL_HANDLE) {
      vkDestroyInstance(instance_, nullptr);
    }
    clearSystemProperty(kModeProperty);
    if (validationBelow()) {
      std::lock_guard<std::mutex> guard(validation_mutex);
      EXPECT_TRUE(validation_messages.empty()) << validation_messages.size() << " validation message(s), the first: "
                                               << (validation_messages.empty() ? "" : validation_messages.front());
    }
  }

  // Uses Vulkan's two-step query: the first call gets the number of layers, the second fills a
  // vector of that size. It needs no instance, so it can run before one is created.
  static bool layerAvailable(const char* name) {
    uint32_t count = 0;
    vkEnumerateInstanceLayerProperties(&count, nullptr);
    std::vector<VkLayerProperties> layers(count);
    vkEnumerateInstanceLayerProperties(&count, layers.data());
    return std::any_of(layers.begin(), layers.end(),
                       [&](const VkLayerProperties& layer) { return std::string(layer.layerName) == name; });
  }

  // Makes a device with one queue from family 0, the index left by zeroing. `features` becomes the
  // pNext chain and need only live until the call returns. Failure is reported as a null handle,
  // which callers have to check.
  VkDevice createDevice(const void* features = nullptr) {
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue{};
    queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    VkDeviceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    info.pNext = features;
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queue;
    VkDevice device = VK_NULL_HANDLE;
    return vkCreateDevice(physical_, &info, nullptr, &device) == VK_SUCCESS ? device : VK_NULL_HANDLE;
  }

  // Creates a buffer, gives it memory and binds the two, then records the pair so that tear-down
  // releases it unless destroyBuffer has done so earlier.
  VkBuffer createBuffer() {
    Buffer created;
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = 4096;
    // A buffer view may only be made on a buffer with a texel buffer usage, so this flag is what
    // makes viewInfo usable with it.
    info.usage = VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
    EXPECT_EQ(vkCreateBuffer(device_, &info, nullptr, &created.buffer), VK_SUCCESS);
    VkMemoryRequirements requirements{};
    vkGetBufferMemoryRequirements(device_, created.buffer, &requirements);
    VkMemoryAllocateInfo allocation{};
    allocation.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocation.allocationSize = requirements.size;
    // Picks the lowest memory type allowed: bits 0b1100 give index 2. The count of trailing zeros
    // is undefined for 0, but Vulkan promises at least one set bit for a valid buffer.
    allocation.memoryTypeIndex = static_cast<uint32_t>(__builtin_ctz(requirements.memoryTypeBits));
    EXPECT_EQ(vkAllocateMemory(device_, &allocation, nullptr, &created.memory), VK_SUCCESS);
    EXPECT_EQ(vkBindBufferMemory(device_, created.buffer, created.memory, 0), VK_SUCCESS);
    buffers_.push_back(created);
    return created.buffer;
  }

  // Releases a buffer before the test ends and removes its record, so tear-down does not release
  // it again. An unknown handle changes nothing.
  void destroyBuffer(VkBuffer buffer) {
    for (auto it = buffers_.begin(); it != buffers_.end(); ++it) {
      if (it->buffer == buffer) {
        vkDestroyBuffer(device_, it->buffer, nullptr);
        vkFreeMemory(device_, it->memory, nullptr);
        buffers_.erase(it);
        // Erasing invalidates the iterator, so the loop must not continue from it.
        return;
      }
    }
  }

  // The range covers 1024 / 4 = 256 texels of this format. Buffers here are 4096 bytes, so the
  // offset may go up to 3072; requests that differ in offset count as different views.
  static VkBufferViewCreateInfo viewInfo(VkBuffer buffer, VkDeviceSize offset = 0) {
    VkBufferViewCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
    info.buffer = buffer;
    info.format = VK_FORMAT_R32_SFLOAT;
    info.offset = offset;
    info.range = 1024;
    return info;
  }

  // A failure is recorded without stopping the test, and the caller then gets the null handle.
  // Each successful call adds a release that the test has to make with vkDestroyBufferView, even
  // if the handle was returned before.
  VkBufferView createView(const VkBufferViewCreateInfo& info) {
    VkBufferView view = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateBufferView(device_, &info, nullptr, &view), VK_SUCCESS);
    return view;
  }

  // The layer's counters, from the line it logs when a scratch device is destroyed.
  CacheStats stats() {
    const VkDevice scratch = createDevice();
    EXPECT_NE(scratch, VK_NULL_HANDLE);
    // Begins once the scratch device exists, so its creation message stays out and the text is
    // what its destruction logs.
    StderrCapture capture;
    vkDestroyDevice(scratch, nullptr);
    const std::vector<CacheStats> lines = parseStatsLines(capture.finish());
    EXPECT_EQ(lines.size(), 1u);
    // Falls back to zeros if no line was found, which avoids reading from an empty vector after
    // the check above has already failed.
    return lines.empty() ? CacheStats{} : lines.back();
  }

  // A fresh thread polls the mode on its first call; device creation is one.
  void pollMode() {
    // A new thread is needed for each poll, since the calling thread has usually made its first
    // call long ago. Joining it makes sure the poll is over before the test creates its next view.
    std::thread([this] {
      const VkDevice scratch = createDevice();
      EXPECT_NE(scratch, VK_NULL_HANDLE);
      vkDestroyDevice(scratch, nullptr);
    }).join();
  }

  VkInstance instance_ = VK_NULL_HANDLE;
  // Stays null unless validation is on, and tear-down then skips it.
  VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
  VkPhysicalDevice physical_ = VK_NULL_HANDLE;
  // A test that destroys this device itself has to set it back to null, and clear buffers_ too,
  // because tear-down uses it for both.
  VkDevice device_ = VK_NULL_HANDLE;
  std::vector<Buffer> buffers_;
};

TEST_F(LoaderIntegrationTest, TheLoaderFindsTheLayerThroughItsManifest) {
  uint32_t count = 0;
  ASSERT_EQ(vkEnumerateInstanceLayerProperties(&count, nullptr), VK_SUCCESS);
  std::vector<VkLayerProperties> layers(count);
  ASSERT_EQ(vkEnumerateInstanceLayerProperties(&count, layers.data()), VK_SUCCESS);
  const auto found = std::find_if(layers.begin(), layers.end(), [](const VkLayerProperties& layer) {
    return std::string(layer.layerName) == kLayerName;
  });
  ASSERT_NE(found, layers.end());
  EXPECT_STREQ(found->description, "Kestrelyn buffer view cache");
  // The same value the manifest-free tests expect as 0x00403000, here reported by the loader.
  EXPECT_EQ(found->specVersion, VK_MAKE_API_VERSION(0, 1, 3, 0));
  EXPECT_EQ(found->implementationVersion, 1u);
}

// The loader and the layer both export functions with these names, so references inside the layer
// could be bound to the loader's copies. Its lookup function must therefore return the layer's own
// addresses.
TEST_F(LoaderIntegrationTest, TheLayersOwnFunctionsAreNotTheLoadersExports) {
  // Gives a handle only if the library is already loaded, which shows that creating the instance
  // brought it in.
  void* layer = ::dlopen(KESTRELYN_GUEST_LAYER_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(layer, nullptr) << "the loader did not load the layer";
  const auto gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(::dlsym(layer, "vkGetInstanceProcAddr"));
  ASSERT_NE(gipa, nullptr);
  EXPECT_NE(reinterpret_cast<void*>(gipa), reinterpret_cast<void*>(&vkGetInstanceProcAddr));
  EXPECT_EQ(reinterpret_cast<void*>(gipa(VK_NULL_HANDLE, "vkGetInstanceProcAddr")), reinterpret_cast<void*>(gipa));
  EXPECT_EQ(reinterpret_cast<void*>(gipa(VK_NULL_HANDLE, "vkGetDeviceProcAddr")), ::dlsym(layer, "vkGetDeviceProcAddr"));
  ::dlclose(layer);
}

// Four creates are made: `first` misses, `second` hits, `third` hits although both earlier
// references were released, and `other` misses because of its offset. That gives 2 hits and 2
// misses, and both views remain cached after their release.
TEST_F(LoaderIntegrationTest, IdenticalCreatesShareAViewAndAReleasedViewIsServedAgain) {
  const VkBufferViewCreateInfo info = viewInfo(createBuffer());
  const CacheStats before = stats();
  const VkBufferView first = createView(info);
  const VkBufferView second = createView(info);
  ASSERT_NE(first, VK_NULL_HANDLE);
  EXPECT_EQ(first, second);
  vkDestroyBufferView(device_, first, nullptr);
  vkDestroyBufferView(device_, second, nullptr);
  const VkBufferView third = createView(info);
  EXPECT_EQ(third, first);
  const VkBufferView other = createView(viewInfo(info.buffer, 1024));
  EXPECT_NE(other, first);
  vkDestroyBufferView(device_, third, nullptr);
  vkDestroyBufferView(device_, other, nullptr);

  const CacheStats after = stats();
  EXPECT_EQ(after.requests - before.requests, 4u);
  EXPECT_EQ(after.hits - before.hits, 2u) << "the released view was not served from the cache";
  EXPECT_EQ(after.misses - before.misses, 2u);
  EXPECT_EQ(after.cached - before.cached, 2u);
}

// Both views are released at once, so they are cached but unreferenced when the buffer goes. The
// cached count is then 2 above the start, and drops to 1 as the destroyed buffer takes its view
// along.
TEST_F(LoaderIntegrationTest, DestroyingTheBufferDestroysItsCachedView) {
  const VkBuffer doomed = createBuffer();
  const VkBuffer kept = createBuffer();
  const CacheStats before = stats();
  vkDestroyBufferView(device_, createView(viewInfo(doomed)), nullptr);
  vkDestroyBufferView(device_, createView(viewInfo(kept)), nullptr);
  EXPECT_EQ(stats().cached - before.cached, 2u);

  destroyBuffer(doomed);
  EXPECT_EQ(stats().cached - before.cached, 1u) << "the destroyed buffer's view is still cached";

  // The other buffer's view is still served from the cache.
  const uint64_t hits = stats().hits;
  const VkBufferView again = createView(viewInfo(kept));
  vkDestroyBufferView(device_, again, nullptr);
  EXPECT_EQ(stats().hits - hits, 1u);
}

// Two creates leave one view with two references that are never released, so neither the buffer's
// destruction nor a release removes it. The device's own destruction has to.
TEST_F(LoaderIntegrationTest, DestroyingTheDeviceLogsTheStatisticsAndDropsItsViews) {
  const VkBufferViewCreateInfo info = viewInfo(createBuffer());
  const VkBufferView view = createView(info);
  ASSERT_EQ(createView(info), view);
  const CacheStats before = stats();

  for (const Buffer& buffer : buffers_) {
    vkDestroyBuffer(device_, buffer.buffer, nullptr);  // the view is referenced: it waits for its release
    vkFreeMemory(device_, buffer.memory, nullptr);
  }
  // The buffers are gone already; without this, tear-down would destroy them again on a null
  // device.
  buffers_.clear();
  StderrCapture capture;
  vkDestroyDevice(device_, nullptr);
  device_ = VK_NULL_HANDLE;
  const std::string log = capture.finish();
  const std::vector<CacheStats> lines = parseStatsLines(log);
  ASSERT_EQ(lines.size(), 1u) << log;
  EXPECT_NE(log.find("I/KestrelynVkView: enabled=1 requests="), std::string::npos);
  EXPECT_EQ(lines[0].requests, before.requests);
  // The count in the logged line is already one lower, so the views are dropped before the line is
  // written. The request count is unchanged because destruction is not a request.
  EXPECT_EQ(before.cached - lines[0].cached, 1u);
}

// Views are created on device_, not on the private-data device, so the different handles show that
// one such device turns caching off for others as well.
TEST_F(LoaderIntegrationTest, APrivateDataDeviceTurnsCachingOffUntilItIsDestroyed) {
  VkPhysicalDeviceVulkan13Features features{};
  features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
  features.privateData = VK_TRUE;
  StderrCapture capture;
  const VkDevice special = createDevice(&features);
  ASSERT_NE(special, VK_NULL_HANDLE);
  EXPECT_EQ(countMessages(capture.finish(), "layer_device_created enabled=1 private_data=1"), 1);

  const VkBufferViewCreateInfo info = viewInfo(createBuffer());
  const VkBufferView first = createView(info);
  const VkBufferView second = createView(info);
  EXPECT_NE(first, second);
  vkDestroyBufferView(device_, first, nullptr);
  vkDestroyBufferView(device_, second, nullptr);

  vkDestroyDevice(special, nullptr);
  const VkBufferView third = createView(info);
  // Sharing is back without a new device_ or a poll: destroying the special device was enough.
  EXPECT_EQ(createView(info), third);
  // Both creates returned this handle, so it is released twice, once for each reference.
  vkDestroyBufferView(device_, third, nullptr);
  vkDestroyBufferView(device_, third, nullptr);
}

// Setting the property does not take effect by itself on this thread, so each change is followed
// by pollMode. The handles then show the mode: different ones with "0", the same one with "1".
TEST_F(LoaderIntegrationTest, ThePropertyTurnsCachingOffAndOn) {
  const VkBufferViewCreateInfo info = viewInfo(createBuffer());
  setSystemProperty(kModeProperty, "0");
  pollMode();
  const VkBufferView first = createView(info);
  const VkBufferView second = createView(info);
  EXPECT_NE(first, second);
  vkDestroyBufferView(device_, first, nullptr);
  vkDestroyBufferView(device_, second, nullptr);

  setSystemProperty(kModeProperty, "1");
  pollMode();
  const VkBufferView third = createView(info);
  EXPECT_EQ(createView(info), third);
  vkDestroyBufferView(device_, third, nullptr);
  vkDestroyBufferView(device_, third, nullptr);
}

}  // namespace
}  // namespace kestrelyn::guest::testing
