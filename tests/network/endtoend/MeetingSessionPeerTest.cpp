// A meeting asked for by the GUI side, end to end: the real network start in
// a child process per scenario (milestone B's world), the master peer
// answering "ConnectToMeeting" and the router peer holding the meeting. The
// device hosts a new meeting or joins a known one (with its password's key),
// introduces itself at the router as host (request kind 3 and the session
// mode) or as a participant (kind 2), and the GUI gets one status. A
// participant that joins the hosted meeting at the router is put to the GUI
// and gets the meeting's key.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/GenericSessionIdentifier.h"
#include "encryption/crypto/CAESEncryption.h"
#include "network/session/SessionMemberInterfaces.h"
#include "tests/network/endtoend/MilestoneBWorld.h"
#include "tests/peers/master/MasterPeerCrypto.h"
#include "tests/peers/partner/MeetingIssuer.h"
#include "tests/peers/partner/MeetingJoiner.h"
#include "tests/peers/partner/PartnerCryptoV1.h"
#include "tests/peers/partner/PartnerMachineCertificate.h"
#include "tests/peers/wire/PeerClient.h"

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

// The participant (the scripted meeting joiner, with the partner's legacy
// keys at the master) joins the device's new meeting at the router and asks
// to be let in; the GUI is asked and admits it; the participant gets the
// meeting's key in the first form (it takes no machine keys), named by the
// device, over the router, and opens and verifies it with its own code.
// The meeting's key: one the session held already, or the one the hosted
// meeting makes at the first request.
TEST(MeetingSessionPeer, AParticipantsJoinIsPutToTheGuiAndAnsweredWithTheMeetingsKey) {
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "the session's key" : "the key the hosted meeting makes");
    InChild([held] {
      constexpr std::uint64_t kParticipantsSession = 0x0102030405060708ull;
      Peers peers;
      ASSERT_TRUE(peers.master.Listening());
      // The participant's legacy keys, which the master hands out for it.
      const peers::partnercrypto::RsaPair exchange = peers::partnercrypto::MakeRsaPair(false);
      Device device(peers, [&exchange](ScriptedPartner::Options& options) { options.exchangeKeys = exchange; });
      ASSERT_TRUE(device.started);
      ASSERT_TRUE(device.loggedIn);
      ASSERT_TRUE(DeviceCertified(device.world));
      RouterPeer& router = device.router;
      MasterPeer::Meetings meetings;
      meetings.router = router.Address();
      peers.master.SetMeetings(meetings);
      SendMeetingRequest(*device.gui, oxhelper::kSpecialIdNewMeeting, 0, L"");
      ASSERT_TRUE(oxtest::Eventually([&] {
        device.world.clock->Advance(boost::posix_time::seconds(0));
        return !GuiSessionCommands(*device.gui, kConnectStatus).empty();
      }));
      ASSERT_EQ(GuiSessionCommands(*device.gui, kConnectStatus).front()->GetParamString(8).second, L"Success");
      const auto host = OnlyDeviceSession();
      ASSERT_TRUE(host);
      std::shared_ptr<oxhelper::CAESEncryption> meetingKey;
      if (held) {
        meetingKey = std::make_shared<oxhelper::CAESEncryption>();
        meetingKey->GenerateSessionKeys();
        host->sessionEncryption = meetingKey;
      } else {
        EXPECT_FALSE(host->sessionEncryption);
      }

      peers::PeerClient joiner;
      auto leg = joiner.Connect(router.Endpoint());
      ASSERT_TRUE(leg);
      peers::WireIdentify identify;
      identify.clientId = kPartner;
      identify.flags = kFlagsV1;
      leg->SendIdentify(identify, false);
      peers::WireRouteRecord record;
      record.source = kPartner;
      record.remote = static_cast<std::uint32_t>(kNewMeeting);
      record.routerName = router.Address();
      record.kind = RouterPeer::kMeetingParticipantKind;
      record.actionId = 9;
      leg->SendV1(RouterPeer::kRequestConnect, peers::WireRouteRecordBody(record));
      ASSERT_TRUE(router.WaitForPairing(kDevice, kPartner));
      leg->SendV1(RouterPeer::kMeetingAuthentication,
                  peers::MeetingJoiner::RequestBody(peers::MeetingJoiner::kJoin, kParticipantsSession, kPartner, 0));

      // The GUI is asked for the participant, under the temporary session.
      std::shared_ptr<oxhelper::BCommand> question;
      ASSERT_TRUE(oxtest::Eventually([&] {
        for (const auto& command : GuiSessionCommands(*device.gui, 1)) {
          if (command->GetParamBool(14).second && command->GetParamUInt(1).second == kPartner) question = command;
        }
        return question != nullptr;
      }));
      EXPECT_EQ(question->GetParamInt(9).second, kNewMeeting);
      oxhelper::BCommand admitted(2);
      admitted.SetCommandClass(8);
      admitted.AddParamInt(100, 3);
      admitted.AddParamUInt(252, question->GetParamUInt(252).second);
      static_cast<oxinterprocessbase::InterProcessBase&>(*device.gui).SendCommand(admitted, 1);

      std::optional<peers::MeetingJoiner::Result> result;
      ASSERT_TRUE(oxtest::Eventually([&] {
        for (const FrameRecord& frame : joiner.Log()->Frames(FrameDirection::In)) {
          if (frame.Type() == RouterPeer::kMeetingAuthentication) result = peers::MeetingJoiner::ReadResult(frame.body);
        }
        return result.has_value();
      }));
      EXPECT_EQ(result->result, 3);
      EXPECT_EQ(result->remoteSessionId, kParticipantsSession);
      EXPECT_EQ(result->issuer, kDevice);
      ASSERT_TRUE(result->key);
      ASSERT_EQ(result->key->size(), 260u);
      // Opened and verified by the participant's own code: the meeting's key.
      const auto deviceSignatureKey = peers::mastercrypto::ReadPublicKeyBlob(peers.master.SignatureKeyOf(kDevice));
      ASSERT_TRUE(deviceSignatureKey);
      const auto carried = peers::MeetingJoiner::OpenFirstForm(*result->key, exchange.privateKey, *deviceSignatureKey,
                                                               kDevice, kPartner);
      ASSERT_TRUE(carried);
      if (!held) meetingKey = host->sessionEncryption;
      ASSERT_TRUE(meetingKey);
      std::vector<std::uint8_t> expected(48);
      std::uint32_t length = 48;
      ASSERT_TRUE(meetingKey->WriteEncryptionSessionKey(expected.data(), length));
      // The first form carries the meeting's key and IV; a meeting the device
      // made its key for sends on the device's own stream of it.
      EXPECT_EQ(held ? *carried : peers::MeetingIssuer::SenderMaterial(*carried, kDevice), expected);
      const auto keyRequests = RequestsOf(peers.master, "GetPublicKey");
      ASSERT_EQ(keyRequests.size(), 1u);
      EXPECT_EQ(keyRequests[0].parameters.at("clientid"), std::to_string(kPartner));
    });
  }
}

// The device joins a meeting whose host (the issuer peer, at the router
// before it) admits it with a key: in the first form the device asks the
// master for the issuer's signature key; in the third (its request says it
// takes them) the issuer made the key for the device's certificate at the
// certificate service, where it had its own signed, and the device asks the
// service for the issuer's certificate. The device checks the key, and its
// session's data then leaves encrypted with the key the issuer made.
TEST(MeetingSessionPeer, TheIssuersKeyEncryptsTheJoiningSession) {
  for (const bool thirdForm : {false, true}) {
  SCOPED_TRACE(thirdForm ? "third form" : "first form");
  InChild([thirdForm] {
    Peers peers;
    ASSERT_TRUE(peers.master.Listening());
    const peers::partnercrypto::RsaPair signature = peers::partnercrypto::MakeRsaPair(true);
    Device device(peers, [&signature](ScriptedPartner::Options& options) { options.signatureKeys = signature; });
    ASSERT_TRUE(device.started);
    ASSERT_TRUE(device.loggedIn);
    ASSERT_TRUE(DeviceCertified(device.world));
    peers::PartnerMachineCertificate machine(peers.keepAlive.Endpoint(), kPartner, 1, std::chrono::seconds(30));
    if (thirdForm) ASSERT_TRUE(machine.Certify());
    RouterPeer& router = device.router;
    MasterPeer::Meetings meetings;
    meetings.router = router.Address();
    meetings.known = {{kKnownMeeting, "secret"}};
    peers.master.SetMeetings(meetings);
    // The router lets the device in with the meeting's password.
    MasterPeer& master = peers.master;
    router.ChallengeMeetingPasswords([&master](std::uint32_t meeting) {
      std::optional<peers::WireBytesT> key;
      for (const auto& grant : master.MeetingGrants()) {
        if (static_cast<std::uint32_t>(grant.meetingNumber) == meeting) key = MasterPeer::MeetingKey("secret", grant.salt);
      }
      return key;
    });

    // The issuer holds the meeting at the router.
    peers::PeerClient issuer;
    auto leg = issuer.Connect(router.Endpoint());
    ASSERT_TRUE(leg);
    peers::WireIdentify identify;
    identify.clientId = kPartner;
    identify.flags = kFlagsV1;
    leg->SendIdentify(identify, false);
    peers::WireRouteRecord record;
    record.source = kPartner;
    record.remote = static_cast<std::uint32_t>(kKnownMeeting);
    record.routerName = router.Address();
    record.kind = RouterPeer::kMeetingHostKind;
    record.actionId = static_cast<std::uint32_t>(kKnownMeeting);
    leg->SendV1(RouterPeer::kRequestConnect, peers::WireRouteRecordBody(record));
    leg->SendV1(RouterPeer::kSessionMode, std::vector<std::uint8_t>(28, 0));

    SendMeetingRequest(*device.gui, L"m555", 1, L"secret");
    ASSERT_TRUE(oxtest::Eventually([&] {
      device.world.clock->Advance(boost::posix_time::seconds(0));
      return !GuiSessionCommands(*device.gui, kConnectStatus).empty();
    }));
    const auto status = GuiSessionCommands(*device.gui, kConnectStatus).front();
    ASSERT_EQ(status->GetParamString(8).second, L"Success");
    // The GUI asks the issuer to let the device in, as a meeting link does.
    oxhelper::BCommand join(1);
    join.SetCommandClass(8);
    join.AddParamInt(100, 2);
    join.AddParamUInt64(101, 4711);
    join.AddParamUInt(102, kDevice);
    join.AddParamUInt(105, thirdForm ? 0x10000 : 0);
    join.AddParamInt(252, 4711);
    static_cast<oxinterprocessbase::InterProcessBase&>(*device.gui).SendCommand(join, 1);
    std::optional<peers::MeetingIssuer::Request> request;
    ASSERT_TRUE(oxtest::Eventually([&] {
      device.world.clock->Advance(boost::posix_time::seconds(0));
      for (const FrameRecord& frame : issuer.Log()->Frames(FrameDirection::In)) {
        if (frame.Type() == RouterPeer::kMeetingAuthentication) request = peers::MeetingIssuer::ReadRequest(frame.body);
      }
      return request.has_value();
    })) << ::testing::PrintToString(router.Problems()) << ::testing::PrintToString(DeviceTypesAtRouter(router))
        << ::testing::PrintToString(RouteRecords(router).size());
    EXPECT_EQ(request->state, 2);
    EXPECT_EQ(request->participant, kDevice);
    const peers::WireBytesT material = peers::MeetingIssuer::RandomMaterial();
    peers::MeetingIssuer::Result result;
    result.remoteSessionId = request->remoteSessionId;
    result.issuer = kPartner;
    result.noPseudoRouter = true;
    if (thirdForm) {
      EXPECT_EQ(request->capabilities, 0x10000u);
      const auto deviceKey = machine.PublicKeyOf(kDevice);
      ASSERT_TRUE(deviceKey);
      result.key = peers::MeetingIssuer::ThirdForm(kPartner, kDevice, material, machine.PrivateKey(), *deviceKey);
    } else {
      const auto deviceKey = peers::mastercrypto::ReadPublicKeyBlob(peers.master.PublicKeyOf(kDevice));
      ASSERT_TRUE(deviceKey);
      result.key = peers::MeetingIssuer::FirstForm(kPartner, kDevice, material, signature.privateKey, *deviceKey);
    }
    leg->SendV1(RouterPeer::kMeetingAuthentication, peers::MeetingIssuer::ResultBody(result));

    std::shared_ptr<oxnetwork::OXSessionInformation> session;
    ASSERT_TRUE(oxtest::Eventually([&] {
      session = OnlyDeviceSession();
      return session && session->meetingAuthenticated.load();
    }));
    const auto signatureRequests = RequestsOf(peers.master, "GetSignatureKey");
    if (thirdForm) {
      EXPECT_TRUE(signatureRequests.empty());
    } else {
      ASSERT_EQ(signatureRequests.size(), 1u);
      EXPECT_EQ(signatureRequests[0].parameters.at("clientid"), std::to_string(kPartner));
    }

    // The session's data as the issuer reads it with the key it made (the
    // channel's first 12 bytes leave as they are, uncompressed).
    const std::string text = "joined: data";
    session->legacyDataCmdSender->SendRawData(std::vector<std::uint8_t>(text.begin(), text.end()), 0);
    // The device sends on its own key stream of the meeting's key.
    const peers::WireBytesT deviceSends = peers::MeetingIssuer::SenderMaterial(material, kDevice);
    peers::partnercrypto::Material keyAndIv{};
    std::copy(deviceSends.begin(), deviceSends.end(), keyAndIv.begin());
    std::vector<std::uint8_t> plain;
    ASSERT_TRUE(oxtest::Eventually([&] {
      plain.clear();
      peers::partnercrypto::OfbStream stream(keyAndIv);
      for (const FrameRecord& frame : issuer.Log()->Frames(FrameDirection::In)) {
        std::size_t header = 0;
        if (frame.Type() == 99) {
          header = 8;
        } else if (frame.Type() == 106 && frame.body.size() > 12 && frame.body[8] != 0) {
          header = 12;
        } else {
          continue;
        }
        if (frame.body.size() <= header) continue;
        const auto data = stream.Apply(std::vector<std::uint8_t>(frame.body.begin() + header, frame.body.end()));
        plain.insert(plain.end(), data.begin(), data.end());
      }
      return plain.size() >= text.size() && std::equal(text.begin(), text.end(), plain.begin());
    })) << ::testing::PrintToString(plain) << [&] {
      std::string types;
      for (const FrameRecord& frame : issuer.Log()->Frames(FrameDirection::In)) {
        types += " " + std::to_string(frame.Type()) + "/" + std::to_string(frame.body.size());
      }
      return types;
    }();
  });
  }
}

// The router challenges the joining device for the meeting's password. The
// first challenge is answered at once with the password the GUI gave; when
// the router holds another password the answer is wrong, the router asks
// again, the GUI is asked for a password (type 19) and its answer is right.
TEST(MeetingSessionPeer, TheRouterChallengesAJoiningDeviceForTheMeetingsPassword) {
  const struct {
    const char* name;
    std::string routerPassword;
    bool askedTheGui;
  } cases[] = {
      {"the password is right at once", "secret", false},
      {"the GUI gives the right password", "other", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InChild([&c] {
      Peers peers;
      ASSERT_TRUE(peers.master.Listening());
      Device device(peers);
      ASSERT_TRUE(device.started);
      ASSERT_TRUE(device.loggedIn);
      ASSERT_TRUE(DeviceCertified(device.world));
      RouterPeer& router = device.router;
      MasterPeer::Meetings meetings;
      meetings.router = router.Address();
      meetings.known = {{kKnownMeeting, "secret"}};
      peers.master.SetMeetings(meetings);
      MasterPeer& master = peers.master;
      const std::string routerPassword = c.routerPassword;
      router.ChallengeMeetingPasswords([&master, routerPassword](std::uint32_t meeting) {
        std::optional<peers::WireBytesT> key;
        for (const auto& grant : master.MeetingGrants()) {
          if (static_cast<std::uint32_t>(grant.meetingNumber) == meeting) {
            key = MasterPeer::MeetingKey(routerPassword, grant.salt);
          }
        }
        return key;
      });

      SendMeetingRequest(*device.gui, L"m555", 1, L"secret");
      ASSERT_TRUE(oxtest::Eventually([&] {
        device.world.clock->Advance(boost::posix_time::seconds(0));
        return !router.PasswordAnswers().empty();
      }));
      auto answers = router.PasswordAnswers();
      {
        const auto session = OnlyDeviceSession();
        ASSERT_TRUE(session);
        ASSERT_EQ(peers.master.MeetingGrants().size(), 1u);
        EXPECT_EQ(session->ownDeviceId, kDevice);
        EXPECT_EQ(session->meeting.salt, peers.master.MeetingGrants()[0].salt);
      }
      EXPECT_EQ(answers[0].clientId, kDevice);
      EXPECT_EQ(answers[0].challenge, 0xDEADBEEFu);
      EXPECT_EQ(answers[0].right, !c.askedTheGui);
      EXPECT_FALSE(answers[0].accessKey);
      EXPECT_FALSE(answers[0].loginAt);
      EXPECT_TRUE(answers[0].account);
      EXPECT_TRUE(answers[0].additionalInfo);
      if (c.askedTheGui) {
        std::shared_ptr<oxhelper::BCommand> request;
        ASSERT_TRUE(oxtest::Eventually([&] {
          const auto requests = GuiSessionCommands(*device.gui, 19);
          if (!requests.empty()) request = requests.front();
          return request != nullptr;
        }));
        EXPECT_FALSE(request->HasParam(1));
        oxhelper::BCommand answer(19);
        answer.SetCommandClass(2);
        answer.AddParamString(2, L"other");
        answer.AddParamUInt(252, request->GetParamUInt(252).second);
        static_cast<oxinterprocessbase::InterProcessBase&>(*device.gui).SendCommand(answer, 1);
        ASSERT_TRUE(oxtest::Eventually([&] { return router.PasswordAnswers().size() >= 2; }));
        answers = router.PasswordAnswers();
        EXPECT_EQ(answers[1].challenge, 0xDEADBEF0u);
        EXPECT_TRUE(answers[1].right);
      }
      EXPECT_EQ(router.PasswordAnswers().size(), c.askedTheGui ? 2u : 1u);
      EXPECT_TRUE(GuiSessionCommands(*device.gui, kSessionEnded).empty());
      EXPECT_TRUE(router.Problems().empty());
    });
  }
}

}  // namespace
}  // namespace oxtest::meeting_session_peer_test
