/*
 * Points the clock reader at a directory of its own, writes the frequency files there and checks
 * the value both from GetProcessorClockHz and through SysctlByName. The fixture sets the directory
 * before each test and withdraws it afterwards.
 */
#include "platform/ProcessorClock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/AppHome.h"
#include "platform/Sysctl.h"

namespace oxtest::processor_clock_test {

namespace {

class ProcessorClockTest : public ::testing::Test {
 protected:
  // The body may use directory_ although it is declared further down, because members are
  // initialised before the constructor's body runs.
  ProcessorClockTest() { oxplatform::OverrideProcessorClockDirectoryForTesting(directory_); }
  ~ProcessorClockTest() override { oxplatform::OverrideProcessorClockDirectoryForTesting({}); }

  // Opening the stream empties the file, so each call replaces the former text; the temporary is
  // closed at the end of the statement, before anything reads the file.
  void Write(const std::string& name, const std::string& text) { std::ofstream(directory_ / name) << text; }

  std::filesystem::path directory_ = [] {
    auto path = oxplatform::AppHome::Root() / "cpufreq";
    std::filesystem::create_directories(path);
    return path;
  }();
};

// The rated clock, not the current one; kHz there, Hz here, past 32 bits.
TEST_F(ProcessorClockTest, TheRatedClockInHertz) {
  // 3,500,000 kHz times 1,000 is 3,500,000,000 Hz, above the largest signed 32-bit value,
  // 2,147,483,647.
  Write("cpuinfo_max_freq", "3500000\n");
  Write("scaling_cur_freq", "800000\n");
  EXPECT_EQ(oxplatform::GetProcessorClockHz(), std::optional<std::uint64_t>(3'500'000'000ull));
  // The same through the system value's name, as 64 bits.
  std::uint64_t hertz = 0;
  size_t size = sizeof hertz;
  ASSERT_EQ(oxplatform::SysctlByName("hw.cpufrequency", &hertz, &size), 0);
  EXPECT_EQ(size, sizeof hertz);
  EXPECT_EQ(hertz, 3'500'000'000ull);
}

TEST_F(ProcessorClockTest, NoDriverOrNoNumberIsNoClock) {
  EXPECT_FALSE(oxplatform::GetProcessorClockHz().has_value());
  std::uint64_t hertz = 0;
  size_t size = sizeof hertz;
  EXPECT_NE(oxplatform::SysctlByName("hw.cpufrequency", &hertz, &size), 0);
  // The last two are different overflows: the first does not fit 64 bits as read, while
  // 18446744073709552 fits but passes 18446744073709551615 once multiplied by 1,000.
  for (const std::string text : {"", "\n", "0\n", "-5\n", "35x\n", "99999999999999999999\n", "18446744073709552\n"}) {
    Write("cpuinfo_max_freq", text);
    EXPECT_FALSE(oxplatform::GetProcessorClockHz().has_value()) << text;
  }
}

}  // namespace

}  // namespace oxtest::processor_clock_test
