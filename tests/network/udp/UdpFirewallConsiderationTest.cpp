// The firewall consideration: the default gateways and their hardware
// addresses read from route and ARP files (fixture files beside the test),
// the known-gateway table lowering "UDPMaxPunches", and the minute after the
// start in which a logout lowers it once more (on a manual clock).

#include "network/udp/UdpFirewallConsiderationAndroid.h"

#include "core/runtime/PropertyFlags.h"
#include "core/runtime/SettingsValue.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "network/udp/CreateUdpFirewallConsideration.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualClock.h"

#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace oxtest::udp_firewall_consideration_test {

namespace {

using oxnetwork::UdpFirewallConsiderationAndroid;
namespace CK = oxclientbase::ClientSettingsKeys;
namespace MK = oxnetwork::MachineSettingsKeys;

// The column titles matter little to the reader, which skips the first line whatever it holds; the
// case "only the header line" puts a good route there and expects no gateway.
const std::string kRouteHeader = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT";
const std::string kArpHeader = "IP address       HW type     Flags       HW address            Mask     Device";

// Ends every line with a newline, the last one too; an empty list gives an empty text.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Builds a route line in the kernel's form, with addresses as hexadecimal numbers whose lowest
// byte is the first part of the address: 0101A8C0 reads C0, A8, 01, 01, which is 192.168.1.1. The
// mask stays zero for every destination, so a line is told apart by its destination column.
std::string RouteLine(const std::string& destination, const std::string& gateway) {
  return "wlan0\t" + destination + "\t" + gateway + "\t0003\t0\t0\t0\t00000000\t0\t0\t0";
}

// Here the address is in dotted form, unlike in the route file, so it can be compared directly
// with the gateways read there.
std::string ArpLine(const std::string& address, const std::string& mac) {
  return address + "      0x1         0x2         " + mac + "     *        wlan0";
}

std::set<std::string> Gateways(const std::vector<std::string>& lines) {
  std::istringstream in(Lines(lines));
  return UdpFirewallConsiderationAndroid::ReadDefaultGateways(in);
}

// Returns the addresses in file order and keeps duplicates. ToString(1, false) gives the
// lower-case form with colons that the tests compare with.
std::vector<std::wstring> MacTexts(const std::vector<std::string>& lines, const std::set<std::string>& gateways) {
  std::istringstream in(Lines(lines));
  std::vector<std::wstring> texts;
  for (const auto& mac : UdpFirewallConsiderationAndroid::ReadGatewayMacAddresses(in, gateways)) {
    texts.push_back(mac.ToString(1, false));
  }
  return texts;
}

// Counts lines of exactly this level that contain the text anywhere, for checks where "logged
// once" and "logged twice" differ.
std::size_t CountLines(const LogCapture& log, const std::wstring& text, int level) {
  std::size_t count = 0;
  for (const auto& [lineLevel, line] : log.Lines()) {
    if (lineLevel == level && line.find(text) != std::wstring::npos) ++count;
  }
  return count;
}

// Each case runs with its own log capture, so its counts start at zero. The number of added lines
// may exceed the number of gateways: the same gateway twice logs two lines but fills one place in
// the set. "Runs of blanks" mixes spaces and tabs, and its 0100000A reads 0A, 00, 00, 01, so
// 10.0.0.1. A bad number skips its own line and reading goes on. 1FFFFFFFF has nine digits and
// does not fit 32 bits.
TEST(UdpFirewallFilesTest, RouteLinesGiveTheDefaultGateways) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::set<std::string> gateways;
    std::size_t addedLines;
    std::vector<std::wstring> errors;
  };
  const std::vector<Case> cases = {
      {"one default route", {kRouteHeader, RouteLine("00000000", "0101A8C0")}, {"192.168.1.1"}, 1, {}},
      {"the same gateway twice",
       {kRouteHeader, RouteLine("00000000", "0101A8C0"), RouteLine("00000000", "0101A8C0")},
       {"192.168.1.1"}, 2, {}},
      {"another destination", {kRouteHeader, RouteLine("0001A8C0", "0101A8C0")}, {}, 0, {}},
      {"runs of blanks", {kRouteHeader, "wlan0   00000000  \t 0100000A   0003"}, {"10.0.0.1"}, 1, {}},
      {"too few fields", {kRouteHeader, "wlan0 00000000"}, {}, 0, {}},
      {"no number, then a good line",
       {kRouteHeader, RouteLine("00000000", "XYZ"), RouteLine("00000000", "0101A8C0")}, {"192.168.1.1"}, 1,
       {L"FirewallConsideration: Invalid input for gw. exception: Invalid input for conversion."}},
      {"out of range",
       {kRouteHeader, RouteLine("00000000", "1FFFFFFFF")}, {}, 0,
       {L"FirewallConsideration: Invalid input for gw. exception: Input out of range"}},
      {"only the header line", {RouteLine("00000000", "0101A8C0")}, {}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    EXPECT_EQ(Gateways(c.lines), c.gateways);
    EXPECT_EQ(CountLines(log, L"FirewallConsideration: Added default gateway ", 70), c.addedLines);
    // Comparing the count with the expected errors also catches an error logged in a case that
    // lists none.
    EXPECT_EQ(CountLines(log, L"FirewallConsideration: Invalid input for gw.", 300), c.errors.size());
    for (const std::wstring& error : c.errors) EXPECT_TRUE(log.Contains(error, 300));
  }
}

// The gateway's good line stands twice and gives two results and two log lines. Of the remaining
// lines only "zz:zz" logs an error: the other host and the line with too few fields are passed
// over silently, so the error count is exactly one.
TEST(UdpFirewallFilesTest, ArpLinesGiveTheGatewaysMacAddressesOnly) {
  LogCapture log;
  const std::set<std::string> gateways = {"192.168.1.1"};
  const std::vector<std::string> lines = {
      kArpHeader,
      ArpLine("192.168.1.1", "00:90:7f:12:34:56"),
      ArpLine("192.168.1.77", "00:01:21:00:00:01"),  // no gateway: ignored silently
      ArpLine("192.168.1.1", "00:90:7f:12:34:56"),
      ArpLine("192.168.1.1", "zz:zz"),
      "192.168.1.1 0x1 0x2",  // too few fields
  };
  EXPECT_EQ(MacTexts(lines, gateways), (std::vector<std::wstring>{L"00:90:7f:12:34:56", L"00:90:7f:12:34:56"}));
  EXPECT_EQ(CountLines(log, L"FirewallConsideration: Added gateway mac 00:90:7f:12:34:56", 70), 2u);
  EXPECT_EQ(CountLines(log, L"FirewallConsideration: Failed to read address.", 300), 1u);
  // The log must not name neighbours that are not gateways, neither by address nor by hardware
  // address.
  for (const auto& [level, line] : log.Lines()) EXPECT_EQ(line.find(L"192.168.1.77"), std::wstring::npos);
  for (const auto& [level, line] : log.Lines()) EXPECT_EQ(line.find(L"00:01:21"), std::wstring::npos);
}

// A consideration over fixture files in the test's home, machine settings in
// memory, a manual clock and a network state the test sets.
class UdpFirewallConsiderationTest : public ::testing::Test {
 protected:
  // Starts each test with a maximum of 10 and a user logged in. The files lie in OX_HOME, or in
  // the working directory when that is not set.
  UdpFirewallConsiderationTest() {
    const char* home = std::getenv("OX_HOME");
    const std::string dir = home != nullptr ? home : ".";
    paths.route = dir + "/route";
    paths.arp = dir + "/arp";
    SetMaxPunches(10);
    SetLoggedIn(true);
  }

  void WriteFile(const std::string& path, const std::vector<std::string>& lines) {
    // The stream is a temporary that replaces the old content and closes at the end of the
    // statement, so the text is on disk before a consideration reads it.
    std::ofstream(path) << Lines(lines);
  }
  void WriteGateway(const std::string& mac) {
    WriteFile(paths.route, {kRouteHeader, RouteLine("00000000", "0101A8C0")});
    WriteFile(paths.arp, {kArpHeader, ArpLine("192.168.1.1", mac)});
  }
  void SetMaxPunches(std::int32_t value) {
    settings->SetProperty(MK::UDPMaxPunches, SettingsValue(value), false, oxhelper::ChangedByLogic);
  }
  std::int32_t MaxPunches() const { return settings->GetInt(MK::UDPMaxPunches); }
  void SetLoggedIn(bool value) {
    settings->SetProperty(CK::Is_Logged_In, SettingsValue(value), false, oxhelper::ChangedByLogic);
  }
  // The settings are shared with the consideration, so a change made by the test reaches it. The
  // online state is read through the lambda when asked for, so a test may change it after this
  // call too.
  std::shared_ptr<UdpFirewallConsiderationAndroid> Make() {
    return std::make_shared<UdpFirewallConsiderationAndroid>(
        io, settings, paths, [this] { return onlineState; }, clock->Factory());
  }
  void Advance(long seconds) {
    clock->Advance(boost::posix_time::seconds(seconds));
    // An io_context that ran out of work is stopped, and poll would return at once without
    // restart. The clock moves first, so that poll finds the waits that have become due.
    io.restart();
    io.poll();
  }

  LogCapture log;
  boost::asio::io_context io;
  std::shared_ptr<ManualClock> clock = ManualClock::Create();
  std::shared_ptr<oxnetwork::MachineSettings> settings = std::make_shared<oxnetwork::MachineSettings>();
  UdpFirewallConsiderationAndroid::Paths paths;
  oxnetwork::EOnlineState onlineState = oxnetwork::OnlineState_Online;
};

// The row for this hardware address allows 4. From 10 the maximum falls to 4; 3 and 4 are not
// above it and stay. -1 is lowered to 4 as well, so it does not count as a small number.
TEST_F(UdpFirewallConsiderationTest, AKnownGatewayLowersTheMaximumToItsRow) {
  struct Case {
    std::int32_t before;
    std::int32_t after;
    bool reduced;
  };
  for (const Case& c : std::vector<Case>{{10, 4, true}, {-1, 4, true}, {3, 3, false}, {4, 4, false}}) {
    SCOPED_TRACE(c.before);
    log.Clear();
    WriteGateway("00:90:7f:12:34:56");
    SetMaxPunches(c.before);
    const auto consideration = Make();
    consideration->Start();
    EXPECT_EQ(MaxPunches(), c.after);
    EXPECT_EQ(log.Contains(L"Found WatchGuard gateway, reducing max udp punches to 4", 100), c.reduced);
    // The gateway is logged in every case; the text about reducing is added only when the setting
    // really changes.
    EXPECT_EQ(log.Contains(L"Found WatchGuard gateway", 100), true);
    consideration->Stop();
  }
}

// Only the route file is written, so the home must hold no ARP file yet. The gateway is then known
// but its hardware address is not: the list is empty, and a start leaves the maximum at 10.
TEST_F(UdpFirewallConsiderationTest, WithoutAnArpFileNothingIsFoundAndOneErrorIsLogged) {
  WriteFile(paths.route, {kRouteHeader, RouteLine("00000000", "0101A8C0")});
  const auto consideration = Make();
  EXPECT_TRUE(consideration->GetGatewayMacAddresses({"192.168.1.1"}).empty());
  EXPECT_EQ(CountLines(log, L"FirewallConsideration: Unable to open cache file.", 300), 1u);
  consideration->Start();
  EXPECT_EQ(MaxPunches(), 10);
  consideration->Stop();

  // The changed path is for the consideration made on the next line; without route information it
  // reports no gateway instead of failing.
  paths.route = paths.route + ".missing";
  EXPECT_TRUE(Make()->GetDefaultGateways().empty());
  EXPECT_TRUE(log.Contains(L"FirewallConsideration: Unable to open routing information.", 300));
}

// A logout 30 seconds after the start takes one off the maximum: 4 becomes 3. 2 is the lower end
// and stays, yet its line is still logged. -1 ends at 3.
TEST_F(UdpFirewallConsiderationTest, ALogoutWithinTheMinuteLowersTheMaximumOnce) {
  struct Case {
    std::int32_t before;
    std::int32_t after;
  };
  for (const Case& c : std::vector<Case>{{4, 3}, {2, 2}, {-1, 3}}) {
    SCOPED_TRACE(c.before);
    log.Clear();
    // Set before Start, because the watch works only if the user is logged in at that moment; the
    // round before left the login cleared.
    SetLoggedIn(true);
    SetMaxPunches(c.before);
    const auto consideration = Make();
    consideration->Start();
    Advance(30);
    SetLoggedIn(false);
    EXPECT_EQ(MaxPunches(), c.after);
    EXPECT_TRUE(log.Contains(L"Decrease max UDP punches to " + std::to_wstring(c.after), 200));
    // Once only: the watch ended with the logout.
    SetLoggedIn(true);
    // A second logout, still within the same minute, must not lower the value again, so the line
    // count stays at one.
    SetLoggedIn(false);
    EXPECT_EQ(CountLines(log, L"Decrease max UDP punches to", 200), 1u);
    consideration->Stop();
  }
}

// Each case breaks one condition for the lowering: the minute has passed at 61 seconds, the client
// is stopping, the user was not logged in at the start, or the consideration was stopped
// beforehand.
TEST_F(UdpFirewallConsiderationTest, OtherLoginChangesLeaveTheMaximum) {
  struct Case {
    const char* name;
    bool loggedInAtStart;
    long secondsBeforeChange;
    oxnetwork::EOnlineState state;
    bool stopFirst;
  };
  const std::vector<Case> cases = {
      {"logout after the minute", true, 61, oxnetwork::OnlineState_Online, false},
      {"logout while stopping", true, 30, oxnetwork::OnlineState_Stopped, false},
      {"a login", false, 30, oxnetwork::OnlineState_Online, false},
      {"logout after a stop", true, 30, oxnetwork::OnlineState_Online, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetLoggedIn(c.loggedInAtStart);
    SetMaxPunches(10);
    onlineState = c.state;
    const auto consideration = Make();
    consideration->Start();
    if (c.stopFirst) consideration->Stop();
    Advance(c.secondsBeforeChange);
    // Turns the login to the opposite of its starting value: a logout in three cases, a login in
    // the third.
    SetLoggedIn(!c.loggedInAtStart);
    if (!c.loggedInAtStart) SetLoggedIn(false);  // and out again: the watch did not start logged in
    EXPECT_EQ(MaxPunches(), 10);
    // The capture is not cleared between the cases, so a line from any round so far would show
    // here.
    EXPECT_FALSE(log.Contains(L"Decrease max UDP punches to"));
    // In the last case this is the second Stop in a row, which must be harmless.
    consideration->Stop();
  }
}

// The found line shows how often the gateways were looked up. A second start in a row adds neither
// a line nor a wait; after Stop the next start looks up again and makes it two.
TEST_F(UdpFirewallConsiderationTest, ASecondStartWhileStartedDoesNothingAndAStartAfterStopLooksAgain) {
  WriteGateway("00:01:21:aa:bb:cc");
  const auto consideration = Make();
  consideration->Start();
  consideration->Start();
  EXPECT_EQ(CountLines(log, L"Found WatchGuard gateway", 100), 1u);
  EXPECT_EQ(clock->RequestedDelays().size(), 1u);
  consideration->Stop();
  consideration->Start();
  EXPECT_EQ(CountLines(log, L"Found WatchGuard gateway", 100), 2u);
  // After the minute a start looks again too.
  Advance(60);
  // No Stop comes before this start: the end of the 60 seconds alone puts the consideration back
  // to not started, and the count becomes three.
  consideration->Start();
  EXPECT_EQ(CountLines(log, L"Found WatchGuard gateway", 100), 3u);
  consideration->Stop();
}

// A consideration whose pending wait is dropped without running (the I/O
// side going away) is freed; the next change of the login must not reach it.
TEST_F(UdpFirewallConsiderationTest, AFreedConsiderationIsNotCalledByTheNextLoginChange) {
  // Watches the lifetime without extending it. The inner block drops the test's own reference, so
  // what is left afterwards is the reference held by the pending wait.
  std::weak_ptr<UdpFirewallConsiderationAndroid> weak;
  {
    const auto consideration = Make();
    weak = consideration;
    consideration->Start();
  }
  EXPECT_FALSE(weak.expired()) << "the pending wait holds it";
  clock.reset();  // drops the pending wait and with it the consideration
  EXPECT_TRUE(weak.expired());
  // The settings outlive the consideration, so this change would reach a listener that was left
  // behind. The maximum staying at 10 shows that none acted on it.
  SetLoggedIn(false);
  EXPECT_EQ(MaxPunches(), 10);
  EXPECT_FALSE(log.Contains(L"Decrease max UDP punches to"));
}

// The cast gives null for any other class, so this checks which class is made; the consideration
// is not started.
TEST(CreateUdpFirewallConsiderationTest, MakesThisPlatformsConsideration) {
  const auto consideration = oxnetwork::CreateUdpFirewallConsideration();
  EXPECT_NE(std::dynamic_pointer_cast<UdpFirewallConsiderationAndroid>(consideration), nullptr);
}

}  // namespace

}  // namespace oxtest::udp_firewall_consideration_test
