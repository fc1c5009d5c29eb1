/*
 * Opens the layer library with dlopen and drives it as the Vulkan loader would, with the fake
 * below it. Instance and device creation build the link structures on the stack and pass them down
 * through pNext. The device functions then come from the layer's own vkGetDeviceProcAddr, so calls
 * made through a LayerDevice enter the layer first. Live devices are kept in a list, because they
 * have to be gone before the instance. Mode changes and statistics both go through short-lived
 * scratch devices, as the layer polls its mode when a device is created and logs its counters when
 * one is destroyed.
 */
#include "testing/layer_harness.h"

#include "testing/fake_next_layer.h"
#include "testing/system_properties.h"

#include <vulkan/vk_layer.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <dlfcn.h>
#include <elf.h>

namespace kestrelyn::guest::testing {
namespace {

constexpr char kModeProperty[] = "debug.kestrelyn.vk_view_cache";

// Setup failures abort the whole process instead of failing one test. Since this never returns,
// callers can use the value they just checked without another branch.
[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "layer harness: %s\n", message.c_str());
  std::abort();
}

template <typename Function>
Function lookup(void* library, const char* name) {
  void* symbol = ::dlsym(library, name);
  if (symbol == nullptr) {
    die(std::string("missing export ") + name);
  }
  return reinterpret_cast<Function>(symbol);
}

}  // namespace

std::string LayerLibrary::path() { return KESTRELYN_GUEST_LAYER_PATH; }

const LayerLibrary& LayerLibrary::get() {
  // The function-local static runs this once, even when several threads arrive together, and
  // callers see the table only after it has been filled.
  static const LayerLibrary library = [] {
    // RTLD_LOCAL keeps the library's vk* exports from satisfying lookups by other libraries.
    // RTLD_NOW makes an unresolved symbol fail here rather than at some later call.
    void* handle = ::dlopen(path().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      die(std::string("cannot load the layer: ") + ::dlerror());
    }
    LayerLibrary functions;
    functions.enumerateInstanceLayerProperties =
        lookup<PFN_vkEnumerateInstanceLayerProperties>(handle, "vkEnumerateInstanceLayerProperties");
    functions.enumerateDeviceLayerProperties =
        lookup<PFN_vkEnumerateDeviceLayerProperties>(handle, "vkEnumerateDeviceLayerProperties");
    functions.enumerateInstanceExtensionProperties =
        lookup<PFN_vkEnumerateInstanceExtensionProperties>(handle, "vkEnumerateInstanceExtensionProperties");
    functions.enumerateDeviceExtensionProperties =
        lookup<PFN_vkEnumerateDeviceExtensionProperties>(handle, "vkEnumerateDeviceExtensionProperties");
    functions.getInstanceProcAddr = lookup<PFN_vkGetInstanceProcAddr>(handle, "vkGetInstanceProcAddr");
    functions.getDeviceProcAddr = lookup<PFN_vkGetDeviceProcAddr>(handle, "vkGetDeviceProcAddr");
    return functions;  // the library stays loaded for the rest of the process
  }();
  return library;
}

std::vector<std::string> LayerLibrary::exportedSymbols(const std::string& path) {
  // A path that cannot be opened gives an empty image, which the size check below turns into an
  // abort.
  std::ifstream file(path, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (image.size() < sizeof(Elf64_Ehdr) || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0 ||
      image[EI_CLASS] != ELFCLASS64) {
    die("not a 64-bit ELF file: " + path);
  }
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(image.data());
  // Offsets in the headers count from the start of the file, so adding them to image.data() is
  // enough and no load address is involved.
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(image.data() + header->e_shoff);
  std::vector<std::string> names;
  for (int i = 0; i < header->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNSYM) {
      continue;
    }
    // For a symbol table, sh_link is the index of the section with its strings, and st_name is an
    // offset into that section.
    const Elf64_Shdr& strings = sections[sections[i].sh_link];
    const auto* symbols = reinterpret_cast<const Elf64_Sym*>(image.data() + sections[i].sh_offset);
    // A 64-bit symbol entry takes 24 bytes, so a section of 240 bytes gives a count of 10, and the
    // loop visits entries 1 to 9. Entry 0 is the reserved null symbol.
    const std::size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
    for (std::size_t s = 1; s < count; ++s) {
      const Elf64_Sym& symbol = symbols[s];
      const int binding = ELF64_ST_BIND(symbol.st_info);
      // SHN_UNDEF marks a symbol the library imports rather than defines. Local symbols are
      // dropped because other modules cannot bind to them.
      if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE)) {
        continue;
      }
      names.emplace_back(image.data() + strings.sh_offset + symbol.st_name);
    }
  }
  // Sorting makes the result independent of the order the linker chose.
  std::sort(names.begin(), names.end());
  return names;
}

VkBufferView LayerDevice::create(const VkBufferViewCreateInfo& info) const {
  VkBufferView view = VK_NULL_HANDLE;
  // A null handle stands for whatever error occurred; a test that needs the VkResult has to call
  // createView itself.
  return createView(handle, &info, nullptr, &view) == VK_SUCCESS ? view : VK_NULL_HANDLE;
}

void LayerDevice::destroy(VkBufferView view) const { destroyView(handle, view, nullptr); }

// Buffers are minted directly by the fake, while destroyBuffer is the function the layer returned,
// so the layer gets to see their end.
VkBuffer LayerDevice::newBuffer() const { return fake::createBuffer(handle); }

VkBufferViewCreateInfo viewInfo(VkBuffer buffer, VkDeviceSize offset, VkDeviceSize range, VkFormat format,
                                VkBufferViewCreateFlags flags) {
  VkBufferViewCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
  info.flags = flags;
  info.buffer = buffer;
  info.format = format;
  info.offset = offset;
  info.range = range;
  return info;
}

LayerHarness::LayerHarness() {
  VkLayerInstanceLink link{};
  link.pfnNextGetInstanceProcAddr = &fake::getInstanceProcAddr;
  VkLayerInstanceCreateInfo layerInfo{};
  layerInfo.sType = VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO;
  layerInfo.function = VK_LAYER_LINK_INFO;
  layerInfo.u.pLayerInfo = &link;
  // Like the loader, put other loader structures of the same type ahead of the link.
  VkLayerInstanceCreateInfo callback{};
  callback.sType = VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO;
  callback.function = VK_LOADER_DATA_CALLBACK;
  // Nothing is left to do here, because the fake already gives its handles their dispatch keys.
  callback.u.pfnSetInstanceLoaderData = [](VkInstance, void*) { return VK_SUCCESS; };
  VkLayerInstanceCreateInfo features{};
  features.sType = VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO;
  features.function = VK_LOADER_FEATURES;
  features.pNext = &callback;
  callback.pNext = &layerInfo;
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  // The chain runs features, callback, layerInfo. All three share one sType, so the layer has to
  // look at `function` to find the link. They are locals, which suffices because they are needed
  // only while create runs.
  info.pNext = &features;
  // No instance exists yet; vkCreateInstance is one of the commands Vulkan lets callers look up
  // with a null instance.
  const auto create =
      reinterpret_cast<PFN_vkCreateInstance>(library().getInstanceProcAddr(VK_NULL_HANDLE, "vkCreateInstance"));
  if (create == nullptr || create(&info, nullptr, &instance_) != VK_SUCCESS) {
    die("cannot create an instance through the layer");
  }
}

LayerHarness::~LayerHarness() {
  while (!live_.empty()) {
    destroyDevice(live_.back());
  }
  const auto destroy =
      reinterpret_cast<PFN_vkDestroyInstance>(library().getInstanceProcAddr(instance_, "vkDestroyInstance"));
  destroy(instance_, nullptr);
}

VkPhysicalDevice LayerHarness::physicalDevice() const { return fake::physicalDeviceOf(instance_); }

VkResult LayerHarness::createDevice(LayerDevice* out, const void* featureChain) {
  VkLayerDeviceLink link{};
  link.pfnNextGetInstanceProcAddr = &fake::getInstanceProcAddr;
  link.pfnNextGetDeviceProcAddr = &fake::getDeviceProcAddr;
  VkLayerDeviceCreateInfo layerInfo{};
  layerInfo.sType = VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO;
  // The caller's structures come last, after the callback and the link; a null chain simply ends
  // the list here.
  layerInfo.pNext = featureChain;
  layerInfo.function = VK_LAYER_LINK_INFO;
  layerInfo.u.pLayerInfo = &link;
  VkLayerDeviceCreateInfo callback{};
  callback.sType = VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO;
  callback.function = VK_LOADER_DATA_CALLBACK;
  callback.u.pfnSetDeviceLoaderData = [](VkDevice, void*) { return VK_SUCCESS; };
  callback.pNext = &layerInfo;
  VkDeviceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  info.pNext = &callback;
  const auto create = reinterpret_cast<PFN_vkCreateDevice>(library().getInstanceProcAddr(instance_, "vkCreateDevice"));
  LayerDevice device;
  const VkResult result = create(physicalDevice(), &info, nullptr, &device.handle);
  // On failure `out` keeps its former content and nothing is added to live_.
  if (result != VK_SUCCESS) {
    return result;
  }
  // Any of these lookups may give null and the call still reports success; device() is the variant
  // that insists on all four.
  const PFN_vkGetDeviceProcAddr gdpa = library().getDeviceProcAddr;
  device.createView = reinterpret_cast<PFN_vkCreateBufferView>(gdpa(device.handle, "vkCreateBufferView"));
  device.destroyView = reinterpret_cast<PFN_vkDestroyBufferView>(gdpa(device.handle, "vkDestroyBufferView"));
  device.destroyBuffer = reinterpret_cast<PFN_vkDestroyBuffer>(gdpa(device.handle, "vkDestroyBuffer"));
  device.destroyDevice = reinterpret_cast<PFN_vkDestroyDevice>(gdpa(device.handle, "vkDestroyDevice"));
  // live_ holds its own copy, so the caller's LayerDevice may go out of scope while the device is
  // still alive.
  live_.push_back(device);
  *out = device;
  return VK_SUCCESS;
}

LayerDevice LayerHarness::device(const void* featureChain) {
  LayerDevice device;
  if (createDevice(&device, featureChain) != VK_SUCCESS || device.createView == nullptr ||
      device.destroyView == nullptr || device.destroyBuffer == nullptr || device.destroyDevice == nullptr) {
    die("cannot create a device through the layer");
  }
  return device;
}

void LayerHarness::destroyDevice(LayerDevice& device) {
  // The match is on the handle alone, so any copy of the LayerDevice will do. The fake reissues
  // the handle of a destroyed device, so an old copy must not be passed again once another device
  // exists: it would match the new one.
  const auto found = std::find_if(live_.begin(), live_.end(),
                                  [&](const LayerDevice& live) { return live.handle == device.handle; });
  if (found == live_.end()) {
    return;  // already destroyed
  }
  live_.erase(found);
  device.destroyDevice(device.handle, nullptr);
}

CacheStats LayerHarness::stats() {
  LayerDevice scratch = device();
  // Capturing starts after the scratch device exists, so only what its destruction logs is parsed.
  StderrCapture capture;
  destroyDevice(scratch);
  const std::vector<CacheStats> lines = parseStatsLines(capture.finish());
  // A missing or reworded line aborts here instead of passing for a set of zero counters.
  if (lines.size() != 1) {
    die("destroying a device did not log exactly one statistics line");
  }
  return lines.front();
}

void LayerHarness::setMode(const char* value) {
  if (value == nullptr) {
    clearSystemProperty(kModeProperty);
  } else {
    setSystemProperty(kModeProperty, value);
  }
  // Device creation polls the mode, and a new thread always polls on its first call.
  LayerDevice scratch;
  VkResult result = VK_SUCCESS;
  // The property has to be set before this thread starts, since its first call is the one that
  // reads it. join() comes before `result` and `scratch` are read, so they need no lock.
  std::thread poller([&] { result = createDevice(&scratch, nullptr); });
  poller.join();
  if (result != VK_SUCCESS) {
    die("cannot create a scratch device");
  }
  // This makes the layer log a statistics line, which a StderrCapture open around setMode() will
  // also see.
  destroyDevice(scratch);
}

}  // namespace kestrelyn::guest::testing
