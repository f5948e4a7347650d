// Direct UDP paths between the device and its partner, as a person runs
// them (tests/app/DeviceSessions.h): the lab with its ping destinations
// (oxlab --udp), the device that takes such paths (oxbrindle --udp) and the
// partner that punches one once logged in (oxpartner --udp).

#include "tests/app/DeviceSessions.h"

#include <chrono>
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

}  // namespace
}  // namespace oxtest::device_sessions_punch_test
