// The runtime over the scripted stand-in: device choice and every failure
// message, the build and launch steps with what they release, the program
// cache; and the process-wide entry point with its lock.

#include "worldgen_core/opencl/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "fake_opencl.hpp"
#include "worldgen_core/compute_status.hpp"

namespace strandel::opencl::runtime_test {
namespace {

using testing::FakeDevice;
using testing::FakeOpenCl;
using testing::FakePlatform;

// The runtime and the test share one fake: changing its fields after creation alters what later
// calls return, and its events, calls and builds record what the runtime did.
class RuntimeTest : public ::testing::Test {
 protected:
  // Creation reads this variable, so a value from the developer's shell could filter out the fake
  // devices. Clearing it again afterwards keeps one test's filter from reaching the next.
  void SetUp() override { ::unsetenv("QRN_OPENCL_DEVICE"); }
  void TearDown() override { ::unsetenv("QRN_OPENCL_DEVICE"); }

  std::expected<Runtime, std::string> create() { return Runtime::create(testing::fake_setup(fake)); }
  // For tests where creation is only a precondition: a failure becomes an exception carrying the
  // error text, which GoogleTest reports as a failure of that test.
  Runtime created() {
    auto runtime = create();
    if (!runtime) throw std::runtime_error(runtime.error());
    return std::move(*runtime);
  }
  FakeOpenCl fake;
};

// Without a second argument the device keeps the fake's default extensions, which qualify. Pass a
// list without cl_khr_fp64 to get a device that is turned down.
FakeDevice gpu(std::string name, std::string extensions = FakeDevice{}.extensions) {
  FakeDevice device;
  device.name = std::move(name);
  device.extensions = std::move(extensions);
  return device;
}

FakePlatform platform_with(std::vector<FakeDevice> devices) {
  FakePlatform platform;
  platform.devices = std::move(devices);
  return platform;
}

// The body only has to make the source text distinct, since the fake does not compile it. Tests
// therefore pass "a" or a digit and still get a successful build.
ProgramSource program(std::string body, std::uint32_t outputs = 2) {
  return ProgramSource{"kernel void sample_batch() { " + std::move(body) + " }\n", {1, 2, 3}, outputs};
}

// Returns 3 * n doubles, the flat x, y, z layout that evaluate takes.
std::vector<double> points(std::size_t n) {
  std::vector<double> out;
  for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), {1.0, 2.0, 3.0});
  return out;
}

TEST_F(RuntimeTest, LoaderFailuresKeepTheLoadersText) {
  auto absent = Runtime::create({[] { return load_api("libOpenCL-absent.so.1"); }, CL_DEVICE_TYPE_GPU});
  ASSERT_FALSE(absent.has_value());
  EXPECT_TRUE(absent.error().starts_with("OpenCL loader unavailable: libOpenCL-absent.so.1: cannot open shared object"))
      << absent.error();
  // A library without the entry points: the loader's text for the first one, unchanged.
  auto not_opencl = Runtime::create({[] { return load_api("libz.so.1"); }, CL_DEVICE_TYPE_GPU});
  ASSERT_FALSE(not_opencl.has_value());
  // This library does load, so the failure moves on to the symbol lookup. Only the end is compared
  // because the loader puts the library's path in front.
  EXPECT_TRUE(not_opencl.error().ends_with("undefined symbol: clGetPlatformIDs")) << not_opencl.error();
}

TEST_F(RuntimeTest, CreationFailures) {
  struct Case {
    const char* what;
    // A plain function pointer, so the scripts must be lambdas without captures and reach the fake
    // through their parameter.
    void (*script)(FakeOpenCl&);
    const char* message;
  };
  // The cases follow the order of creation. Errors in listing platforms or devices, or in reading
  // device info, end it with their own message. An unfit device, a failed context or a failed
  // queue only adds a note to the "No matching" message. The extension cl_khr_fp64x must not pass
  // for cl_khr_fp64, so names are matched whole, and a name size of 1048577, one over 2^20, is
  // refused.
  const Case cases[] = {
      {"platform count", [](FakeOpenCl& f) { f.platform_count_status = -1001; }, "platform count: OpenCL error -1001"},
      {"no platform", [](FakeOpenCl& f) { f.platforms.clear(); }, "No usable OpenCL platforms"},
      {"too many platforms", [](FakeOpenCl& f) { f.reported_platform_count = 65; }, "No usable OpenCL platforms"},
      {"platform ids", [](FakeOpenCl& f) { f.platform_ids_status = -5; }, "platforms: OpenCL error -5"},
      {"device ids", [](FakeOpenCl& f) { f.platforms[0].device_ids_status = -6; }, "devices: OpenCL error -6"},
      {"info size", [](FakeOpenCl& f) { f.platforms[0].devices[0].info_size_status = -30; },
       "device info size: OpenCL error -30"},
      {"huge info", [](FakeOpenCl& f) { f.platforms[0].devices[0].reported_name_size = 1048577; },
       "Invalid device info size"},
      {"info", [](FakeOpenCl& f) { f.platforms[0].devices[0].info_status = -30; }, "device info: OpenCL error -30"},
      {"no fp64", [](FakeOpenCl& f) { f.platforms[0].devices[0].extensions = "cl_khr_fp16 cl_khr_fp64x"; },
       "No matching FP64 OpenCL GPU. Fake GPU: required FP64 support missing"},
      {"no rounding", [](FakeOpenCl& f) { f.platforms[0].devices[0].fp_config = CL_FP_DENORM | CL_FP_INF_NAN; },
       "No matching FP64 OpenCL GPU. Fake GPU: required FP64 support missing"},
      {"fp query fails", [](FakeOpenCl& f) { f.platforms[0].devices[0].fp_status = -30; },
       "No matching FP64 OpenCL GPU. Fake GPU: required FP64 support missing"},
      {"context", [](FakeOpenCl& f) { f.platforms[0].devices[0].context_status = -6; },
       "No matching FP64 OpenCL GPU. Fake GPU: context error -6"},
      {"queue", [](FakeOpenCl& f) { f.platforms[0].devices[0].queue_status = -5; },
       "No matching FP64 OpenCL GPU. Fake GPU: queue error -5"},
      {"two notes",
       [](FakeOpenCl& f) {
         // The search continues past an unfit device to the next platform, and the notes are
         // joined with "; " in the order the devices were tried.
         f.platforms[0].devices[0].extensions = "";
         f.platforms.push_back(platform_with({gpu("Second")}));
         f.platforms[1].devices[0].queue_status = -5;
       },
       "No matching FP64 OpenCL GPU. Fake GPU: required FP64 support missing; Second: queue error -5"},
      {"no gpus", [](FakeOpenCl& f) { f.platforms[0].devices.clear(); }, "No matching FP64 OpenCL GPU. "},
      {"gpu count fails", [](FakeOpenCl& f) { f.platforms[0].device_count_status = -1; },
       "No matching FP64 OpenCL GPU. "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fake for each case, so that the previous script's failure cannot decide this one.
    fake = FakeOpenCl{};
    c.script(fake);
    auto runtime = create();
    ASSERT_FALSE(runtime.has_value());
    EXPECT_EQ(runtime.error(), c.message);
  }
  // A queue failure gives its context back.
  fake = FakeOpenCl{};
  fake.platforms[0].devices[0].queue_status = -5;
  ASSERT_FALSE(create().has_value());
  // Exactly two events: the context's creation and its release. The failed queue leaves nothing to
  // release.
  ASSERT_EQ(fake.events.size(), 2u);
  EXPECT_TRUE(fake.events[0].starts_with("context "));
  EXPECT_TRUE(fake.events[1].starts_with("release context "));
}

TEST_F(RuntimeTest, ChoosesTheFirstQualifyingGpu) {
  // The empty platform is skipped and Old GPU lacks fp64, so the second device of the second
  // platform wins over the later one. Its extension names are separated by a no-break space (c2
  // a0) and end in a tab, so splitting must know more than the ASCII space. The length 11 keeps
  // the two NULs in the name, and the extension literal is split because the following c would
  // otherwise be read as part of the hex escape.
  fake.platforms = {
      platform_with({}),
      platform_with({gpu("Old GPU", "cl_khr_fp16"),
                     gpu(std::string("Good\xff GPU\0\0", 11), "cl_khr_icd\xc2\xa0" "cl_khr_fp64\t"),
                     gpu("Later GPU")}),
  };
  Runtime runtime = created();
  EXPECT_EQ(runtime.device_name(), "Good\xef\xbf\xbd GPU");  // invalid UTF-8 replaced, trailing NULs dropped
  // Only GPUs are asked for.
  for (cl_device_type type : fake.device_types_asked) EXPECT_EQ(type, CL_DEVICE_TYPE_GPU);
}

TEST_F(RuntimeTest, DeviceFilterMatchesNamesInAnyCase) {
  fake.platforms[0].devices = {gpu("Intel UHD 770"), gpu("NVIDIA GeForce RTX 4070"), gpu("AMD Radeon", "")};
  ::setenv("QRN_OPENCL_DEVICE", "RTX", 1);
  // The filter matches anywhere inside the name. Each call here creates a new runtime, which is
  // why a changed variable takes effect at once.
  EXPECT_EQ(created().device_name(), "NVIDIA GeForce RTX 4070");
  ::setenv("QRN_OPENCL_DEVICE", "geforce", 1);
  EXPECT_EQ(created().device_name(), "NVIDIA GeForce RTX 4070");
  ::setenv("QRN_OPENCL_DEVICE", "", 1);
  EXPECT_EQ(created().device_name(), "Intel UHD 770");
  // Filtered devices leave no note; those that pass the filter do.
  ::setenv("QRN_OPENCL_DEVICE", "arc", 1);
  EXPECT_EQ(create().error(), "No matching FP64 OpenCL GPU. ");
  ::setenv("QRN_OPENCL_DEVICE", "radeon", 1);
  EXPECT_EQ(create().error(), "No matching FP64 OpenCL GPU. AMD Radeon: required FP64 support missing");
  // Lower-casing covers more than ASCII, on both sides.
  fake.platforms[0].devices.push_back(gpu("\xc3\x84RGER GPU"));
  ::setenv("QRN_OPENCL_DEVICE", "\xc3\xa4rger", 1);
  // The name holds a capital A umlaut (c3 84) and the filter the small one (c3 a4), which
  // lower-casing of single ASCII bytes would not bring together.
  EXPECT_EQ(created().device_name(), "\xc3\x84RGER GPU");
  ::setenv("QRN_OPENCL_DEVICE", "\xc3\x84RGER", 1);
  EXPECT_EQ(created().device_name(), "\xc3\x84RGER GPU");
}

TEST_F(RuntimeTest, BuildAndLaunchFailures) {
  struct Case {
    const char* what;
    void (*script)(FakeOpenCl&);
    const char* message;
    // A finish is listed along with the releases, because the queue has to be drained before the
    // buffers it may still use are given back.
    std::vector<const char*> releases;  // in order, by kind
  };
  // Up to the data argument a failure undoes the whole build, and the data buffer goes before the
  // kernel and program. From the input buffer on, the program is complete and stays with the
  // runtime, so only the batch's own buffers are released. Buffer statuses apply in creation
  // order, data, input, output, so {0, 0, -5} fails the output buffer. Arguments 0, 1 and 2 are
  // input, output and data.
  const Case cases[] = {
      {"create program", [](FakeOpenCl& f) { f.create_program_status = -6; }, "create program: OpenCL error -6", {}},
      {"build", [](FakeOpenCl& f) {
         f.build_status = -11;
         f.build_log = "error: expected ';'";
       }, "OpenCL compilation -11: error: expected ';'", {"release program"}},
      {"kernel", [](FakeOpenCl& f) { f.kernel_status = -46; }, "create kernel: -46", {"release program"}},
      {"data buffer", [](FakeOpenCl& f) { f.buffer_statuses = {-4}; }, "noise data buffer: -4",
       {"release kernel", "release program"}},
      {"data argument", [](FakeOpenCl& f) { f.arg_statuses[2] = -38; }, "noise data argument: -38",
       {"release mem", "release kernel", "release program"}},
      {"input buffer", [](FakeOpenCl& f) { f.buffer_statuses = {0, -4}; }, "input buffer: OpenCL error -4", {}},
      {"output buffer", [](FakeOpenCl& f) { f.buffer_statuses = {0, 0, -5}; }, "output buffer: -5", {"release mem"}},
      {"input argument", [](FakeOpenCl& f) { f.arg_statuses[0] = -38; }, "input argument: OpenCL error -38",
       {"finish", "release mem", "release mem"}},
      {"output argument", [](FakeOpenCl& f) { f.arg_statuses[1] = -38; }, "output argument: OpenCL error -38",
       {"finish", "release mem", "release mem"}},
      {"dispatch", [](FakeOpenCl& f) { f.dispatch_status = -5; }, "dispatch: OpenCL error -5",
       {"finish", "release mem", "release mem"}},
      {"readback", [](FakeOpenCl& f) { f.readback_status = -14; }, "readback: OpenCL error -14",
       {"finish", "release mem", "release mem"}},
      {"finish", [](FakeOpenCl& f) { f.finish_status = -36; }, "finish: OpenCL error -36",
       {"finish", "release mem", "release mem"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake = FakeOpenCl{};
    // The runtime is created before the script runs, so the failure strikes evaluate and not
    // creation. Clearing the events then drops those that creation recorded.
    Runtime runtime = created();
    c.script(fake);
    fake.events.clear();
    auto values = runtime.evaluate(program("a"), points(3), 2);
    ASSERT_FALSE(values.has_value());
    EXPECT_EQ(values.error(), c.message);
    // Collected while the runtime is still alive, so the releases made by its destructor are not
    // counted.
    std::vector<std::string> releases;
    for (const auto& e : fake.events) {
      // Cuts off the space and number that end a release event: in "release mem 7" the first digit
      // is at index 12, so 11 characters remain, "release mem". "finish" has no digit, so
      // find_first_of gives npos and the whole word is kept.
      if (e == "finish" || e.starts_with("release")) releases.push_back(e.substr(0, e.find_first_of("0123456789") - (e == "finish" ? 0 : 1)));
    }
    std::vector<std::string> expected(c.releases.begin(), c.releases.end());
    EXPECT_EQ(releases, expected);
  }
}

TEST_F(RuntimeTest, BuildLogIsCutAt16384Bytes) {
  Runtime runtime = created();
  fake.build_status = -11;
  fake.build_log = std::string(20000, 'x');
  auto values = runtime.evaluate(program("a"), points(1), 2);
  ASSERT_FALSE(values.has_value());
  EXPECT_EQ(values.error(), "OpenCL compilation -11: " + std::string(16384, 'x'));
  // The single entry also shows that a failed build is not tried again with other options.
  EXPECT_EQ(fake.build_options, std::vector<std::string>{"-cl-std=CL1.2"});
}

TEST_F(RuntimeTest, OutOfBoundsBatchesTouchNoDevice) {
  Runtime runtime = created();
  // The fake counts calls, so an unchanged number at the end proves that the checks come before
  // any OpenCL call.
  const int calls = fake.calls;
  // Refused in turn: too many points, nine outputs, zero outputs, and a program made for three
  // outputs when the caller asks for two.
  EXPECT_EQ(runtime.evaluate(program("a"), points(4097), 2).error(), "OpenCL batch exceeds bounds");
  EXPECT_EQ(runtime.evaluate(program("a", 9), points(4), 9).error(), "OpenCL batch exceeds bounds");
  EXPECT_EQ(runtime.evaluate(program("a", 0), points(4), 0).error(), "OpenCL batch exceeds bounds");
  EXPECT_EQ(runtime.evaluate(program("a", 3), points(4), 2).error(), "OpenCL batch exceeds bounds");
  std::vector<double> partial = points(2);
  // Five doubles remain, which is not a whole number of x, y, z triples.
  partial.pop_back();
  EXPECT_EQ(runtime.evaluate(program("a"), partial, 2).error(), "OpenCL batch exceeds bounds");
  // No points is a success with no values, and it does not even build the program.
  auto empty = runtime.evaluate(program("a"), points(0), 2);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(fake.calls, calls);

  ProgramSource with_nul = program("a");
  // A C string would end at this byte and silently shorten the source. The reported position
  // counts from 0, so it equals the insertion index.
  with_nul.source.insert(5, 1, '\0');
  EXPECT_EQ(runtime.evaluate(with_nul, points(1), 2).error(), "nul byte found in provided data at position: 5");
  EXPECT_EQ(fake.calls, calls);
}

TEST_F(RuntimeTest, LaunchReadsBackPointMajorValues) {
  Runtime runtime = created();
  // Each value is half its index. Five points with three outputs make 15 values, so the last, at
  // index 14, must be 7.0. The global size is 5 because one work item handles one point and writes
  // all its outputs.
  fake.fill = [](double* values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<double>(i) / 2.0;
  };
  auto values = runtime.evaluate(program("a", 3), points(5), 3);
  ASSERT_TRUE(values.has_value()) << values.error();
  ASSERT_EQ(values->size(), 15u);
  EXPECT_EQ((*values)[14], 7.0);
  EXPECT_EQ(fake.global_size, 5u);
  // Input and output go back after every batch; the data buffer stays with the program.
  EXPECT_EQ(std::count_if(fake.events.begin(), fake.events.end(), [](const auto& e) { return e.starts_with("release mem"); }), 2);
}

TEST_F(RuntimeTest, ProgramCacheKeepsEightMostRecentlyUsed) {
  Runtime runtime = created();
  // Bodies "0" to "7" give eight different programs and fill the cache, with program 0 the oldest.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(runtime.evaluate(program(std::to_string(i)), points(1), 2).has_value());
  EXPECT_EQ(fake.builds, 8);
  EXPECT_EQ(runtime.cached_programs(), 8u);
  // Program 0 becomes the most recent; no build.
  ASSERT_TRUE(runtime.evaluate(program("0"), points(1), 2).has_value());
  EXPECT_EQ(fake.builds, 8);
  // Same text, other data words or outputs: another program.
  ProgramSource other_data = program("0");
  // The source text equals program 0's, so only the data words can make this a cache miss. Program
  // 1 is now the least recently used and has to make room.
  other_data.data = {9};
  fake.events.clear();
  ASSERT_TRUE(runtime.evaluate(other_data, points(1), 2).has_value());
  EXPECT_EQ(fake.builds, 9);
  EXPECT_EQ(runtime.cached_programs(), 8u);
  // The eviction released program 1's kernel, program and data, in that order.
  ASSERT_GE(fake.events.size(), 3u);
  // The batch also releases its input and output buffers. A kernel release at the front shows that
  // the eviction happened before those.
  EXPECT_TRUE(fake.events[0].starts_with("release kernel"));
  EXPECT_TRUE(fake.events[1].starts_with("release program"));
  EXPECT_TRUE(fake.events[2].starts_with("release mem"));
  ASSERT_TRUE(runtime.evaluate(program("0"), points(1), 2).has_value());
  // No new build, so the earlier reuse did protect program 0. Program 1 below has to be built
  // again, which confirms that it was the one dropped.
  EXPECT_EQ(fake.builds, 9);
  ASSERT_TRUE(runtime.evaluate(program("1"), points(1), 2).has_value());
  EXPECT_EQ(fake.builds, 10);
}

TEST(RuntimeCheck, FormatsTheStatusCode) {
  // Status 0 is success and yields no message, so a caller can treat any returned text as the
  // failure.
  EXPECT_EQ(check("dispatch", 0), std::nullopt);
  EXPECT_EQ(check("dispatch", -5), "dispatch: OpenCL error -5");
}

#ifdef STRANDEL_TEST_SEAMS

TEST_F(RuntimeTest, ProcessRuntimeIsMadeOnceAndNamesTheDevice) {
  set_runtime_setup_for_testing(testing::fake_setup(fake));
  // Set after the setup is installed and still seen below, because the runtime is not created
  // until the first evaluate_source.
  fake.platforms[0].devices[0].name = "Fake RTX";
  ASSERT_TRUE(evaluate_source(program("a"), points(2), 2).has_value());
  ASSERT_TRUE(evaluate_source(program("a"), points(2), 2).has_value());
  // Two calls, one load and one build: the second call reuses both the runtime and its cached
  // program.
  EXPECT_EQ(fake.loads, 1);
  EXPECT_EQ(fake.builds, 1);
  EXPECT_EQ(worldgen::compute_status().device, "Fake RTX");
}

TEST_F(RuntimeTest, FailedCreationIsAnsweredForTheRestOfTheProcess) {
  fake.platforms.clear();
  set_runtime_setup_for_testing(testing::fake_setup(fake));
  // An earlier test in the same process may have left a device name, so the check is that failure
  // does not change it, not that it is empty.
  const auto device_before = worldgen::compute_status().device;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(evaluate_source(program("a"), points(2), 2).error(), "No usable OpenCL platforms");
  // Three calls but a single load: the first error is stored and repeated, without another attempt
  // at creation.
  EXPECT_EQ(fake.loads, 1);
  EXPECT_EQ(worldgen::compute_status().device, device_before);
}

TEST_F(RuntimeTest, PoisonedLockIsReported) {
  set_runtime_setup_for_testing(testing::fake_setup(fake));
  poison_runtime_lock_for_testing();
  EXPECT_EQ(evaluate_source(program("a"), points(2), 2).error(), "OpenCL runtime lock poisoned");
  // The lock is examined before the runtime is created, so a poisoned one is reported without
  // loading the API.
  EXPECT_EQ(fake.loads, 0);
}

#endif

}  // namespace
}  // namespace strandel::opencl::runtime_test
