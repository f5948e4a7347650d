// The session's statistics as the lab's statistics sink (ID 28) receives
// them, in the world of tests/app/DeviceSessions.h: the lab with its ping
// destinations and a configuration that asks for the session statistics
// event and a router that takes the device's reconnects (oxlab --reconnects,
// SIGUSR1 cuts the device's leg), the device that takes direct UDP paths,
// and a partner that asks for remote support and punches a path once logged
// in.

#include "tests/app/DeviceSessions.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace oxtest::device_sessions_statistics_test {
namespace {

using device_sessions_test::DeviceSessions;
using device_sessions_test::Limit;

// The lab's line for a session's statistics (after its time of day):
// "statistics: session of ID: NAME=VALUE ...".
const std::regex kSessionStatisticsLine{"statistics: session of ([0-9]+):(.*)$"};

// The figures of a session line by name (texts keep their quotes).
std::map<std::string, std::string> FiguresOf(const std::string& figures) {
  std::map<std::string, std::string> named;
  std::istringstream words(figures);
  for (std::string word; words >> word;) {
    const std::size_t equals = word.find('=');
    if (equals != std::string::npos) named[word.substr(0, equals)] = word.substr(equals + 1);
  }
  return named;
}

std::string FigureOr(const std::map<std::string, std::string>& figures, const std::string& name) {
  const auto found = figures.find(name);
  return found == figures.end() ? "(none)" : found->second;
}

class DeviceSessionsStatistics : public DeviceSessions {
 protected:
  // The device's ID without its blanks, as the lab names it.
  std::string DeviceIdDigits() const {
    std::string digits = id;
    std::erase(digits, ' ');
    return digits;
  }
  void SetUp() override {
    const char* root = std::getenv("OX_HOME");
    ASSERT_TRUE(root);
    configuration_ = std::filesystem::path(root) / "lab-configuration.txt";
    std::ofstream(configuration_) << "1 1 events OX/NET/SESS/STAT\n";
    DeviceSessions::SetUp();
  }
  std::vector<std::string> LabOptions() const override {
    return {"--udp", "--reconnects", "--configuration", configuration_.string()};
  }

  // The device's statistics go out every few seconds, as on a test
  // deployment with the debug statistics on (the machine setting
  // "ClientStatisticsDebug" in the device's settings before it starts).
  void TurnOnDebugStatistics() const {
    std::filesystem::create_directories(PreferencesFile().parent_path());
    std::ofstream(PreferencesFile())
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n\t<key>ClientStatisticsDebug</key>\n\t<string>1</string>\n</dict>\n</plist>\n";
  }

  // The device online and told which statistics to report. Once online it
  // registers with the configuration service through its keep-alive channel
  // and asks for them; until the answer it reports none, and on a loaded
  // machine a partner's session can end before that. A partner's route
  // request reaches the device on the same channel, after the answer.
  void StartConfiguredDevice(std::vector<std::string> arguments = {}) {
    StartDevice(std::move(arguments));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(lab->WaitForLine(
        std::regex("configuration: " + DeviceIdDigits() + " asks for features \\{1[,}].*; [1-9][0-9]* answered$"),
        Limit()))
        << lab->Transcript();
  }

  std::filesystem::path configuration_;
};

TEST_F(DeviceSessionsStatistics, TheSinkReadsTheCarriersAndTheReconnectOfASessionThatSwitchedToUdp) {
  if (!NeedBrowser()) return;
  TurnOnDebugStatistics();
  StartConfiguredDevice({"--udp"});
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(OpenPage());
  const std::unique_ptr<ChildProgram> partner =
      Partner({"--to", id, "--seconds", "600", "--udp", "--remote-support", "--chat", "Hello over UDP"});
  ASSERT_TRUE(PromptShownFor(AskingPartner()));
  ASSERT_TRUE(Click("Allow"));
  ASSERT_TRUE(partner->WaitForLine(std::regex("^udp: carrier switched$"), Limit())) << partner->Transcript();
  ASSERT_TRUE(device->WaitForLine(std::regex("^session carriers: UDP \\(Tcp\\)$"), Limit())) << device->Transcript();
  // The line breaks under the router's leg; the device takes it up again.
  lab->Signal(SIGUSR1);
  ASSERT_TRUE(lab->WaitForLine(std::regex("oxlab: cut 1 router legs$"), Limit())) << lab->Transcript();
  ASSERT_TRUE(lab->WaitForLine(std::regex("router: \\[[0-9]+\\] " + DeviceIdDigits() + " reconnected"), Limit()))
      << lab->Transcript();
  partner->Signal(SIGTERM);
  partner->Wait(Limit());
  ASSERT_TRUE(device->WaitForLine(std::regex("^session ended \\(.+\\)$"), Limit())) << device->Transcript();
  const std::optional<std::string> line = lab->WaitForLine(kSessionStatisticsLine, Limit());
  ASSERT_TRUE(line) << lab->Transcript();
  std::smatch match;
  ASSERT_TRUE(std::regex_search(*line, match, kSessionStatisticsLine));
  EXPECT_EQ(match[1].str(), DeviceIdDigits());
  const std::map<std::string, std::string> figures = FiguresOf(match[2].str());
  // Both carriers' kinds, the router's TCP (1) and UDP (7); which of them
  // carried the session longer depends on the whole seconds each was active.
  const std::multiset<std::string> kinds = {FigureOr(figures, "ConnectionType"),
                                           FigureOr(figures, "PassiveConnectionType")};
  EXPECT_EQ(kinds, (std::multiset<std::string>{"1", "7"})) << *line;
  EXPECT_EQ(FigureOr(figures, "ReconnectsPerformed"), "1") << *line;
  EXPECT_EQ(FigureOr(figures, "UDPHeartbeatLost"), "false") << *line;
  EXPECT_EQ(FigureOr(figures, "UseUDP"), "true") << *line;
  EXPECT_EQ(FigureOr(figures, "UdpToRouterStatus"), "0") << *line;
  // The carriers' active whole seconds fit in the session's.
  const auto seconds = [&figures](const std::string& name) -> std::optional<unsigned long long> {
    const std::string value = FigureOr(figures, name);
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoull(value);
  };
  const auto session = seconds("ConnectionDuration");
  const auto router = seconds("RouterActiveDuration");
  const auto udp = seconds("UdpActiveDuration");
  ASSERT_TRUE(session && router && udp) << *line;
  EXPECT_LE(*router + *udp, *session + 1) << *line;
  // Nothing the router sent was lost with the cut, and every reconnect named a leg of it.
  EXPECT_FALSE(LabSaid("router: problem: ")) << lab->Transcript();
}

// With the statistics' normal interval (300 s), a session's statistics are
// still in the device's writer when the session ends; the device stopped
// right after it delivers them before its connection ends, and its stop
// still ends within its own 5-s bound (status 0).
TEST_F(DeviceSessionsStatistics, TheSessionsStatisticsReachTheSinkWhenTheDeviceStopsRightAfterTheSession) {
  if (!NeedBrowser()) return;
  StartConfiguredDevice();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(OpenPage());
  const std::unique_ptr<ChildProgram> partner = Partner({"--to", id, "--remote-support"});
  ASSERT_TRUE(PromptShownFor(AskingPartner()));
  ASSERT_TRUE(Click("Allow"));
  ASSERT_TRUE(partner->WaitForLine(std::regex("^remote support ended$"), Limit())) << partner->Transcript();
  EXPECT_EQ(partner->Wait(Limit()), 0) << partner->Transcript();
  ASSERT_TRUE(device->WaitForLine(std::regex("^session ended \\(.+\\)$"), Limit())) << device->Transcript();
  // Nothing went out before the stop: the interval has not passed.
  ASSERT_FALSE(LabSaid("statistics: session of ")) << lab->Transcript();
  device->Signal(SIGTERM);
  EXPECT_EQ(device->Wait(Limit()), 0) << device->Transcript();
  const std::optional<std::string> line = lab->WaitForLine(kSessionStatisticsLine, Limit());
  ASSERT_TRUE(line) << lab->Transcript();
  std::smatch match;
  ASSERT_TRUE(std::regex_search(*line, match, kSessionStatisticsLine));
  EXPECT_EQ(match[1].str(), DeviceIdDigits());
  EXPECT_NE(FigureOr(FiguresOf(match[2].str()), "ConnectionDuration"), "(none)") << *line;
}

// A device stopped during a session ends it, and the session's statistics
// that its end reports still reach the sink before the device's connection
// ends: also when the stop comes while the device still completes the
// partner's login, before the GUI side has a session for it.
TEST_F(DeviceSessionsStatistics, TheStatisticsOfASessionTheStopEndsReachTheSink) {
  if (!NeedBrowser()) return;
  StartConfiguredDevice();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(OpenPage());
  const std::unique_ptr<ChildProgram> partner = Partner({"--to", id});
  ASSERT_TRUE(PromptShownFor(AskingPartner()));
  ASSERT_TRUE(Click("Allow"));
  ASSERT_TRUE(partner->WaitForLine(std::regex("^logged in$"), Limit())) << partner->Transcript();
  ASSERT_TRUE(device->WaitForLine(std::regex("^session allowed$"), Limit())) << device->Transcript();
  device->Signal(SIGTERM);
  EXPECT_EQ(device->Wait(Limit()), 0) << device->Transcript();
  EXPECT_TRUE(partner->WaitForLine(std::regex("^session ended by the device$"), Limit())) << partner->Transcript();
  const std::optional<std::string> line = lab->WaitForLine(kSessionStatisticsLine, Limit());
  ASSERT_TRUE(line) << lab->Transcript();
  std::smatch match;
  ASSERT_TRUE(std::regex_search(*line, match, kSessionStatisticsLine));
  EXPECT_EQ(match[1].str(), DeviceIdDigits());
}

}  // namespace
}  // namespace oxtest::device_sessions_statistics_test
