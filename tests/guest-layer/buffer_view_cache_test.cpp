// The buffer-view cache, driven through the layer's functions over the fake next layer.
#include "layer_test_support.h"

#include <algorithm>
#include <string>
#include <thread>

namespace kestrelyn::guest::testing {
namespace {

// Adds helpers that search the fake next layer's journal. They work on handles as integers, the
// form in which events record them.
class BufferViewCacheTest : public LayerTest {
 protected:
  static uint64_t bits(VkBufferView view) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(view)); }

  // Journal entries of one kind, in order.
  static std::vector<uint64_t> handlesOf(fake::EventKind kind) {
    // Keeps the journal's order, so a test can compare a whole sequence of destroys and not just
    // which views are gone.
    std::vector<uint64_t> handles;
    for (const fake::Event& event : fake::events()) {
      if (event.kind == kind) {
        handles.push_back(event.handle);
      }
    }
    return handles;
  }

  // Position of the first journal entry of `kind` for `handle`; -1 when absent.
  static int positionOf(fake::EventKind kind, uint64_t handle) {
    // Takes one copy of the journal, so that the size and the entries checked belong to the same
    // list.
    const std::vector<fake::Event> events = fake::events();
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].kind == kind && events[i].handle == handle) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }
};

TEST_F(BufferViewCacheTest, IdenticalRequestsShareOneViewAndAThirdDestroyIsCaughtAsDuplicate) {
  const LayerDevice device = harness().device();
  // The first create is a miss and goes below, the second a hit. Two destroys bring the references
  // back to zero, and the third has no reference left to release.
  const VkBufferViewCreateInfo info = viewInfo(device.newBuffer(), 64, 128);
  const CacheStats before = harness().stats();

  const VkBufferView first = device.create(info);
  const VkBufferView second = device.create(info);
  ASSERT_NE(first, VK_NULL_HANDLE);
  EXPECT_EQ(first, second);
  EXPECT_EQ(fake::counters().createView, 1u);

  device.destroy(first);
  device.destroy(second);
  EXPECT_TRUE(fake::isViewAlive(first)) << "released views stay cached";
  // Starts after the two matching destroys, so the message can come just from the third.
  StderrCapture capture;
  device.destroy(first);
  const std::string log = capture.finish();
  EXPECT_NE(log.find("E/KestrelynVkView: duplicate destroy detected\n"), std::string::npos) << log;
  EXPECT_EQ(fake::counters().destroyView, 0u) << "nothing may reach the layer below";

  const Delta delta = since(before);
  EXPECT_EQ(delta.requests, 2u);
  EXPECT_EQ(delta.hits, 1u);
  EXPECT_EQ(delta.misses, 1u);
  // An idle view still counts as cached.
  EXPECT_EQ(delta.cached, 1);
}

TEST_F(BufferViewCacheTest, AnIdleViewIsServedAgainWithoutCallingBelow) {
  const LayerDevice device = harness().device();
  const VkBufferViewCreateInfo info = viewInfo(device.newBuffer());
  const VkBufferView view = device.create(info);
  device.destroy(view);
  // Taken after the first create and destroy, so equal counters later mean that the second create
  // made no call below.
  const fake::Counters below = fake::counters();
  const CacheStats before = harness().stats();

  EXPECT_EQ(device.create(info), view);
  const fake::Counters after = fake::counters();
  EXPECT_EQ(after.createView, below.createView);
  EXPECT_EQ(after.destroyView, below.destroyView);
  EXPECT_EQ(since(before).hits, 1u);
  device.destroy(view);
}

// One way in which a request can differ from the base. `change` edits a copy of the base,
// `otherBuffer` is there for the buffer case, and `otherDevice` sends an unchanged request to a
// second device.
struct FieldCase {
  const char* field;
  void (*change)(VkBufferViewCreateInfo&, VkBuffer otherBuffer);
  bool otherDevice;
};

// Combines the fixture's helpers with a FieldCase parameter.
class FieldMissTest : public BufferViewCacheTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(FieldMissTest, ADifferenceInOneFieldIsAMiss) {
  const LayerDevice device = harness().device();
  const LayerDevice otherDevice = harness().device();
  // The base values must differ from those the cases set, such as a range of 256 or an offset of
  // 0; an equal value would turn the expected miss into a hit.
  const VkBufferViewCreateInfo base = viewInfo(device.newBuffer(), 256, 512, VK_FORMAT_R32_SFLOAT, 0);
  VkBufferViewCreateInfo changed = base;
  GetParam().change(changed, device.newBuffer());
  // In the device case both requests are identical, so the device has to be part of what the cache
  // compares.
  const LayerDevice& target = GetParam().otherDevice ? otherDevice : device;
  const CacheStats before = harness().stats();

  const VkBufferView original = device.create(base);
  const VkBufferView variant = target.create(changed);
  ASSERT_NE(original, VK_NULL_HANDLE);
  ASSERT_NE(variant, VK_NULL_HANDLE);
  EXPECT_NE(original, variant) << GetParam().field;
  EXPECT_EQ(fake::counters().createView, 2u);
  const Delta delta = since(before);
  EXPECT_EQ(delta.misses, 2u);
  EXPECT_EQ(delta.hits, 0u);
  // Both are cached: asking again for either is a hit.
  EXPECT_EQ(device.create(base), original);
  // Without these repeats the test would also pass if nothing were cached at all.
  EXPECT_EQ(target.create(changed), variant);
  EXPECT_EQ(fake::counters().createView, 2u);
}

// The field's name doubles as the test's name, so it must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    EveryField, FieldMissTest,
    ::testing::Values(
        FieldCase{"range", [](VkBufferViewCreateInfo& i, VkBuffer) { i.range = 256; }, false},
        FieldCase{"offset", [](VkBufferViewCreateInfo& i, VkBuffer) { i.offset = 0; }, false},
        FieldCase{"format", [](VkBufferViewCreateInfo& i, VkBuffer) { i.format = VK_FORMAT_R32_UINT; }, false},
        FieldCase{"flags", [](VkBufferViewCreateInfo& i, VkBuffer) { i.flags = 1; }, false},
        FieldCase{"buffer", [](VkBufferViewCreateInfo& i, VkBuffer other) { i.buffer = other; }, false},
        FieldCase{"device", [](VkBufferViewCreateInfo&, VkBuffer) {}, true}),
    [](const ::testing::TestParamInfo<FieldCase>& info) { return std::string(info.param.field); });

TEST_F(BufferViewCacheTest, RequestsWithAnExtensionChainOrAnAllocatorPassThroughUntouched) {
  const LayerDevice device = harness().device();
  const VkBuffer buffer = device.newBuffer();
  const CacheStats before = harness().stats();

  VkBaseInStructure extension{};  // any extension structure: the layer must not read it
  extension.sType = static_cast<VkStructureType>(1000470003);
  // `chained` differs from a cacheable request by its pNext, and `plain` is kept out of the cache
  // by the allocator passed along with it.
  VkBufferViewCreateInfo chained = viewInfo(buffer);
  chained.pNext = &extension;
  VkAllocationCallbacks allocator{};
  const VkBufferViewCreateInfo plain = viewInfo(buffer);

  std::vector<VkBufferView> views;
  // The second round repeats the same requests. Had either been cached in the first, it would come
  // back with the same handle, and fewer than 2 * 2 = 4 creates would reach below.
  for (int round = 0; round < 2; ++round) {
    VkBufferView view = VK_NULL_HANDLE;
    ASSERT_EQ(device.createView(device.handle, &chained, nullptr, &view), VK_SUCCESS);
    fake::LastViewCreate seen = fake::lastViewCreate();
    // Compares addresses, not contents: the caller's own structure, chain and output pointer have
    // to arrive, not copies.
    EXPECT_EQ(seen.info, &chained);
    EXPECT_EQ(seen.next, &extension);
    EXPECT_EQ(seen.allocator, nullptr);
    EXPECT_EQ(seen.output, &view);
    views.push_back(view);

    ASSERT_EQ(device.createView(device.handle, &plain, &allocator, &view), VK_SUCCESS);
    seen = fake::lastViewCreate();
    EXPECT_EQ(seen.info, &plain);
    EXPECT_EQ(seen.allocator, &allocator);
    views.push_back(view);
  }
  EXPECT_EQ(fake::counters().createView, 4u);
  // std::unique only finds neighbouring duplicates, so equal handles have to be brought together
  // first.
  std::sort(views.begin(), views.end());
  EXPECT_EQ(std::unique(views.begin(), views.end()), views.end()) << "an uncached request shared a view";

  // Their destruction goes straight below, allocator included.
  device.destroyView(device.handle, views[0], &allocator);
  EXPECT_EQ(fake::lastViewDestroy().view, views[0]);
  EXPECT_EQ(fake::lastViewDestroy().allocator, &allocator);
  // The remaining views are released without an allocator, and those calls have to reach below as
  // well.
  for (std::size_t i = 1; i < views.size(); ++i) {
    device.destroy(views[i]);
  }
  EXPECT_EQ(fake::counters().destroyView, 4u);
  // Requests that bypass the cache stay out of its statistics.
  EXPECT_EQ(since(before).requests, 0u);
}

TEST_F(BufferViewCacheTest, AFullSetDegradesToAnUncachedViewAndLaterEvictsAReleasedWay) {
  const LayerDevice device = harness().device();
  // All six requests fall into the same set, which has room for four. With requests spread over
  // several sets, the fifth would simply be cached.
  const std::vector<VkBufferViewCreateInfo> requests = requestsInOneSet(device.handle, device.newBuffer(), 6);
  const CacheStats before = harness().stats();

  std::vector<VkBufferView> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(device.create(requests[i]));
  }
  // All four ways are still referenced, so none may be evicted. The caller gets a working view
  // that the cache does not keep: five misses, but four cached.
  const VkBufferView uncached = device.create(requests[4]);
  ASSERT_NE(uncached, VK_NULL_HANDLE);
  EXPECT_EQ(std::count(held.begin(), held.end(), uncached), 0);
  Delta delta = since(before);
  EXPECT_EQ(delta.misses, 5u);
  EXPECT_EQ(delta.evictions, 0u);
  EXPECT_EQ(delta.cached, 4);

  // The uncached view is not found later: a second identical request creates another,
  // and its destruction is forwarded.
  const VkBufferView again = device.create(requests[4]);
  // `uncached` is still alive here, so its handle cannot have been given out again.
  EXPECT_NE(again, uncached);
  device.destroy(uncached);
  device.destroy(again);
  EXPECT_FALSE(fake::isViewAlive(uncached));
  EXPECT_FALSE(fake::isViewAlive(again));

  // Once a way is idle, the next new request evicts it.
  device.destroy(held[1]);
  EXPECT_TRUE(fake::isViewAlive(held[1]));
  // held[1] is the one way without a reference, so it is the one candidate for eviction.
  const VkBufferView replacement = device.create(requests[5]);
  EXPECT_FALSE(fake::isViewAlive(held[1])) << "the idle way was not evicted";
  delta = since(before);
  EXPECT_EQ(delta.evictions, 1u);
  // One entry left and one came in, so the number of cached views is unchanged.
  EXPECT_EQ(delta.cached, 4);
  EXPECT_EQ(device.create(requests[5]), replacement) << "the replacement was not cached";

  // `replacement` is listed twice because the check above requested it a second time and so took
  // another reference.
  for (const VkBufferView view : {held[0], held[2], held[3], replacement, replacement}) {
    device.destroy(view);
  }
}

TEST_F(BufferViewCacheTest, EvictionTakesTheLeastRecentlyUsedIdleWay) {
  const LayerDevice device = harness().device();
  const std::vector<VkBufferViewCreateInfo> requests = requestsInOneSet(device.handle, device.newBuffer(), 6);
  std::vector<VkBufferView> views;
  for (int i = 0; i < 4; ++i) {
    views.push_back(device.create(requests[i]));
  }
  // Release order 2, 0, 3, 1; then use 2 again, leaving 0 as the least recently used.
  for (const int i : {2, 0, 3, 1}) {
    device.destroy(views[i]);
  }
  // Using entry 2 again moves it to the recent end. From oldest to newest the ways are now 0, 3,
  // 1, 2.
  device.destroy(device.create(requests[2]));

  // Takes the place of entry 0 and stays referenced, so the next request cannot evict it in turn.
  const VkBufferView fifth = device.create(requests[4]);
  EXPECT_EQ(handlesOf(fake::EventKind::destroyView), std::vector<uint64_t>{bits(views[0])});
  // This eviction shows that releases count as use. Judged by creation order alone, entry 1 would
  // be older than 3; the releases went 2, 0, 3, 1, so 3 goes first.
  const VkBufferView sixth = device.create(requests[5]);
  EXPECT_EQ(handlesOf(fake::EventKind::destroyView), (std::vector<uint64_t>{bits(views[0]), bits(views[3])}));
  device.destroy(fifth);
  device.destroy(sixth);
}

TEST_F(BufferViewCacheTest, DestroyingABufferDestroysItsIdleViewsBeforeTheBuffer) {
  const LayerDevice device = harness().device();
  const VkBuffer buffer = device.newBuffer();
  const VkBuffer other = device.newBuffer();
  const VkBufferView a = device.create(viewInfo(buffer, 0));
  // A different offset makes a second entry for the same buffer, so the cleanup has to find more
  // than one.
  const VkBufferView b = device.create(viewInfo(buffer, 256));
  const VkBufferView kept = device.create(viewInfo(other, 0));
  // All three views become idle. `kept` belongs to the other buffer and has to survive.
  for (const VkBufferView view : {a, b, kept}) {
    device.destroy(view);
  }
  const CacheStats before = harness().stats();

  device.destroyBuffer(device.handle, buffer, nullptr);
  const int bufferAt = positionOf(fake::EventKind::destroyBuffer, static_cast<uint64_t>(
                                                                      reinterpret_cast<uintptr_t>(buffer)));
  ASSERT_GE(bufferAt, 0) << "the buffer destroy was not forwarded";
  // Together with the positions below this fixes the order: idle views go first, and then the
  // buffer they were made from.
  EXPECT_EQ(fake::events()[static_cast<std::size_t>(bufferAt)].detail, 0u) << "views outlived their buffer";
  // Presence is checked before the order, because positionOf() gives -1 for a missing entry and -1
  // would pass the less-than test.
  EXPECT_GE(positionOf(fake::EventKind::destroyView, bits(a)), 0);
  EXPECT_LT(positionOf(fake::EventKind::destroyView, bits(a)), bufferAt);
  EXPECT_LT(positionOf(fake::EventKind::destroyView, bits(b)), bufferAt);
  EXPECT_TRUE(fake::isViewAlive(kept));
  // The entries of `a` and `b` are gone, and the one for `kept` remains.
  EXPECT_EQ(since(before).cached, -2);
}

TEST_F(BufferViewCacheTest, AReferencedViewOutlivesItsBufferUntilItsLastRelease) {
  const LayerDevice device = harness().device();
  const VkBuffer buffer = device.newBuffer();
  const VkBufferViewCreateInfo info = viewInfo(buffer);
  const VkBufferView view = device.create(info);
  // The view now has two references, so it takes two destroys to release it.
  ASSERT_EQ(device.create(info), view);

  device.destroyBuffer(device.handle, buffer, nullptr);
  // The buffer's destruction is passed on at once and does not wait for the view's holders.
  EXPECT_EQ(fake::counters().destroyBuffer, 1u);
  EXPECT_TRUE(fake::isViewAlive(view));
  // A new buffer that happens to get the old handle must not be served the old view.
  const VkBufferView fresh = device.create(info);
  // The request is the same down to the buffer handle, so the old entry must have stopped matching
  // when the buffer was destroyed.
  EXPECT_NE(fresh, view);

  // One of two references goes, and the view has to stay. The next release is the last one, and
  // here it destroys the view: with its buffer gone, it is not kept idle like other entries.
  device.destroy(view);
  EXPECT_TRUE(fake::isViewAlive(view));
  device.destroy(view);
  EXPECT_FALSE(fake::isViewAlive(view)) << "the last release must destroy it";
  // Both views were made from equal requests, so a release has to go by the view's handle;
  // matching by request could hit the wrong one.
  EXPECT_TRUE(fake::isViewAlive(fresh));
  device.destroy(fresh);
}

TEST_F(BufferViewCacheTest, AFailedCreateBelowIsReturnedAndNothingIsCached) {
  const LayerDevice device = harness().device();
  const VkBufferViewCreateInfo info = viewInfo(device.newBuffer());
  const CacheStats before = harness().stats();
  // Makes the next create in the fake layer fail, once; the create after it succeeds.
  fake::failNext(fake::Call::createView, VK_ERROR_OUT_OF_DEVICE_MEMORY);
  VkBufferView view = VK_NULL_HANDLE;
  EXPECT_EQ(device.createView(device.handle, &info, nullptr, &view), VK_ERROR_OUT_OF_DEVICE_MEMORY);
  // Repeating the request must go below again, as a failure leaves no entry behind.
  const VkBufferView next = device.create(info);
  EXPECT_NE(next, VK_NULL_HANDLE);
  EXPECT_EQ(fake::counters().createView, 2u);
  const Delta delta = since(before);
  // The failed request counts as a miss too, so misses exceed cached entries by one.
  EXPECT_EQ(delta.misses, 2u);
  EXPECT_EQ(delta.cached, 1);
  device.destroy(next);
}

TEST_F(BufferViewCacheTest, NullCreateInfoOrOutputPointerIsForwardedAsIs) {
  const LayerDevice device = harness().device();
  const CacheStats before = harness().stats();
  VkBufferView view = VK_NULL_HANDLE;
  // The layer must not read the missing structure. It hands the call on, and the result from below
  // goes back to the caller.
  EXPECT_EQ(device.createView(device.handle, nullptr, nullptr, &view), VK_ERROR_INITIALIZATION_FAILED);
  EXPECT_EQ(fake::lastViewCreate().info, nullptr);
  EXPECT_EQ(fake::lastViewCreate().output, &view);
  const VkBufferViewCreateInfo info = viewInfo(device.newBuffer());
  // Without an output pointer there is nowhere to put a cached handle, so this request is
  // forwarded even though its create info is complete.
  EXPECT_EQ(device.createView(device.handle, &info, nullptr, nullptr), VK_ERROR_INITIALIZATION_FAILED);
  EXPECT_EQ(fake::lastViewCreate().info, &info);
  EXPECT_EQ(fake::lastViewCreate().output, nullptr);
  device.destroy(VK_NULL_HANDLE);
  // Destroying a null handle is legal in Vulkan, and the call still has to arrive below.
  EXPECT_TRUE(fake::lastViewDestroy().seen);
  EXPECT_EQ(since(before).requests, 0u);
}

TEST_F(BufferViewCacheTest, DestroyingACachedViewWithAnAllocatorKeepsItForItsOtherHolders) {
  const LayerDevice device = harness().device();
  const VkBufferViewCreateInfo info = viewInfo(device.newBuffer());
  const VkBufferView view = device.create(info);
  // Takes a second reference, which stands for another holder of the same view.
  ASSERT_EQ(device.create(info), view);
  VkAllocationCallbacks allocator{};
  // An allocator sends a destroy straight below just for views the cache does not hold. Forwarding
  // this one would leave the other holder with a dead handle.
  device.destroyView(device.handle, view, &allocator);
  EXPECT_TRUE(fake::isViewAlive(view));
  EXPECT_EQ(device.create(info), view);
  device.destroy(view);
  device.destroy(view);
  // The last releases leave the view idle in the cache, so nothing was destroyed below during the
  // whole test.
  EXPECT_EQ(fake::counters().destroyView, 0u);
}

TEST_F(BufferViewCacheTest, StatisticsAreLoggedEvery4096CachingRequests) {
  const LayerDevice device = harness().device();
  const VkBufferViewCreateInfo info = viewInfo(device.newBuffer());
  const CacheStats before = harness().stats();
  // The request counter may already have a value, so the distance to the next multiple is
  // computed: at 5000 requests, 5000 % 4096 = 904 and 3192 more are needed to reach 8192. Exactly
  // on a multiple the result is 4096, not 0.
  const uint64_t toBoundary = 4096 - before.requests % 4096;

  StderrCapture capture;
  std::vector<VkBufferView> views;
  // Goes ten requests past the boundary to show that the line is written once and not on each
  // request after it.
  for (uint64_t i = 0; i < toBoundary + 10; ++i) {
    views.push_back(device.create(info));
  }
  const std::vector<CacheStats> lines = parseStatsLines(capture.finish());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].requests, before.requests + toBoundary);
  EXPECT_EQ(lines[0].requests % 4096, 0u);
  // The first request for the new buffer is the single miss; the others up to the boundary are
  // hits.
  EXPECT_EQ(lines[0].hits, before.hits + toBoundary - 1);
  EXPECT_EQ(lines[0].enabled, 1);
  // Each create took a reference to the same view, so each needs its own destroy.
  for (const VkBufferView view : views) {
    device.destroy(view);
  }
}

// --- The mode property ---------------------------------------------------------------

struct ModeCase {
  const char* name;
  const char* value;  // nullptr: unset
  bool caching;
};

// The longest value a property can hold (91 characters), and one the property area would cut.
const std::string kLongestValue(91, '0');
// Both strings are globals because the cases below keep bare pointers into them, which have to
// stay valid until the tests run.
const std::string kOverlongValue(4096, '0');

// Runs the same pair of identical requests under each value of the mode property.
class ModePropertyTest : public BufferViewCacheTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModePropertyTest, OnlyAnExactZeroTurnsCachingOff) {
  const LayerDevice device = harness().device();
  const VkBufferViewCreateInfo info = viewInfo(device.newBuffer());
  harness().setMode(GetParam().value);
  // Taken after the mode is set, so the difference covers just the two requests below.
  const CacheStats before = harness().stats();

  const VkBufferView first = device.create(info);
  const VkBufferView second = device.create(info);
  const Delta delta = since(before);
  // With caching on, the pair shares one view and counts as two requests. With caching off, each
  // request makes its own view below and the counter does not move.
  if (GetParam().caching) {
    EXPECT_EQ(first, second);
    EXPECT_EQ(delta.requests, 2u);
    EXPECT_EQ(fake::counters().createView, 1u);
  } else {
    EXPECT_NE(first, second);
    EXPECT_EQ(delta.requests, 0u);
    EXPECT_EQ(fake::counters().createView, 2u);
  }
  EXPECT_EQ(harness().stats().enabled, GetParam().caching ? 1 : 0);
  // When caching, both names hold the same handle, and the two destroys release its two
  // references.
  device.destroy(first);
  device.destroy(second);
}

// The near misses matter most: "00", "10" and a zero followed by a newline all leave caching on,
// so neither a prefix match nor a conversion to a number would do.
INSTANTIATE_TEST_SUITE_P(
    Values, ModePropertyTest,
    ::testing::Values(ModeCase{"zero", "0", false}, ModeCase{"one", "1", true}, ModeCase{"empty", "", true},
                      ModeCase{"unset", nullptr, true}, ModeCase{"ten", "10", true}, ModeCase{"doubleZero", "00", true},
                      ModeCase{"zeroAndNewline", "0\n", true}, ModeCase{"letter", "x", true},
                      ModeCase{"longest", kLongestValue.c_str(), true},
                      ModeCase{"overlong", kOverlongValue.c_str(), true}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST_F(BufferViewCacheTest, ModeChangesTakeEffectAtTheNextPollAndAreLogged) {
  const LayerDevice device = harness().device();
  const VkBufferViewCreateInfo info = viewInfo(device.newBuffer());
  const VkBufferView cached = device.create(info);
  // Leaves two references on the view, to be released while caching is off.
  ASSERT_EQ(device.create(info), cached);

  StderrCapture off;
  harness().setMode("0");
  // Setting the mode through the harness takes effect before the call returns, so the message is
  // already in the capture.
  EXPECT_EQ(countMessages(off.finish(), "mode_changed enabled=0"), 1);
  // Entries cached before stay findable: their releases never reach below.
  const VkBufferView uncached = device.create(info);
  EXPECT_NE(uncached, cached);
  // Switching off stops new lookups but does not drop existing entries, so releases still have to
  // be matched against them.
  device.destroy(cached);
  device.destroy(cached);
  EXPECT_TRUE(fake::isViewAlive(cached));
  // This view was made while caching was off and has no entry, so its destroy goes below.
  device.destroy(uncached);
  EXPECT_FALSE(fake::isViewAlive(uncached));

  StderrCapture on;
  harness().setMode("1");
  EXPECT_EQ(countMessages(on.finish(), "mode_changed enabled=1"), 1);
  // The entry survived the time without caching and is served again.
  EXPECT_EQ(device.create(info), cached);
  StderrCapture unchanged;
  // Writing the value already in force counts as no change and must not be logged again.
  harness().setMode("1");
  EXPECT_EQ(countMessages(unchanged.finish(), "mode_changed enabled=1"), 0);
  device.destroy(cached);
}

TEST_F(BufferViewCacheTest, TheModeIsPolledOnAThreadsFirstCallAndEvery64th) {
  const LayerDevice device = harness().device();
  const VkBufferViewCreateInfo info = viewInfo(device.newBuffer());
  // This thread's tick is unknown, so count from a fresh thread: call 1 polls, calls 2..64
  // do not, call 65 does.
  std::thread worker([&] {
    // The first call polls while caching is still on, so the view is cached.
    std::vector<VkBufferView> views{device.create(info)};
    // Written directly and not through harness().setMode(), whose change takes effect at once;
    // here the worker's own calls have to find it.
    setSystemProperty(kModeProperty, "0");
    // These 63 calls still hit the cache although the property already says "0".
    for (int call = 2; call <= 64; ++call) {
      views.push_back(device.create(info));
    }
    EXPECT_EQ(views.back(), views.front()) << "polled before the 65th call";
    // Sixty-four calls after the first poll, the next one reads the property and bypasses the
    // cache.
    views.push_back(device.create(info));
    EXPECT_NE(views.back(), views.front()) << "the 65th call did not poll";
    for (const VkBufferView view : views) {
      device.destroy(view);
    }
  });
  // The worker uses this function's locals by reference, so it has to finish before they go out of
  // scope.
  worker.join();
}

// --- Private data ----------------------------------------------------------------------

struct PrivateDataCase {
  const char* name;
  int vulkan13;      // -1: absent, else its privateData value
  int privateData;   // -1: absent, else its privateData value; follows vulkan13 in the chain
  // Whether the device is expected to turn caching off.
  bool disables;
};

// Runs one test body over different feature chains passed at device creation.
class PrivateDataTest : public BufferViewCacheTest, public ::testing::WithParamInterface<PrivateDataCase> {};

TEST_P(PrivateDataTest, ADeviceWithPrivateDataTurnsCachingOffForEveryDevice) {
  const PrivateDataCase c = GetParam();
  // An ordinary device, created first. The requests below go through it, to show that another
  // device's features affect it.
  const LayerDevice plain = harness().device();
  const VkBufferViewCreateInfo info = viewInfo(plain.newBuffer());

  VkPhysicalDevicePrivateDataFeatures privateData{};
  privateData.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRIVATE_DATA_FEATURES;
  privateData.privateData = c.privateData == 1 ? VK_TRUE : VK_FALSE;
  VkPhysicalDeviceVulkan13Features vulkan13{};
  vulkan13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
  vulkan13.privateData = c.vulkan13 == 1 ? VK_TRUE : VK_FALSE;
  // The chain is built from its end: the private data structure first, then the Vulkan 1.3 one in
  // front of it, pointing to it. With neither present the chain is null.
  const void* chain = c.privateData >= 0 ? static_cast<const void*>(&privateData) : nullptr;
  if (c.vulkan13 >= 0) {
    vulkan13.pNext = const_cast<void*>(chain);
    chain = &vulkan13;
  }
  StderrCapture capture;
  LayerDevice special = harness().device(chain);
  // enabled=1 is expected in both outcomes: it reports the mode property, and private data is
  // shown separately.
  const std::string expected = std::string("layer_device_created enabled=1 private_data=") + (c.disables ? "1" : "0");
  EXPECT_EQ(countMessages(capture.finish(), expected), 1);

  const VkBufferView first = plain.create(info);
  const VkBufferView second = plain.create(info);
  // Two identical requests share a view exactly when caching is on, so comparing the handles tells
  // which state the layer is in.
  EXPECT_EQ(first == second, !c.disables);

  // The effect lasts as long as the device does: with it gone, identical requests have to share a
  // view again.
  harness().destroyDevice(special);
  const VkBufferView third = plain.create(info);
  const VkBufferView fourth = plain.create(info);
  EXPECT_EQ(third, fourth) << "caching must return once the device is gone";
  // Each create is matched by one destroy, whether the handles are the same view or different
  // ones.
  for (const VkBufferView view : {first, second, third, fourth}) {
    plain.destroy(view);
  }
}

// When both structures are present, the later one in the chain decides: on then off leaves caching
// enabled, off then on disables it.
INSTANTIATE_TEST_SUITE_P(
    Chains, PrivateDataTest,
    ::testing::Values(PrivateDataCase{"vulkan13On", 1, -1, true}, PrivateDataCase{"vulkan13Off", 0, -1, false},
                      PrivateDataCase{"featureOn", -1, 1, true}, PrivateDataCase{"lastSaysOff", 1, 0, false},
                      PrivateDataCase{"lastSaysOn", 0, 1, true}, PrivateDataCase{"none", -1, -1, false}),
    [](const ::testing::TestParamInfo<PrivateDataCase>& info) { return std::string(info.param.name); });

// --- Device destruction ------------------------------------------------------------------

TEST_F(BufferViewCacheTest, DestroyingADeviceRemovesOnlyItsOwnViewsAndLogsTheStatistics) {
  LayerDevice doomed = harness().device();
  const LayerDevice survivor = harness().device();
  const VkBufferViewCreateInfo doomedInfo = viewInfo(doomed.newBuffer());
  const VkBufferViewCreateInfo survivorInfo = viewInfo(survivor.newBuffer());
  // Leaves the doomed device with one idle view and, below, one that is still referenced. Both
  // must be gone before the device is destroyed.
  const VkBufferView doomedIdle = doomed.create(doomedInfo);
  doomed.destroy(doomedIdle);
  // Another offset on the same buffer, so this is a separate entry and not a hit on the idle one.
  const VkBufferView doomedHeld = doomed.create(viewInfo(doomedInfo.buffer, 512));
  const VkBufferView survivorView = survivor.create(survivorInfo);
  // The survivor's view is idle as well, so it would be lost if the cleanup took idle entries of
  // other devices.
  survivor.destroy(survivorView);

  StderrCapture capture;
  harness().destroyDevice(doomed);
  const std::vector<CacheStats> lines = parseStatsLines(capture.finish());
  // Destroying one device writes one line of statistics, however many views it had.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_FALSE(fake::isViewAlive(doomedIdle));
  // Still referenced, yet destroyed: no view may outlive its device, so references do not hold it
  // back here.
  EXPECT_FALSE(fake::isViewAlive(doomedHeld));
  const int deviceAt = positionOf(fake::EventKind::destroyDevice,
                                  static_cast<uint64_t>(reinterpret_cast<uintptr_t>(doomed.handle)));
  ASSERT_GE(deviceAt, 0);
  EXPECT_EQ(fake::events()[static_cast<std::size_t>(deviceAt)].detail, 0u) << "views outlived their device";

  // An unchanged create count below proves that the survivor's view came from the cache and was
  // not made anew.
  const uint64_t creates = fake::counters().createView;
  EXPECT_EQ(survivor.create(survivorInfo), survivorView) << "another device's entry was dropped";
  EXPECT_EQ(fake::counters().createView, creates);
  survivor.destroy(survivorView);
}

}  // namespace
}  // namespace kestrelyn::guest::testing
