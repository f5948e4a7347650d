// The programs as a person runs them: the local lab (oxlab) and the device
// (oxbrindle) as processes of their own, on a loopback address of this
// test's own block, with homes in the test's folder. (The sessions a partner
// asks for are DeviceSessionsTest's.)

#include <gtest/gtest.h>

#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "statistics/ClientStatisticsEvent.h"
#include "tests/support/ChildProgram.h"

namespace oxtest::programs_test {

namespace {

using Clock = std::chrono::steady_clock;
using Child = ChildProgram;

// Bounds of steps that should take seconds; a fault fails the test instead of hanging it.
constexpr std::chrono::seconds kStepLimit{90};

class Programs : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = ProgramFolder();
    ASSERT_FALSE(folder.empty()) << "oxbrindle and oxlab are not built beside this test program";
    home = std::filesystem::path(std::getenv("OX_HOME"));
  }
  Child Device(const std::string& name, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--home", (home / name).string(), "--verbose"});
    return Child(folder / "oxbrindle", arguments, home / (name + ".err"));
  }
  static Clock::time_point Limit() { return Clock::now() + kStepLimit; }

  std::filesystem::path folder;
  std::filesystem::path home;
  const std::regex idLine{"^ID ([0-9]{3}( [0-9]{1,3})*)$"};
  const std::regex onlineLine{"^online$"};
};

// The device goes online at the lab and keeps its ID on the same home.
TEST_F(Programs, DeviceComesOnlineAtTheLabWithTheSameIdEachRun) {
  const std::string address = FreeLabAddress();
  ASSERT_FALSE(address.empty()) << "no loopback address with free ports 5937 and 5938";
  Child lab(folder / "oxlab", {"--address", address, "--data", (home / "lab").string()}, home / "lab.err");
  ASSERT_TRUE(lab.Started());
  ASSERT_TRUE(lab.WaitForLine(std::regex("listening on " + address), Limit())) << lab.Transcript();

  std::vector<std::string> ids;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    Child device = Device("device", {"--lab", address, "--once", "--timeout", "60"});
    ASSERT_TRUE(device.Started());
    const std::optional<std::string> id = device.WaitForLine(idLine, Limit());
    ASSERT_TRUE(id) << device.Transcript();
    ids.push_back(*id);
    EXPECT_TRUE(device.WaitForLine(onlineLine, Limit())) << device.Transcript();
    EXPECT_EQ(device.Wait(Limit()), 0) << device.Transcript();
  }
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], ids[1]);

  lab.Signal(SIGTERM);
  EXPECT_EQ(lab.Wait(Limit()), 0) << lab.Transcript();
}

// The device registers its features with the lab's configuration service and
// asks it for them: its statistics configuration is feature 1 (here enabling
// every event of the product's table), the console addresses feature 9.
TEST_F(Programs, TheDeviceRegistersItsFeaturesWithTheLabsConfigurationService) {
  const std::string address = FreeLabAddress();
  ASSERT_FALSE(address.empty()) << "no loopback address with free ports 5937 and 5938";
  const std::filesystem::path configuration = home / "configuration";
  {
    std::ofstream file(configuration);
    file << "# feature 1, key 1: the statistics events enabled\n1 1 events";
    for (const auto& codes : oxclientbase::kClientStatisticsEventTable) {
      file << " OX/" << codes.library << "/" << codes.group << "/" << codes.event;
    }
    file << "\n";
  }
  Child lab(folder / "oxlab",
            {"--address", address, "--data", (home / "lab").string(), "--configuration", configuration.string()},
            home / "lab.err");
  ASSERT_TRUE(lab.Started());
  ASSERT_TRUE(lab.WaitForLine(std::regex("listening on " + address), Limit())) << lab.Transcript();
  Child device = Device("device", {"--lab", address, "--no-screens"});
  ASSERT_TRUE(device.Started());
  EXPECT_TRUE(lab.WaitForLine(std::regex("configuration: [0-9]+ registers as provider 30 with features \\{1,9\\}$"),
                              Limit()))
      << lab.Transcript();
  EXPECT_TRUE(lab.WaitForLine(std::regex("configuration: [0-9]+ asks for features \\{1,9\\} with 3=[0-9]+ .*; 1 answered$"),
                              Limit()))
      << lab.Transcript();
  device.Signal(SIGTERM);
  EXPECT_EQ(device.Wait(Limit()), 0) << device.Transcript();
  lab.Signal(SIGTERM);
  EXPECT_EQ(lab.Wait(Limit()), 0) << lab.Transcript();
}

// The status of a GET of the target from 127.0.0.1:port; 0 when none came.
unsigned HttpStatus(unsigned short port, const std::string& target) {
  namespace http = boost::beast::http;
  boost::asio::io_context client;
  boost::asio::ip::tcp::socket socket(client);
  boost::beast::error_code ec;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  if (ec) return 0;
  http::request<http::empty_body> request(http::verb::get, target, 11);
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  http::write(socket, request, ec);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  if (!ec) http::read(socket, buffer, response, ec);
  return ec ? 0 : response.result_int();
}

// The text after `marker` on the first line of the device's log copy that
// holds it; none until such a line is there.
std::optional<std::string> LoggedAfter(const Child& device, const std::string& marker) {
  for (const std::string& line : device.ErrorLines()) {
    const std::size_t at = line.find(marker);
    if (at != std::string::npos) return line.substr(at + marker.size());
  }
  return std::nullopt;
}

// The TCP ports the process listens on, from its sockets and the kernel's table.
std::vector<unsigned> ListeningPorts(pid_t pid) {
  std::vector<std::string> inodes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target.rfind("socket:[", 0) == 0) inodes.push_back(target.substr(8, target.size() - 9));
  }
  std::vector<unsigned> ports;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream file(table);
    std::string line;
    std::getline(file, line);  // the heading
    while (std::getline(file, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state != "0A" || std::find(inodes.begin(), inodes.end(), inode) == inodes.end()) continue;
      ports.push_back(static_cast<unsigned>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16)));
    }
  }
  return ports;
}

// Once online, the GUI side follows the network side's router time over the
// in-process channel: its clock logs the lab's time that the network side
// received (or that time run on, when the GUI side subscribed later). No
// local port is opened for the channel ("IPC_Port_Service" + 100, 6039 by
// default): the device's own listening sockets are read, so that another
// process holding that port cannot disturb the test. With --master-message
// the lab sends the device's channel a master message as it comes up.
TEST_F(Programs, TheGuiSideGetsTheLabsRouterTimeAndTheChannelOpensNoPort) {
  const std::string address = FreeLabAddress();
  ASSERT_FALSE(address.empty()) << "no loopback address with free ports 5937 and 5938";
  Child lab(folder / "oxlab", {"--address", address, "--data", (home / "lab").string(), "--master-message"},
            home / "lab.err");
  ASSERT_TRUE(lab.Started());
  ASSERT_TRUE(lab.WaitForLine(std::regex("listening on " + address), Limit())) << lab.Transcript();

  Child device = Device("device", {"--lab", address, "--no-screens"});
  ASSERT_TRUE(device.Started());
  const std::optional<std::string> id = device.WaitForLine(idLine, Limit());
  ASSERT_TRUE(id) << device.Transcript();
  ASSERT_TRUE(device.WaitForLine(onlineLine, Limit())) << device.Transcript();
  std::string digits;
  for (const char c : *id) {
    if (c >= '0' && c <= '9') digits += c;
  }
  EXPECT_TRUE(lab.WaitForLine(std::regex("keep-alive: master message sent to " + digits + "$"), Limit()))
      << lab.Transcript();
  std::optional<std::string> guiTime;
  for (const auto until = Limit(); !guiTime && Clock::now() < until;) {
    guiTime = LoggedAfter(device, "IpcRouterClock: received router time: ");
    if (!guiTime) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(guiTime) << device.Transcript();
  EXPECT_TRUE(std::regex_match(*guiTime, std::regex("[0-9]{8}T[0-9]{6}(\\.[0-9]{6})?"))) << *guiTime;
  // The network side's time as it received it, or as it ran on when the GUI
  // side subscribed later (both in the basic form, which orders as text).
  const std::optional<std::string> networkTime = LoggedAfter(device, "OXRouterClock: received router time: ");
  ASSERT_TRUE(networkTime) << device.Transcript();
  EXPECT_GE(*guiTime, *networkTime);
  const std::vector<unsigned> ports = ListeningPorts(device.Pid());
  EXPECT_EQ(std::find(ports.begin(), ports.end(), 6039u), ports.end());
  EXPECT_FALSE(LoggedAfter(device, "Using IPC-Port"));

  // The router time arrives while the device still sets up its secure
  // channels with the lab's services: a stop in their midst ends with status
  // 0 all the same (a request started after the stop's cancellation arms no
  // time-out that would hold the stop past its limit).
  device.Signal(SIGTERM);
  EXPECT_EQ(device.Wait(Limit()), 0) << device.Transcript();
  lab.Signal(SIGTERM);
  EXPECT_EQ(lab.Wait(Limit()), 0) << lab.Transcript();
}

// Without a lab the device says that it is connecting and when it tries
// again; SIGTERM stops it with status 0 (the program itself ends with 1 when
// its stop takes longer than 5 s), a second signal during the stop with 130.
TEST_F(Programs, DeviceWithoutLabRetriesAndStopsOnASignal) {
  const std::string address = FreeLabAddress();
  ASSERT_FALSE(address.empty()) << "no loopback address with free ports 5937 and 5938";
  const std::regex retryLine{"cannot be reached; trying again in [0-9]+ s, at [0-9]{2}:[0-9]{2}:[0-9]{2}$"};
  const std::regex stateLine{"^(offline|connecting)$"};
  {
    Child device = Device("device", {"--lab", address});
    ASSERT_TRUE(device.Started());
    // The screens page, only with its token.
    const std::optional<std::string> screens =
        device.WaitForLine(std::regex("^Screens: http://127\\.0\\.0\\.1:[0-9]+/\\?t=[0-9a-f]{32}$"), Limit());
    ASSERT_TRUE(screens) << device.Transcript();
    const unsigned short port = static_cast<unsigned short>(std::stoi(screens->substr(screens->rfind(':') + 1)));
    const std::string target = screens->substr(screens->find('/', std::string("Screens: http://").size()));
    EXPECT_EQ(HttpStatus(port, target), 200u);
    EXPECT_EQ(HttpStatus(port, "/"), 403u);
    EXPECT_TRUE(device.WaitForLine(stateLine, Limit())) << device.Transcript();
    EXPECT_TRUE(device.WaitForLine(retryLine, Limit())) << device.Transcript();
    device.Signal(SIGTERM);
    EXPECT_EQ(device.Wait(Limit()), 0) << device.Transcript();
  }
  {
    Child device = Device("interrupted", {"--lab", address, "--no-screens"});
    ASSERT_TRUE(device.Started());
    EXPECT_TRUE(device.WaitForLine(retryLine, Limit())) << device.Transcript();
    // Two different signals, sent while the device is held: both are pending
    // when it goes on, so the second one always finds the stop under way.
    device.Signal(SIGSTOP);
    device.Signal(SIGINT);
    device.Signal(SIGTERM);
    device.Signal(SIGCONT);
    EXPECT_EQ(device.Wait(Limit()), 130) << device.Transcript();
    EXPECT_EQ(device.Transcript().find("Screens:"), std::string::npos) << device.Transcript();
  }
}

TEST_F(Programs, BadOptionGetsOneLineAndStatus2) {
  Child device = Device("device", {"--bogus"});
  ASSERT_TRUE(device.Started());
  EXPECT_FALSE(device.ReadLine(Limit()));
  EXPECT_EQ(device.Wait(Limit()), 2);
  const std::vector<std::string> errors = device.ErrorLines();
  ASSERT_EQ(errors.size(), 1u) << device.Transcript();
  EXPECT_NE(errors[0].find("--bogus"), std::string::npos);
}

// The partner's bad command lines, a key file that holds no keys among them:
// one line naming the fault, status 2, nothing asked of any lab.
TEST_F(Programs, APartnersBadCommandLineGetsOneLineAndStatus2) {
  const std::filesystem::path garbage = home / "garbage.keys";
  std::ofstream(garbage) << "no keys";
  struct Case {
    std::vector<std::string> arguments;
    std::string named;
  };
  const Case cases[] = {
      {{"--bogus"}, "--bogus"},
      {{"--to", "100000001"}, "--lab"},
      {{"--lab", "10.1.2.3", "--to", "100000001"}, "10.1.2.3"},
      {{"--lab", "127.0.59.38", "--to", "1x"}, "1x"},
      {{"--lab", "127.0.59.38", "--to", "100000001", "--remote-support=yes"}, "--remote-support"},
      {{"--lab", "127.0.59.38", "--to", "100000001", "--keys", garbage.string()}, garbage.string()},
      {{"--lab", "127.0.59.38", "--to", "100000001", "--keys", (home / "no-folder" / "k").string()}, "no-folder"},
      {{"--lab", "127.0.59.38", "--to", "100000001", "--chat", "hi"}, "--chat"},
      {{"--lab", "127.0.59.38", "--to", "100000001", "--remote-support", "--chat", "gr\xFC\xDF"}, "--chat"},
      {{"--lab", "127.0.59.38", "--to", "100000001", "--clipboard", "text"}, "--clipboard"},
      {{"--lab", "127.0.59.38", "--to", "100000001", "--remote-support", "--clipboard", ""}, "--clipboard"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    Child partner(folder / "oxpartner", c.arguments, home / "partner.err");
    ASSERT_TRUE(partner.Started());
    EXPECT_FALSE(partner.ReadLine(Limit())) << partner.Transcript();
    EXPECT_EQ(partner.Wait(Limit()), 2);
    const std::vector<std::string> errors = partner.ErrorLines();
    ASSERT_EQ(errors.size(), 1u) << partner.Transcript();
    EXPECT_EQ(errors[0].rfind("oxpartner: ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find(c.named), std::string::npos) << errors[0];
  }
}

// A file to upload that cannot be read is refused before any session (no
// lab is asked, no line is printed), with its name as typed and the
// system's reason.
TEST_F(Programs, APartnersUploadThatCannotBeReadIsRefusedBeforeAnySession) {
  std::filesystem::create_directories(home / "folder");
  const std::filesystem::path locked = home / "locked.bin";
  std::ofstream(locked) << "secret";
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  const bool rootReadsAnyway = static_cast<bool>(std::ifstream(locked));
  struct Case {
    std::string upload;
    std::string line;
  };
  std::vector<Case> cases = {
      {"no-such.bin", "oxpartner: no-such.bin: No such file or directory"},
      {(home / "folder").string(), "oxpartner: " + (home / "folder").string() + ": Is a directory"},
  };
  if (!rootReadsAnyway) cases.push_back({locked.string(), "oxpartner: " + locked.string() + ": Permission denied"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.upload);
    Child partner(folder / "oxpartner",
                  {"--lab", "127.0.59.38", "--to", "100000001", "--remote-support", "--upload", c.upload},
                  home / "partner.err");
    ASSERT_TRUE(partner.Started());
    EXPECT_FALSE(partner.ReadLine(Limit())) << partner.Transcript();
    EXPECT_EQ(partner.Wait(Limit()), 2);
    EXPECT_EQ(partner.ErrorLines(), std::vector<std::string>{c.line}) << partner.Transcript();
  }
}

// A home that cannot be made or written is refused before anything starts,
// with one line naming it and why; so is a home another device runs on (the
// running one is named), and a lab's data folder another lab runs on.
TEST_F(Programs, AHomeThatCannotBeUsedOrIsInUseIsRefusedWithOneLine) {
  std::ofstream(home / "a-file") << "in the way";
  struct Case {
    std::string name;
    std::string home;
    std::string named;
  };
  const Case cases[] = {
      {"not made", "/proc/x", "/proc/x"},
      {"a file in the way", (home / "a-file").string(), (home / "a-file").string()},
      {"a file below", (home / "a-file" / "below").string(), (home / "a-file" / "below").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Child device(folder / "oxbrindle", {"--home", c.home, "--no-screens", "--lab", "127.0.59.38"},
                 home / "refused.err");
    ASSERT_TRUE(device.Started());
    EXPECT_FALSE(device.ReadLine(Limit())) << device.Transcript();
    EXPECT_EQ(device.Wait(Limit()), 1);
    const std::vector<std::string> errors = device.ErrorLines();
    ASSERT_EQ(errors.size(), 1u) << device.Transcript();
    EXPECT_EQ(errors[0].rfind("oxbrindle: home ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find(c.named), std::string::npos) << errors[0];
  }

  // Two devices on one home: the second is refused and names the first.
  const std::string address = FreeLabAddress();
  ASSERT_FALSE(address.empty()) << "no loopback address with free lab ports";
  Child first = Device("shared", {"--lab", address, "--no-screens"});
  ASSERT_TRUE(first.WaitForLine(std::regex("^home "), Limit())) << first.Transcript();
  Child second(folder / "oxbrindle", {"--home", (home / "shared").string(), "--lab", address, "--no-screens"},
               home / "second.err");
  EXPECT_EQ(second.Wait(Limit()), 1) << second.Transcript();
  EXPECT_TRUE(second.Lines().empty()) << second.Transcript();
  const std::vector<std::string> errors = second.ErrorLines();
  ASSERT_EQ(errors.size(), 1u) << second.Transcript();
  EXPECT_NE(errors[0].find("in use by oxbrindle (process " + std::to_string(first.Pid()) + ")"),
            std::string::npos)
      << second.Transcript();
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(Limit()), 0) << first.Transcript();

  // Two labs on one data folder.
  Child lab(folder / "oxlab", {"--address", address, "--data", (home / "lab").string()}, home / "lab.err");
  ASSERT_TRUE(lab.WaitForLine(std::regex("listening on " + address), Limit())) << lab.Transcript();
  Child secondLab(folder / "oxlab", {"--address", "127.0.59.99", "--data", (home / "lab").string()},
                  home / "lab2.err");
  EXPECT_EQ(secondLab.Wait(Limit()), 1) << secondLab.Transcript();
  ASSERT_EQ(secondLab.ErrorLines().size(), 1u) << secondLab.Transcript();
  EXPECT_NE(secondLab.ErrorLines()[0].find("in use by oxlab (process " + std::to_string(lab.Pid()) + ")"),
            std::string::npos)
      << secondLab.Transcript();
  lab.Signal(SIGTERM);
  EXPECT_EQ(lab.Wait(Limit()), 0) << lab.Transcript();
}

}  // namespace

}  // namespace oxtest::programs_test
