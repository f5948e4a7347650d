/*
 * Checks the packed system version and its text, the reboot hash, the start second and the name
 * tables for carriers and health values. The version tests install a device profile, the hash and
 * start-time tests a manual clock; both are process-wide, so they are set before the call and put
 * back afterwards. The reboot hash is kept from the first request in the process, so the
 * concurrent test holds only if nothing has asked for the hash before it installs its clock.
 */
#include "core/runtime/PlatformDescriptors.h"

#include "core/runtime/TimeUtils.h"
#include "platform/Clock.h"
#include "platform/DeviceProfile.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace oxtest::platform_descriptors_test {

using namespace oxhelper;
namespace {

class DeviceVersionTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so a test's profile does not leak into the next one.
  void TearDown() override { oxplatform::ResetDeviceProfile(); }
  // Starts from the default profile, so version and idiom are the fields a test varies.
  void Use(const char* systemVersion, oxplatform::UserInterfaceIdiom idiom = oxplatform::UserInterfaceIdiom::Phone) {
    oxplatform::DeviceProfile profile = oxplatform::DefaultDeviceProfile();
    profile.systemVersion = systemVersion;
    profile.idiom = idiom;
    oxplatform::SetDeviceProfile(profile);
  }
};

TEST_F(DeviceVersionTest, PackedVersionAndPlatformText) {
  struct Case {
    const char* version;
    std::uint32_t packed;
    const wchar_t* phoneText;
  };
  // The packed value is major * 256 + minor * 16 + patch: 16.1 gives 4096 + 16 = 0x1010. Minor and
  // patch lose their higher bits first, so 17 becomes 1 and 18 becomes 2 in the 9.17.18 row. Text
  // with no leading number, or with a major as large as 99999999, gives 0. The platform text shows
  // the number in lower-case hex, padded to at least three digits.
  const Case cases[] = {
      {"9.3.2", 0x932, L"iPHo  932"},
      {"10.0", 0xA00, L"iPHo  a00"},
      {"15.7.9", 0xF79, L"iPHo  f79"},
      // Majors from 16 on are kept whole instead of wrapping to 0.
      {"16.1", 0x1010, L"iPHo  1010"},
      {"17.4.1", 0x1141, L"iPHo  1141"},
      {"26.0", 0x1A00, L"iPHo  1a00"},
      // Minor and patch keep four bits.
      {"9.17.18", 0x912, L"iPHo  912"},
      {"10", 0xA00, L"iPHo  a00"},
      {"8.", 0x800, L"iPHo  800"},
      {"", 0, L"iPHo  000"},
      {"x9.1", 0, L"iPHo  000"},
      {"99999999.1", 0, L"iPHo  000"},
  };
  for (const auto& c : cases) {
    Use(c.version);
    EXPECT_EQ(GetIOSVersion(), c.packed) << c.version;
    EXPECT_EQ(GetOSVersionString(), c.phoneText) << c.version;
  }
  Use("9.3.2", oxplatform::UserInterfaceIdiom::Pad);
  // The idiom changes the prefix and leaves the version part as it is.
  EXPECT_EQ(GetOSVersionString(), L"iPAo  932");
  EXPECT_EQ(PackSystemVersion("16.1"), 0x1010u);
}

TEST(RebootHashTest, DigestOfTheIsoTimeText) {
  // The number counts microseconds since 1970, so the last six digits, 000123, become the
  // fraction. A zero fraction is left out altogether, as the next line shows.
  EXPECT_EQ(RebootHashiOS::FormatRebootTime(1463480430000123), L"2016-05-17T10:20:30.000123");
  EXPECT_EQ(RebootHashiOS::FormatRebootTime(0), L"1970-01-01T00:00:00");
  EXPECT_EQ(RebootHashiOS::FormatRebootTime(1709251199999999), L"2024-02-29T23:59:59.999999");
  EXPECT_EQ(RebootHashiOS::ComputeRebootHash(1463480430000123), L"{236ba3dc-90f9-2aea-b985-bbe30f5166e9}");
  EXPECT_EQ(RebootHashiOS::ComputeRebootHash(0), L"{588e3093-c9e3-7622-0d2a-0d52289c5172}");
  EXPECT_EQ(RebootHashiOS::ComputeRebootHash(1709251199999999), L"{ef45c4b5-4bb0-663e-fe36-bda012dd980f}");
}

TEST(RebootHashTest, FixedByTheFirstCallOfTheProcess) {
  auto clock = std::make_shared<oxplatform::ManualClock>(1'000'000'000ULL, 1463480430000123LL);
  oxplatform::SetClock(clock);
  std::vector<std::wstring> seen(8);
  std::vector<std::thread> threads;
  // The vector already has its final size, so the captured references stay valid, and each thread
  // writes its own element.
  for (auto& text : seen) threads.emplace_back([&text] { text = GetRebootHash(); });
  for (auto& thread : threads) thread.join();
  // With the clock five seconds on, a hash computed again would differ from the one the threads
  // got.
  clock->AdvanceMilliseconds(5000);
  const std::wstring first = GetRebootHash();
  oxplatform::SetClock(nullptr);
  EXPECT_EQ(first, L"{236ba3dc-90f9-2aea-b985-bbe30f5166e9}");
  for (const auto& text : seen) EXPECT_EQ(text, first);
  // The value belongs to the process, not to an object, so a new instance gives the same text.
  RebootHashiOS other;
  EXPECT_EQ(other.GetRebootHash(), first);

  // A new process computes its own.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child inherits the parent's once-flag, so it asks for a fresh computation.
    const std::wstring text = RebootHashiOS::ComputeRebootHash(oxplatform::GetClock()->WallTimeMicroseconds());
    const bool differs = text != first;
    (void)!write(pipeFds[1], differs ? "1" : "0", 1);
    // Leaves without running exit handlers or flushing the stdio buffers copied from the parent,
    // which would otherwise print the test output twice.
    _exit(0);
  }
  char answer = 0;
  // The read blocks until the child has written its byte, so the answer is there before the child
  // is reaped.
  ASSERT_EQ(read(pipeFds[0], &answer, 1), 1);
  waitpid(child, nullptr, 0);
  close(pipeFds[0]);
  close(pipeFds[1]);
  EXPECT_EQ(answer, '1');
}

TEST(StartTimeTest, MarkStoresTheTickSecond) {
  auto clock = std::make_shared<oxplatform::ManualClock>(123'456'000'000ULL, 0);
  oxplatform::SetClock(clock);
  MarkStartTime();
  // Taken while the manual clock is still installed; after the reset the tick count would come
  // from another clock.
  const std::uint64_t expected = GetTickCountMs() / 1000;
  oxplatform::SetClock(nullptr);
  EXPECT_EQ(GetStartTimeSeconds(), expected);
  EXPECT_GT(GetStartTimeSeconds(), 0u);
}

TEST(NameTableTest, CarrierTypesAndTransports) {
  // The named values form two runs, 0 to 3 and 1000 to 1004. The unnamed 4, 999 and -1 probe their
  // edges.
  const std::pair<std::int32_t, const wchar_t*> types[] = {
      {0, L"None"},           {1, L"Router"},         {2, L"UdpToPartner"},  {3, L"UdpToRouter"},
      {1000, L"PrimaryCarrier"}, {1001, L"PassiveCarrier"}, {1002, L"Transitioning"}, {1003, L"BestCarrier"},
      {1004, L"PreferLossy"}, {4, L"???"},            {999, L"???"},         {-1, L"???"},
  };
  for (const auto& [value, name] : types) EXPECT_EQ(CarrierTypeToString(static_cast<CarrierType>(value)), name);
  const wchar_t* transports[] = {L"Tcp", L"Http", L"HttpFast", L"UDP", L"Port443", L"???"};
  // 5 lies one past the last named transport, and the -1 below lies before the first.
  for (int value = 0; value <= 5; ++value) {
    EXPECT_EQ(CarrierTransportToString(static_cast<CarrierTransport>(value)), transports[value]);
  }
  EXPECT_EQ(CarrierTransportToString(static_cast<CarrierTransport>(-1)), L"???");
}

TEST(NameTableTest, HealthNames) {
  const auto& properties = GetHealthPropertyNames();
  // The size together with the first, a middle and the last entry reveals a name that was dropped
  // or shifted.
  EXPECT_EQ(properties.size(), 18u);
  EXPECT_EQ(properties.at(0), L"HP_Antivir");
  EXPECT_EQ(properties.at(9), L"HP_MemoryUsage");
  EXPECT_EQ(properties.at(17), L"HP_SystemLogMAC");
  const auto& states = GetHealthStateNames();
  EXPECT_EQ(states.size(), 6u);
  EXPECT_EQ(states.at(0), L"HS_NotMonitored");
  EXPECT_EQ(states.at(5), L"HS_PendingCleared");
}

}  // namespace

}  // namespace oxtest::platform_descriptors_test
