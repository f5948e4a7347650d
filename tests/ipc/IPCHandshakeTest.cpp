/*
 * Tests the hub's side of connecting a process, with scripted clients that can send wrong or badly
 * timed messages. Client and hub exchange challenges and MD5 proofs in commands of type 45; once
 * authenticated, the client registers with type 1 and gets either settings and a response of type
 * 2 or a refusal of type 22. The status on the hub's connector moves from challenge sent to
 * authenticated or failed, and the tests read it there. Messages travel when the fixture is
 * pumped, so a step's effect is checked after Pump().
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ipc/IPCHandshake.h"
#include "tests/support/HexText.h"
#include "tests/ipc/HubFixture.h"

namespace oxtest::ipc_handshake_test {

using oxhelper::CProcessConnector;
using oxtest::ScriptedChannelClient;

namespace {

// Gives the bytes 00, 01, 02 and so on, so Counting(5) is 00 01 02 03 04. A fixed challenge is
// what lets the expected proofs be written down as constants.
std::vector<std::uint8_t> Counting(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

class HubHandshakeTest : public oxtest::HubFixture {};

// The proofs as Python's hashlib.md5 computes them over (challenge + hub key).
TEST_F(HubHandshakeTest, TheHubProvesTheHubKeyOverTheChallengeAsReceived) {
  struct Case {
    std::size_t challengeLength;
    const char* expected;
  };
  // Two lengths show that the digest covers the bytes that came, neither padded nor cut to 16.
  for (const Case& c : {Case{16, "74f2db6819ca06a304d7a86cedf2109c"}, Case{5, "660175e9b89efaa59e1b348f72f43a3b"}}) {
    SCOPED_TRACE(c.challengeLength);
    auto client = Connect();
    ASSERT_TRUE(client->SendChallenge(Counting(c.challengeLength)));
    Pump();
    const auto answer = client->Last(1, 45);
    ASSERT_TRUE(answer);
    EXPECT_EQ(oxtest::HexText(answer->GetParam(10)), c.expected);
    // The size of the hub's challenge does not follow the client's: it is 16 in the 5-byte case as
    // well.
    EXPECT_EQ(answer->GetParam(9).first, 16u) << "the hub's own challenge";
    EXPECT_FALSE(answer->HasParam(255)) << "handshake messages carry no channel parameters";
    // The hub has answered and now waits for the client's proof; answering a challenge does not
    // authenticate anybody.
    EXPECT_EQ(client->ServerEnd()->GetIPCAuthStatus(), CProcessConnector::IPCAuth_ChallengeSent);
  }
  // Ties the test client's own digest to the production helper, so that a wrong calculation in the
  // client cannot hide behind the other tests.
  EXPECT_EQ(ScriptedChannelClient::Md5(Counting(16), oxhelper::IPCHandshake::ClientKey()),
            [] {
              // The temporary vector lives until the end of the full expression, so the pointer
              // from data() is valid while Proof reads it.
              const auto proof = oxhelper::IPCHandshake::Proof(Counting(16).data(), 16,
                                                               oxhelper::IPCHandshake::ClientKey());
              return std::vector<std::uint8_t>(proof.GetBuffer().get(), proof.GetBuffer().get() + proof.GetSize());
            }());
}

TEST_F(HubHandshakeTest, OnlyAnExactProofOfTheClientKeyAuthenticates) {
  struct Case {
    const char* name;
    int lengthChange;
    bool accepted;
  };
  // The length change is applied to the proof sent: 0 keeps its 16 bytes, -1 gives 15 and 1 gives
  // 17. Matching a prefix is not enough, nor are extra bytes tolerated.
  for (const Case& c : {Case{"exact", 0, true}, Case{"15 bytes", -1, false}, Case{"17 bytes", 1, false}}) {
    SCOPED_TRACE(c.name);
    oxtest::LogCapture logs;
    auto client = Connect();
    client->SendChallenge(Counting(16));
    Pump();
    // Taken before the proof goes out, so its status can be read even when the refusal removes the
    // connection from the hub.
    const auto serverEnd = client->ServerEnd();
    client->SendProof(c.lengthChange);
    Pump();
    EXPECT_EQ(serverEnd->GetIPCAuthStatus(),
              c.accepted ? CProcessConnector::IPCAuth_Authenticated : CProcessConnector::IPCAuth_Failed);
    // Checked in both directions: the line must appear for a refused proof and must be absent for
    // the exact one.
    EXPECT_EQ(logs.Contains(L"CInterProcessNetwork::Received_IPCAuth() invalid response", 300), !c.accepted);
  }
}

// The two sides prove different keys. This proof is built over the right challenge and has the
// right length, so the key is the one thing left to refuse.
TEST_F(HubHandshakeTest, AProofWithTheHubKeyIsRefused) {
  auto client = Connect();
  client->SendChallenge(Counting(16));
  Pump();
  // The client has to prove itself over the challenge the hub chose, parameter 9 of the hub's
  // answer, not over its own.
  const auto hubChallenge = client->Last(1, 45)->GetParam(9);
  // A parameter comes as a pair of length and buffer, hence the end pointer at second plus first.
  std::vector<std::uint8_t> challenge(hubChallenge.second.get(), hubChallenge.second.get() + hubChallenge.first);
  const auto wrong = ScriptedChannelClient::Md5(challenge, oxhelper::IPCHandshake::HubKey());
  oxhelper::BCommand proof(45, 1, std::shared_ptr<const oxhelper::BCommand>());
  proof.AddParam(10, wrong.data(), wrong.size());
  const auto serverEnd = client->ServerEnd();
  client->SendRaw(proof);
  Pump();
  EXPECT_EQ(serverEnd->GetIPCAuthStatus(), CProcessConnector::IPCAuth_Failed);
}

// A refused connection hears nothing, so it must not stay in the server's
// list, where it would be routed to and queue its peer's commands for ever.
TEST_F(HubHandshakeTest, AWrongFirstCommandIsRefusedNotForwardedAndTheConnectionDropped) {
  // A registered process that could receive a forwarded command; it is the witness that nothing
  // gets through.
  auto desktop = Registered(4, 77);
  oxtest::LogCapture logs;
  auto client = Connect();
  ASSERT_EQ(hub->GetIntraProcessServer()->GetConnectors().size(), 2u);
  ScriptedChannelClient::Registration registration;
  // A complete registration, but sent without the challenge first. The mask is the one a real GUI
  // registration uses.
  client->Send(client->MakeInit(registration), ScriptedChannelClient::InitMask(2));
  Pump();
  EXPECT_TRUE(logs.Contains(
      L"CInterProcessNetwork::NewInterProcessDataAvailable expected Control_IPCAuth, received CC=1 CT=1", 300));
  EXPECT_EQ(desktop->ReceivedCount(), 0u) << "nothing of it is forwarded";
  // The 1 is the desktop process's own registration.
  EXPECT_EQ(terminal->connected.size(), 1u) << "nor executed";
  EXPECT_EQ(hub->GetIntraProcessServer()->GetConnectors().size(), 1u);
  EXPECT_FALSE(client->ServerEnd()) << "the hub's end is gone";
  EXPECT_FALSE(client->SendChallenge(Counting(16))) << "so the client learns that the connection is dead";
  EXPECT_TRUE(osControl->terminatedSessions.empty());
  EXPECT_TRUE(adapter->lost.empty()) << "no process-lost signal for a process that never was";
}

TEST_F(HubHandshakeTest, AuthenticationCommandsAfterTheHandshakeAreNoHandshake) {
  auto client = Registered();
  const auto serverEnd = client->ServerEnd();
  client->SendChallenge(Counting(16));
  Pump();
  // The challenge is not answered, and the status checked next is unchanged: through the channel a
  // late type 45 does not disturb the connection.
  EXPECT_FALSE(client->Last(1, 45));
  EXPECT_EQ(serverEnd->GetIPCAuthStatus(), CProcessConnector::IPCAuth_Authenticated);

  // Called in another state, the hub refuses.
  oxtest::LogCapture logs;
  // The direct call behaves differently from the same command arriving by channel: it returns
  // false and turns an authenticated connector into a failed one.
  EXPECT_FALSE(hub->Received_IPCAuth(Make(45, 1), serverEnd));
  EXPECT_TRUE(logs.Contains(L"CInterProcessNetwork::Received_IPCAuth() invalid IPCAuthStatus 2", 300));
  EXPECT_EQ(serverEnd->GetIPCAuthStatus(), CProcessConnector::IPCAuth_Failed);
}

TEST_F(HubHandshakeTest, AnIncompatibleVersionIsRefusedWithoutAResponse) {
  struct Case {
    const char* name;
    std::wstring major;
    std::wstring build;
    bool withBuild;
  };
  // Against the matching major 11 and build 71671, each row changes one thing. A missing build
  // counts as incompatible, not as unknown and accepted.
  const Case cases[] = {
      {"build 71672", L"11", L"71672", true},
      {"no build", L"11", L"71671", false},
      {"major 12", L"12", L"71671", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    oxtest::LogCapture logs;
    auto client = Connect();
    ASSERT_TRUE(client->Authenticate());
    ScriptedChannelClient::Registration registration;
    // The process id is what the log line below is recognised by.
    registration.processId = 31;
    registration.major = c.major;
    registration.build = c.build;
    registration.withBuild = c.withBuild;
    client->SendInit(registration);
    Pump();
    // The refusal takes the place of the response and the settings, so a client must not wait for
    // type 2 alone.
    EXPECT_FALSE(client->Last(1, 2)) << "no response";
    EXPECT_TRUE(client->All(1, 3).empty()) << "no settings";
    const auto refusal = client->Last(1, 22);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->GetParamInt(1).second, 8);
    EXPECT_EQ(refusal->GetParamString(7).second, L"IncompatibleVersion");
    // Compared as raw bytes, so the stored width and byte order are pinned as well as the value.
    EXPECT_EQ(oxtest::HexText(refusal->GetParam(2)), "01000000");
    EXPECT_EQ(oxtest::HexText(refusal->GetParam(3)), "310031000000");
    EXPECT_EQ(refusal->GetParamString(4).second, L"0");
    EXPECT_EQ(refusal->GetParamString(5).second, L"71671");
    EXPECT_EQ(refusal->GetParamInt(6).second, 2);
    EXPECT_TRUE(logs.Contains(L"CInterProcessNetwork::Received_Control_InitIPC: version incompatible, process: 31", 70));
    EXPECT_EQ(client->ServerEnd()->GetIPCAuthStatus(), CProcessConnector::IPCAuth_Authenticated)
        << "it stays connected and authenticated";
  }
}

TEST_F(HubHandshakeTest, AnExternalApiClientIsCheckedByItsLevel) {
  auto statistics = std::make_shared<oxtest::RecordingStatisticsSender>();
  // The recorder is installed once and shared by the three cases, which is why its events are
  // cleared at the start of each.
  oxhelper::SetStatisticsEventSender(statistics);
  struct Case {
    const char* name;
    int level;  // 0: parameter 8 missing
    bool accepted;
  };
  // Level 2 is accepted and level 3 is too new; a client that names no level is refused in the
  // same way as one that is too new.
  for (const Case& c : {Case{"missing", 0, false}, Case{"level 3", 3, false}, Case{"level 2", 2, true}}) {
    SCOPED_TRACE(c.name);
    statistics->events.clear();
    auto client = Connect();
    ASSERT_TRUE(client->Authenticate());
    ScriptedChannelClient::Registration registration;
    registration.processType = 16;
    // A build of 1 is no obstacle at level 2: for process type 16 the level in parameter 8
    // decides, not the build.
    registration.build = L"1";
    oxhelper::BCommand init = client->MakeInit(registration);
    // Level 0 is the table's sign for leaving the parameter out, so a 0 is never sent.
    if (c.level != 0) init.AddParamInt(8, c.level);
    client->Send(init, ScriptedChannelClient::InitMask(16));
    Pump();
    EXPECT_EQ(client->Last(1, 2) != nullptr, c.accepted);
    if (c.accepted) {
      EXPECT_EQ(statistics->events, std::vector<std::string>{"MGMR"});
    } else {
      ASSERT_TRUE(client->Last(1, 22));
      EXPECT_EQ(client->Last(1, 22)->GetParamInt(1).second, 9);
      EXPECT_EQ(client->Last(1, 22)->GetParamString(7).second, L"ExternalAPITooNew");
      EXPECT_TRUE(statistics->events.empty());
    }
  }
}

TEST_F(HubHandshakeTest, AGoodRegistrationGetsTheSettingsTheResponseAndTheDeviceId) {
  oxtest::LogCapture logs;
  auto client = Connect();
  ASSERT_TRUE(client->Authenticate());
  ScriptedChannelClient::Registration registration;
  registration.processId = 4711;
  client->SendInit(registration);
  Pump();

  const auto received = client->Received();
  // Starts at the size, meaning not found. While it has that value, commands of type 3 count as
  // settings sent before the response; the device id, also type 3, comes later and is not counted.
  std::size_t responseAt = received.size();
  std::size_t settingsBefore = 0;
  for (std::size_t i = 0; i < received.size(); ++i) {
    if (received[i]->GetCommandType() == 2) responseAt = i;
    if (received[i]->GetCommandType() == 3 && responseAt == received.size()) ++settingsBefore;
  }
  ASSERT_LT(responseAt, received.size());
  EXPECT_GT(settingsBefore, 10u) << "every machine setting comes first";

  const auto& response = received[responseAt];
  EXPECT_EQ(response->GetParamInt(6).second, 2);
  EXPECT_EQ(response->GetParamUInt(1).second, 1u);
  // A mask of running processes: 1 for the network side plus 2 for the GUI makes 3.
  EXPECT_EQ(response->GetParamInt(3).second, 3) << "the network side and this GUI";
  EXPECT_EQ(response->GetParamInt(4).first, 4u);
  EXPECT_EQ(response->GetParamBool(5), std::make_pair(1u, false));
  EXPECT_EQ(response->GetParamString(8).second, L"11");
  EXPECT_EQ(response->GetParamString(9).second, L"0");
  EXPECT_EQ(response->GetParamString(10).second, L"71671");
  EXPECT_EQ(response->GetParamBool(7), std::make_pair(1u, false));

  // Exactly one message follows the response, the device id.
  ASSERT_EQ(received.size(), responseAt + 2);
  const auto& id = received.back();
  EXPECT_EQ(id->GetCommandType(), 3);
  EXPECT_EQ(id->GetParamString(1).second, L"ClientIdOfSession");
  EXPECT_EQ(id->GetParamInt(2), std::make_pair(4u, 123456789));
  EXPECT_TRUE(logs.Contains(L"CInterProcessNetwork::SetWendrakeIDforSession() id=123456789 session=0 ptype=2", 100));
  EXPECT_TRUE(logs.Contains(L"CInterProcessNetwork::Received_Control_InitIPC: Connecting process: 4711", 70));
  EXPECT_TRUE(logs.Contains(L"CInterProcessNetwork::Received_Control_InitIPC: Send InitIPC_Response to process: 4711", 70));

  const auto serverEnd = client->ServerEnd();
  EXPECT_EQ(serverEnd->GetProcessType(), 2u);
  EXPECT_EQ(serverEnd->GetProcessID(), 4711);
  EXPECT_EQ(serverEnd->GetSessionID(), 0);
  EXPECT_EQ(serverEnd->GetWendrakeID(), 123456789u);
  EXPECT_EQ(terminal->guiSessions, std::vector<std::int32_t>{0});
  ASSERT_EQ(terminal->connected.size(), 1u);
  // The tuple holds process id, session and process type as the terminal side was told them.
  EXPECT_EQ(terminal->connected[0], std::make_tuple(4711, 0, 2u));
  EXPECT_EQ(terminal->lastDescription.version, L"15.0.1");
  EXPECT_EQ(terminal->lastDescription.capabilities2, 0x22u);
  ASSERT_EQ(terminal->statusInfo.size(), 1u);
  EXPECT_EQ(terminal->statusInfo[0], std::make_tuple(0, true, false));
  EXPECT_EQ(online->calls, std::vector<std::wstring>{L"Online"}) << "a GUI takes the device online";

  // The still-pending response can be asked for once more with type 108.
  client->ClearReceived();
  // Two requests bring one response: the first uses up the pending one and the second finds none.
  client->Send(*Make(108, 1), 1);
  client->Send(*Make(108, 1), 1);
  Pump();
  EXPECT_EQ(client->All(1, 2).size(), 1u);
}

TEST_F(HubHandshakeTest, WithoutADeviceIdNoIdIsSent) {
  // Zero stands for no device id. The last message is then the response itself, where otherwise
  // the id would follow it.
  terminal->deviceId = 0;
  auto client = Connect();
  ASSERT_TRUE(client->Authenticate());
  client->SendInit(ScriptedChannelClient::Registration());
  Pump();
  ASSERT_TRUE(client->Last(1, 2));
  EXPECT_EQ(client->Received().back()->GetCommandType(), 2);
}

}  // namespace

}  // namespace oxtest::ipc_handshake_test
