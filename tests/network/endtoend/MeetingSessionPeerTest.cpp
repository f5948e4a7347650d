// A meeting asked for by the GUI side, end to end: the real network start in
// a child process per scenario (milestone B's world), the master peer
// answering "ConnectToMeeting" and the router peer holding the meeting. The
// device hosts a new meeting or joins a known one (with its password's key),
// introduces itself at the router as host (request kind 3 and the session
// mode) or as a participant (kind 2), and the GUI gets one status.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/GenericSessionIdentifier.h"
#include "tests/network/endtoend/MilestoneBWorld.h"

namespace oxtest::meeting_session_peer_test {

namespace {

using namespace oxtest::milestone_b;

constexpr std::int32_t kNewMeeting = 123456789;  // the master peer's first new meeting
constexpr std::int32_t kKnownMeeting = 555;

void SendMeetingRequest(startworld::GuiEndpoint& gui, const std::wstring& meeting, std::int32_t flags,
                        const std::wstring& password) {
  oxhelper::BCommand request(2);
  request.SetCommandClass(2);
  request.AddParamString(1, meeting);
  request.AddParamInt(13, 9);
  request.AddParamInt(16, flags);
  if (!password.empty()) request.AddParamString(19, password);
  request.AddParamInt(252, 4711);
  request.AddParamInt(255, 77);
  static_cast<oxinterprocessbase::InterProcessBase&>(gui).SendCommand(request, 1);
}

// The route records the device sent to the router.
std::vector<peers::WireRouteRecord> RouteRecords(const RouterPeer& router) {
  std::vector<peers::WireRouteRecord> records;
  for (const FrameRecord& frame : router.Log()->Frames(FrameDirection::In)) {
    if (frame.Type() != RouterPeer::kRequestConnect) continue;
    if (const auto record = peers::ReadWireRouteRecord(frame.body)) records.push_back(*record);
  }
  return records;
}

TEST(MeetingSessionPeer, TheDeviceHostsOrJoinsAMeetingThroughTheMastersRouter) {
  const struct {
    const char* name;
    std::wstring meeting;
    std::int32_t flags;
    std::wstring password;
    std::wstring status;          // what the GUI is told
    std::int32_t meetingNumber;   // at the router (0: the device does not go there)
    std::uint8_t kind;
  } cases[] = {
      {"a new meeting is hosted", oxhelper::kSpecialIdNewMeeting, 0, L"", L"Success", kNewMeeting, 3},
      {"a known meeting is joined with its password", L"m555", 1, L"secret", L"Success", kKnownMeeting, 2},
      {"a wrong password is refused", L"m555", 1, L"wrong", L"PasswordWrong", 0, 0},
      {"an unknown meeting is refused", L"m556", 0, L"", L"MeetingNotFound", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InChild([&c] {
      Peers peers;
      ASSERT_TRUE(peers.master.Listening());
      Device device(peers);
      ASSERT_TRUE(device.started);
      ASSERT_TRUE(device.loggedIn);
      // The creator needs the device's own private key.
      ASSERT_TRUE(DeviceCertified(device.world));
      RouterPeer& router = device.router;
      MasterPeer::Meetings meetings;
      meetings.router = router.Address();
      meetings.known = {{kKnownMeeting, "secret"}};
      peers.master.SetMeetings(meetings);

      SendMeetingRequest(*device.gui, c.meeting, c.flags, c.password);

      ASSERT_TRUE(oxtest::Eventually([&] {
        device.world.clock->Advance(boost::posix_time::seconds(0));
        return !GuiSessionCommands(*device.gui, kConnectStatus).empty();
      }));
      const auto statuses = GuiSessionCommands(*device.gui, kConnectStatus);
      ASSERT_EQ(statuses.size(), 1u);
      EXPECT_EQ(statuses[0]->GetParamString(8).second, c.status);
      EXPECT_EQ(statuses[0]->GetParamInt(250).second, 77);

      // One encrypted, verified request; a password travels only as its key.
      const auto requests = RequestsOf(peers.master, "ConnectToMeeting");
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].type, 29);
      EXPECT_TRUE(requests[0].verified);
      EXPECT_EQ(requests[0].parameters.count("salt"), c.flags != 0 ? 1u : 0u);
      if (!c.password.empty()) {
        const std::string text(requests[0].text);
        EXPECT_EQ(text.find(std::string(c.password.begin(), c.password.end())), std::string::npos);
        EXPECT_EQ(requests[0].binary.size(), 32u);
      }

      if (c.meetingNumber == 0) {
        EXPECT_TRUE(peers.master.MeetingGrants().empty());
        EXPECT_TRUE(RouteRecords(router).empty());
        EXPECT_TRUE(oxtest::Eventually([] { return OnlyDeviceSession() == nullptr; }));
        return;
      }
      EXPECT_EQ(statuses[0]->GetParamString(15).second, oxhelper::MeetingIdentifier(c.meetingNumber).ToString());
      const auto grants = peers.master.MeetingGrants();
      ASSERT_EQ(grants.size(), 1u);
      EXPECT_EQ(grants[0].meetingNumber, c.meetingNumber);
      EXPECT_EQ(grants[0].host, c.kind == 3);
      ASSERT_TRUE(oxtest::Eventually([&] { return !RouteRecords(router).empty(); }));
      const auto records = RouteRecords(router);
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].source, kDevice);
      EXPECT_EQ(records[0].remote, static_cast<std::uint32_t>(c.meetingNumber));
      EXPECT_EQ(records[0].kind, c.kind);
      EXPECT_EQ(records[0].actionId, static_cast<std::uint32_t>(grants[0].routeValue));
      const auto types = DeviceTypesAtRouter(router);
      ASSERT_GE(types.size(), 2u);
      EXPECT_EQ(types[0], RouterPeer::kIdentify);
      EXPECT_EQ(types[1], RouterPeer::kRequestConnect);
      if (c.kind == 3) {
        ASSERT_TRUE(oxtest::Eventually([&] { return Contains(DeviceTypesAtRouter(router), RouterPeer::kSessionMode); }));
        EXPECT_EQ(DeviceTypesAtRouter(router)[2], RouterPeer::kSessionMode);
      }
      const auto session = OnlyDeviceSession();
      ASSERT_TRUE(session);
      EXPECT_TRUE(session->meetingFlag.load());
      EXPECT_EQ(session->meetingIdentifier.GetNumber(), c.meetingNumber);
      EXPECT_EQ(session->encryptionStatus.load(), oxnetwork::OXSessionInformation::kEncryptionMeeting);
      EXPECT_TRUE(GuiSessionCommands(*device.gui, kSessionEnded).empty());
    });
  }
}

}  // namespace
}  // namespace oxtest::meeting_session_peer_test
