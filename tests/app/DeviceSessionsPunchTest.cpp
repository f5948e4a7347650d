// Direct UDP paths between the device and its partner, as a person runs
// them (tests/app/DeviceSessions.h): the lab with its ping destinations
// (oxlab --udp), the device that takes such paths (oxbrindle --udp) and the
// partner that punches one once logged in (oxpartner --udp); once more with
// the device and the partner each behind a masquerading namespace, where the
// machine allows network namespaces.

#include "tests/app/DeviceSessions.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace oxtest::device_sessions_punch_test {
namespace {

using device_sessions_test::Clock;
using device_sessions_test::DeviceSessions;
using device_sessions_test::Limit;

// What the issue asks of a punch on this machine: both sides' lines within
// this bound after the user allowed the session.
constexpr std::chrono::seconds kDeviceSessionsPunchBound{10};

const std::regex kDeviceSessionsPunched{"^udp: punched a=[0-9.]+:[0-9]+$"};
const std::regex kDeviceSessionsSwitched{"^udp: carrier switched$"};
const std::regex kDeviceSessionsOnUdp{"^session carriers: .*UDP.*$"};

class DeviceSessionsPunch : public DeviceSessions {
 protected:
  std::vector<std::string> LabOptions() const override { return {"--udp"}; }

  // The partner asks with --udp, the user allows; the partner, logged in.
  std::unique_ptr<ChildProgram> AllowedUdpPartner() {
    if (!OpenPage()) return nullptr;
    auto partner = Partner({"--to", id, "--seconds", "600", "--udp"});
    if (!PromptShownFor(AskingPartner()) || !Click("Allow")) return nullptr;
    return partner;
  }
  void EndSession(ChildProgram& partner) {
    partner.Signal(SIGTERM);
    partner.Wait(Limit());
    EXPECT_TRUE(device->WaitForLine(std::regex("^session ended \\(.+\\)$"), Limit())) << device->Transcript();
  }
};

TEST_F(DeviceSessionsPunch, BothSidesTakeThePunchedPathSoonAfterAllow) {
  if (!NeedBrowser()) return;
  StartDevice({"--udp"});
  ASSERT_FALSE(HasFatalFailure());
  const std::unique_ptr<ChildProgram> partner = AllowedUdpPartner();
  ASSERT_TRUE(partner);
  const Clock::time_point bound = Clock::now() + kDeviceSessionsPunchBound;
  EXPECT_TRUE(partner->WaitForLine(kDeviceSessionsSwitched, bound)) << partner->Transcript();
  EXPECT_TRUE(Said(*partner, "^udp: punched a=[0-9.]+:[0-9]+$")) << partner->Transcript();
  EXPECT_TRUE(device->WaitForLine(kDeviceSessionsOnUdp, bound)) << device->Transcript();
  // The lab named its ping destinations.
  EXPECT_TRUE(lab->WaitForLine(std::regex("oxlab: ping destinations on "), Limit())) << lab->Transcript();
  EndSession(*partner);
}

// A partner that asks for remote support over a punched path: the device's
// answers to its set-up come over UDP once the session switched, and reach
// the partner's meeting as they would over the router, so the set-up runs to
// its end (the chat goes out after it) instead of the set-up's watchdog
// ending the session. What the device had queued on the router's leg when
// the switch came goes over the path, and what the path brings ahead of what
// the leg still carried waits for it. (On a busy machine the punch may take
// longer than the set-up, which then ends before the switch.)
TEST_F(DeviceSessionsPunch, ARemoteSupportSetUpRunsOverThePunchedPath) {
  if (!NeedBrowser()) return;
  StartDevice({"--udp"});
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(OpenPage());
  const std::unique_ptr<ChildProgram> partner =
      Partner({"--to", id, "--seconds", "600", "--udp", "--remote-support", "--chat", "Hello over UDP"});
  ASSERT_TRUE(PromptShownFor(AskingPartner()));
  ASSERT_TRUE(Click("Allow"));
  EXPECT_TRUE(partner->WaitForLine(kDeviceSessionsSwitched, Limit())) << partner->Transcript();
  EXPECT_TRUE(Said(*partner, "^chat sent$") || partner->WaitForLine(std::regex("^chat sent$"), Limit()))
      << partner->Transcript();
  EXPECT_TRUE(device->WaitForLine(kDeviceSessionsOnUdp, Limit())) << device->Transcript();
  EndSession(*partner);
}

// A partner that vanishes without a word once the session runs over the
// punched path: the router's leg goes at once, the session lives on over UDP
// (the router's carrier was the passive one) until the device hears no more
// heartbeats from the partner, and then ends as left by the partner.
TEST_F(DeviceSessionsPunch, ASessionWhosePartnerVanishedEndsWithItsHeartbeats) {
  if (!NeedBrowser()) return;
  StartDevice({"--udp"});
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(OpenPage());
  const std::unique_ptr<ChildProgram> partner =
      Partner({"--to", id, "--seconds", "600", "--udp", "--remote-support", "--chat", "Hello over UDP"});
  ASSERT_TRUE(PromptShownFor(AskingPartner()));
  ASSERT_TRUE(Click("Allow"));
  ASSERT_TRUE(partner->WaitForLine(std::regex("^chat sent$"), Limit())) << partner->Transcript();
  ASSERT_TRUE(device->WaitForLine(std::regex("^session carriers: UDP \\(Tcp\\)$"), Limit())) << device->Transcript();
  partner->Signal(SIGKILL);
  partner->Wait(Limit());
  EXPECT_TRUE(device->WaitForLine(std::regex("^session carriers: UDP$"), Limit())) << device->Transcript();
  EXPECT_TRUE(device->WaitForLine(std::regex("^session ended \\(ended by the partner\\)$"), Limit()))
      << device->Transcript();
}

TEST_F(DeviceSessionsPunch, ADeviceWithoutUdpStaysOnTheRouter) {
  if (!NeedBrowser()) return;
  StartDevice();
  ASSERT_FALSE(HasFatalFailure());
  const std::unique_ptr<ChildProgram> partner = AllowedUdpPartner();
  ASSERT_TRUE(partner);
  // The partner's handshake went before its message; the device answered the
  // message and never the handshake.
  ASSERT_TRUE(partner->WaitForLine(std::regex("^message acknowledged$"), Limit())) << partner->Transcript();
  EndSession(*partner);
  EXPECT_TRUE(Said(*device, "^session carriers: Tcp$")) << device->Transcript();
  EXPECT_FALSE(Said(*device, "^session carriers: .*UDP")) << device->Transcript();
  EXPECT_FALSE(Said(*partner, "^udp: ")) << partner->Transcript();
}

// The lab stays in the test's namespace; the device and the partner each run
// in a namespace of their own behind a second one that masquerades their
// traffic (NAT), takes nothing new from outside but the test's own
// connections (the browser's) and routes the lab's block to the test's
// namespace. An unsolicited datagram leaves no trace in the NAT (it is
// dropped before its connection is recorded), so that a side's own punches
// later keep their ports, as with a NAT that maps each socket to one port. Both
// sides' punches meet in the test's namespace, between the two NATs' public
// addresses (198.18.K.6 and 198.18.K.10). Addresses of the benchmarking
// range 198.18.0.0/15, K a number this test process holds (ClaimNumber), so
// that copies of the test run at once keep apart.
class DeviceSessionsPunchBehindNat : public DeviceSessionsPunch {
 protected:
  void SetUp() override {
    const std::string why = Unavailable();
    if (!why.empty()) {
      if (UnderCi()) GTEST_FAIL() << "network namespaces are needed (CI=true): " << why;
      GTEST_SKIP() << why;
    }
    DeviceSessionsPunch::SetUp();
    if (HasFatalFailure()) return;
    const int number = ClaimNumber();
    ASSERT_NE(number, 0) << "every number of the namespaces is taken by other test processes";
    subnet_ = std::to_string(number);
    screensPort_ = HoldLoopbackPort();
    ASSERT_NE(screensPort_, 0);
    labBlock_ = address.substr(0, address.rfind('.'));
    made_ = true;
    // The script and its output stay in the test's home.
    const std::filesystem::path script = home / "namespaces.sh";
    std::ofstream(script) << SetUpScript();
    ASSERT_EQ(std::system(("bash -x " + script.string() + " > " + (home / "namespaces.log").string() + " 2>&1").c_str()), 0)
        << "the namespaces could not be made: see " << (home / "namespaces.log").string();
  }
  void TearDown() override {
    DeviceSessionsPunch::TearDown();
    if (made_) {
      for (const char side : {'1', '2'}) {
        Shell("ip netns del " + Inner(side) + " 2>/dev/null; ip netns del " + Nat(side) + " 2>/dev/null");
      }
      Shell("nft delete table ip oxt" + subnet_ + " 2>/dev/null");
    }
    if (claim_ >= 0) ::close(claim_);
    claim_ = -1;
  }
  std::vector<std::string> Launcher(const std::string& program) const override {
    return {ipPath_, "netns", "exec", Inner(program == "oxbrindle" ? '1' : '2')};
  }
  // The device's public address, as its NAT masquerades it.
  std::string DevicePublic() const { return "198.18." + subnet_ + ".6"; }
  // The device's screens page: the same port of 127.0.0.1 here leads there
  // (held here, so that nothing else is taken for it).
  std::vector<std::string> DeviceOptions() const { return {"--udp", "--screens-port", std::to_string(screensPort_)}; }

 private:
  // A port of 127.0.0.1 held here for the test's time (its connections go
  // to the device, so no other program here may take it); 0 when none.
  std::uint16_t HoldLoopbackPort() {
    boost::system::error_code error;
    held_.open(boost::asio::ip::tcp::v4(), error);
    if (!error) held_.bind({boost::asio::ip::make_address_v4("127.0.0.1"), 0}, error);
    if (!error) held_.listen(1, error);
    const std::uint16_t port = error ? 0 : held_.local_endpoint(error).port();
    return error ? 0 : port;
  }
  // A number K of the namespaces, links and addresses that no other test
  // process holds (a lock on a file of its own, which the system lets go
  // with the process): what a process that held it before left may be
  // removed. 0 when all are held.
  int ClaimNumber() {
    const int first = static_cast<int>(::getpid() % 250);
    for (int i = 0; i < 250; ++i) {
      const int number = (first + i) % 250 + 1;
      const std::filesystem::path file =
          std::filesystem::temp_directory_path() / ("oxpunch-nat-" + std::to_string(number) + ".lock");
      const int fd = ::open(file.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
      if (fd < 0) continue;
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        claim_ = fd;
        return number;
      }
      ::close(fd);
    }
    return 0;
  }
  static int Shell(const std::string& script) {
    return std::system(("bash -c '" + script + "' >/dev/null 2>&1").c_str());
  }
  // Why the run cannot be made here; empty when it can.
  std::string Unavailable() {
    if (::geteuid() != 0) return "network namespaces need root";
    for (const char* tool : {"ip", "nft", "sysctl"}) {
      if (Shell(std::string("command -v ") + tool) != 0) return std::string(tool) + " is missing (scripts/setup.sh)";
    }
    const std::string probe = "oxprobe" + std::to_string(::getpid());
    if (Shell("ip netns add " + probe + " && ip netns del " + probe) != 0) {
      return "the kernel refuses network namespaces (ip netns add failed)";
    }
    ipPath_ = Shell("test -x /usr/sbin/ip") == 0 ? "/usr/sbin/ip" : "/sbin/ip";
    return {};
  }
  std::string Nat(char side) const { return "oxn" + subnet_ + "x" + side; }
  std::string Inner(char side) const { return "oxi" + subnet_ + "x" + side; }
  std::string SetUpScript() const {
    const std::string k = subnet_;
    // What a run of an earlier process with the same number left goes first.
    std::string script;
    for (const char side : {'1', '2'}) {
      script += "ip netns del " + Inner(side) + " 2>/dev/null; ip netns del " + Nat(side) + " 2>/dev/null\n";
    }
    script += "nft delete table ip oxt" + k + " 2>/dev/null\nset -e\n";
    for (const char side : {'1', '2'}) {
      const int base = (side - '0') * 4;
      const std::string n = Nat(side);
      const std::string i = Inner(side);
      const std::string r = "oxr" + k + "x" + side;
      const std::string rootAddress = "198.18." + k + "." + std::to_string(base + 1);
      const std::string natUp = "198.18." + k + "." + std::to_string(base + 2);
      const std::string natDown = "198.19." + k + "." + std::to_string(base + 1);
      const std::string inner = "198.19." + k + "." + std::to_string(base + 2);
      script += "ip netns add " + n + "; ip netns add " + i + "\n";
      script += "ip link add " + r + " type veth peer name up0 netns " + n + "\n";
      script += "ip addr add " + rootAddress + "/30 dev " + r + "; ip link set " + r + " up\n";
      // The lab's block arrives on the link from outside, and what comes in
      // on it is forwarded to the other side's NAT (only on these links).
      script += "sysctl -qw net.ipv4.conf." + r + ".route_localnet=1\n";
      script += "sysctl -qw net.ipv4.conf." + r + ".forwarding=1\n";
      script += "ip -n " + n + " addr add " + natUp + "/30 dev up0; ip -n " + n + " link set up0 up\n";
      script += "ip -n " + n + " link add down0 type veth peer name eth0 netns " + i + "\n";
      script += "ip -n " + n + " addr add " + natDown + "/30 dev down0; ip -n " + n + " link set down0 up\n";
      script += "ip -n " + i + " addr add " + inner + "/30 dev eth0; ip -n " + i + " link set eth0 up\n";
      script += "ip -n " + n + " route add default via " + rootAddress + "\n";
      script += "ip -n " + i + " route add default via " + natDown + "\n";
      script += "ip route add " + inner + "/32 via " + natUp + "\n";
      for (const std::string& ns : {n, i}) {
        // Only 127.0.0.1 stays local: the lab's block is routed outwards.
        script += "ip -n " + ns + " link set lo up\n";
        script += "ip -n " + ns + " route del local 127.0.0.0/8 dev lo table local\n";
        script += "ip -n " + ns + " route replace local 127.0.0.1/32 dev lo table local\n";
        script += "ip netns exec " + ns + " sysctl -qw net.ipv4.conf.all.route_localnet=1\n";
      }
      script += "ip -n " + n + " route add " + labBlock_ + ".0/24 via " + rootAddress + "\n";
      script += "ip -n " + i + " route add " + labBlock_ + ".0/24 via " + natDown + "\n";
      script += "ip netns exec " + n + " sysctl -qw net.ipv4.ip_forward=1\n";
      script += "ip netns exec " + n + " nft -f - <<EOF\n"
                "table ip nat {\n"
                "  chain post { type nat hook postrouting priority 100; oifname up0 masquerade; }\n"
                "}\n"
                "table ip filter {\n"
                "  chain inbound { type filter hook forward priority 0; policy accept;\n"
                "    iifname up0 ct state new ip saddr != " + rootAddress + " drop; }\n"
                "  chain own { type filter hook input priority 0; policy accept;\n"
                "    iifname up0 ct state new drop; }\n"
                "}\n"
                "EOF\n";
      if (side == '1') {
        // The screens page checks that it was asked for as 127.0.0.1 and its
        // port: the browser's connections to that port here go to the
        // device's address (from the link's own address), and from there to
        // its 127.0.0.1.
        const std::string port = std::to_string(screensPort_);
        script += "nft -f - <<EOF\n"
                  "table ip oxt" + k + " {\n"
                  "  chain out { type nat hook output priority -100;\n"
                  "    ip daddr 127.0.0.1 tcp dport " + port + " dnat to " + inner + "; }\n"
                  "  chain post { type nat hook postrouting priority 100;\n"
                  "    oifname " + r + " ip daddr " + inner + " snat to " + rootAddress + "; }\n"
                  "}\n"
                  "EOF\n";
        script += "ip netns exec " + i + " nft -f - <<EOF\n"
                  "table ip nat {\n"
                  "  chain pre { type nat hook prerouting priority -100;\n"
                  "    iifname eth0 ip daddr " + inner + " tcp dport 1024-65535 dnat to 127.0.0.1; }\n"
                  "}\n"
                  "EOF\n";
      } else {
        // The partner's UDP socket on host 60 of the lab's block, inside.
        script += "ip -n " + i + " route add local " + labBlock_ + ".60/32 dev lo table local\n";
        script += "ip -n " + n + " route add " + labBlock_ + ".60/32 via " + inner + "\n";
      }
    }
    return script;
  }

  std::string ipPath_;
  std::string subnet_;
  std::uint16_t screensPort_ = 0;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor held_{io_};
  std::string labBlock_;
  bool made_ = false;
  int claim_ = -1;
};

TEST_F(DeviceSessionsPunchBehindNat, BothSidesPunchThroughTheirNats) {
  if (!NeedBrowser()) return;
  StartDevice(DeviceOptions());
  ASSERT_FALSE(HasFatalFailure());
  const std::unique_ptr<ChildProgram> partner = AllowedUdpPartner();
  ASSERT_TRUE(partner);
  const Clock::time_point bound = Clock::now() + kDeviceSessionsPunchBound;
  EXPECT_TRUE(partner->WaitForLine(kDeviceSessionsSwitched, bound)) << partner->Transcript();
  // The partner's punch reached the device at its NAT's public address.
  const std::string publicAddress = DevicePublic();
  EXPECT_TRUE(Said(*partner, "^udp: punched a=" + std::regex_replace(publicAddress, std::regex("\\."), "\\.") +
                                 ":[0-9]+$"))
      << partner->Transcript();
  EXPECT_TRUE(device->WaitForLine(kDeviceSessionsOnUdp, bound)) << device->Transcript();
  EndSession(*partner);
}

}  // namespace
}  // namespace oxtest::device_sessions_punch_test
