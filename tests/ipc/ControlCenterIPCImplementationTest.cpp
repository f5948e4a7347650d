// The device-management service of a client process over a recording send:
// what each operation puts on the channel (control type 71 and its function),
// what the network side's answers call, the packets it delivers with their
// acknowledgements, the managed-device packets decrypted for the account,
// and what the end of the channel does to everything still waiting.
#include <gtest/gtest.h>

#include <boost/uuid/uuid.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/CRCmdAck.h"
#include "core/runtime/CByteArrayWrapper.h"
#include "core/runtime/ErrorCategories.h"
#include "core/runtime/Logging.h"
#include "encryption/crypto/CipherRSA.h"
#include "encryption/crypto/CipherSymetricAuthenticatedBase.h"
#include "encryption/crypto/CryptoKey.h"
#include "encryption/crypto/CryptoKeyRSA.h"
#include "encryption/crypto/RandomSource.h"
#include "ipc/ControlCenterCallbackHandle.h"
#include "ipc/ControlCenterIPCImplementation.h"
#include "tests/peers/keys/TestPkiKeys.h"
#include "tests/support/LogCapture.h"

namespace oxtest::control_center_test {

namespace {

using oxhelper::BCommand;
using oxinterprocessbase::DeviceManagement::ControlCenterIPCImplementation;
using AccountInfo = ControlCenterIPCImplementation::AccountInfo;
using CallbackData = ControlCenterIPCImplementation::CallbackData;
using SendResult = ControlCenterIPCImplementation::SendResult;
using Command = std::shared_ptr<BCommand>;

// Makes ids that are the same in every run and differ by their first byte: Counting(9) is the
// bytes 9, 10 and so on to 24. Past 255 the values start again at 0.
boost::uuids::uuid Counting(std::uint8_t first) {
  boost::uuids::uuid id{};
  for (std::size_t i = 0; i < id.size(); ++i) id.data[i] = static_cast<std::uint8_t>(first + i);
  return id;
}

// The frame shared by what goes over this channel: class 1, type 71, and the function number in
// parameter 1. The other parameters depend on the function.
Command Function(std::int32_t function) {
  auto command = std::make_shared<BCommand>(71, 1, std::shared_ptr<const BCommand>());
  command->AddParamInt(1, function);
  return command;
}

std::shared_ptr<oxencrypt::CryptoKeyRSA> AccountKey() {
  oxencrypt::RandomSource random;
  return std::make_shared<oxencrypt::CryptoKeyRSA>(oxtest::keys::TestMachinePrivateKey(0), random);
}

// What a send did: the command, whether only-if-connected.
struct Sent {
  BCommand command;
  bool onlyIfConnected;
};

class ControlCenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::SetLogLevel(50);
    centre = ControlCenterIPCImplementation::Create([this](BCommand& command, bool onlyIfConnected) {
      // Recorded before the result is decided, so a refused or failed send is found in sent as
      // well; a test must look at the return value to tell them apart.
      sent.push_back({command, onlyIfConnected});
      // A missing endpoint fails any send. A missing connection refuses only those that ask for
      // one, so with connected false the other sends still go through.
      if (!endpoint) return SendResult::NoEndpoint;
      return onlyIfConnected && !connected ? SendResult::Refused : SendResult::Sent;
    });
  }

  // Needs at least one send since sent was last cleared; on an empty vector back() is undefined.
  const BCommand& Last() const { return sent.back().command; }
  std::int32_t LastFunction() const { return Last().GetParamInt(1).second; }
  boost::uuids::uuid LastUuid(std::uint8_t id) const { return Last().GetParamUuid(id).second; }

  // A packet of the network side (function 6).
  void Deliver(const CallbackData& packet, std::uint32_t acknowledgementId, const boost::uuids::uuid& registration) {
    // The packet travels in 2, the id to acknowledge in 3 and the registration it is meant for in
    // 4. An acknowledgement id of 0 asks for no answer.
    Command command = Function(6);
    command->AddParamByteArray(2, packet.Serialize());
    command->AddParamUInt(3, acknowledgementId);
    command->AddParamUuid(4, registration);
    centre->HandleIpcCommand(command);
  }
  // The send-callback responses sent so far (function 5), as (id, error value).
  std::vector<std::pair<std::uint32_t, std::int32_t>> Acknowledgements() const {
    std::vector<std::pair<std::uint32_t, std::int32_t>> acks;
    for (const Sent& s : sent) {
      // Other sends are passed over, so registrations made in between do not disturb the
      // comparison; the order is that of sending.
      if (s.command.GetParamInt(1).second == 5) {
        acks.emplace_back(s.command.GetParamUInt(2).second, s.command.GetParamInt(3).second);
      }
    }
    return acks;
  }

  std::shared_ptr<ControlCenterIPCImplementation> centre;
  std::vector<Sent> sent;
  bool endpoint = true;
  bool connected = true;
  oxtest::LogCapture log;
};

// ---- what goes out ----------------------------------------------------------------------

TEST_F(ControlCenterTest, EachOperationSendsItsFunctionWithItsParameters) {
  BCommand packet(5, 9, std::shared_ptr<const BCommand>());
  packet.AddParamUInt(1, 123);
  CallbackData data;
  data.firstValue = 77;
  // An empty callback means that no reply is wanted, and the command must then carry no reply id:
  // the second case has no parameter 4.
  const auto noReply = ControlCenterIPCImplementation::ReplyCallback();
  const auto reply = [](const boost::system::error_code&, const BCommand&) {};
  const auto flag = [](bool) {};

  // One operation and the whole of what it must send. Generated ids cannot be known beforehand, so
  // "uuid" checks only the length and "uint:reply" only that the id is not 0.
  struct Case {
    const char* name;
    std::function<bool()> call;
    std::int32_t function;
    std::map<int, std::string> params;  // id -> "uint:N", "int:N", "bytes:N", "uuid", "byte:N"
    bool onlyIfConnected;
  };
  // Serialised packets are compared by their number of bytes; their content is not looked at here.
  const std::string packetBytes = std::to_string(packet.Serialize().first);
  const std::string dataBytes = std::to_string(data.Serialize().first);
  // Functions 3, 4, 9 and 11 must ask for a connected network side, and the others must not.
  // Optional parts are left out and not sent empty: without an object function 2 has no parameter
  // 5, though its zero numbers are still sent. The two notify cases pass the same 70 and 71, so
  // only the order and the function tell them apart.
  const Case cases[] = {
      {"send packet", [&] { return centre->SendPacket(3, packet, &data, reply); }, 3,
       {{2, "uint:3"}, {3, "bytes:" + packetBytes}, {4, "uint:reply"}, {5, "bytes:" + dataBytes}}, true},
      {"send packet without data or reply", [&] { return centre->SendPacket(3, packet, nullptr, noReply); }, 3,
       {{2, "uint:3"}, {3, "bytes:" + packetBytes}}, true},
      {"send packet with argument", [&] { return centre->SendPacketWithArgument(4, packet, 44, &data, reply); }, 4,
       {{2, "uint:4"}, {3, "bytes:" + packetBytes}, {4, "uint:reply"}, {5, "uint:44"}, {6, "bytes:" + dataBytes}},
       true},
      {"send packet for account",
       [&] { return centre->SendPacketForAccount(9, packet, data, reply, [](const AccountInfo&, bool) {}); }, 9,
       {{2, "uint:9"}, {3, "bytes:" + packetBytes}, {4, "bytes:" + dataBytes}, {5, "uint:reply"}, {6, "uuid"}}, true},
      {"send command with ids", [&] { return centre->SendCommandWithIds(packet, 1, 2, 3, Counting(9), reply); }, 11,
       {{2, "bytes:" + packetBytes}, {3, "uint:1"}, {4, "uint:2"}, {5, "uint:3"}, {6, "uuid"}, {7, "uint:reply"}},
       true},
      {"request with object", [&] { return centre->RequestWithObject(2, -3, 4, &packet, flag); }, 2,
       {{2, "uint:2"}, {3, "int:-3"}, {4, "int:4"}, {5, "bytes:" + packetBytes}, {6, "uuid"}}, false},
      {"request without object", [&] { return centre->RequestWithObject(2, 0, 0, nullptr, flag); }, 2,
       {{2, "uint:2"}, {3, "int:0"}, {4, "int:0"}, {6, "uuid"}}, false},
      {"notify pair", [&] { return centre->NotifyPair(70, 71); }, 7, {{2, "uint:70"}, {3, "uint:71"}}, false},
      {"query flag", [&] { return centre->QueryFlag(flag); }, 8, {{2, "uuid"}}, false},
      {"rights", [&] { return centre->RequestRights(Counting(1), [](std::uint32_t) {}); }, 13, {{2, "uuid"}, {3, "uuid"}},
       false},
      {"public key", [&] { return centre->RequestPublicKey(Counting(1), [](auto) {}); }, 12, {{2, "uuid"}, {3, "uuid"}},
       false},
      {"query state", [&] { return centre->QueryState(flag); }, 16, {{2, "uuid"}}, false},
      {"notify pair reversed", [&] { return centre->NotifyPairReversed(70, 71); }, 15, {{2, "uint:71"}, {3, "uint:70"}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    EXPECT_TRUE(c.call());
    ASSERT_EQ(sent.size(), 1u);
    const BCommand& command = Last();
    EXPECT_EQ(command.GetCommandClass(), 1);
    EXPECT_EQ(command.GetCommandType(), 71);
    EXPECT_EQ(LastFunction(), c.function);
    EXPECT_EQ(sent.back().onlyIfConnected, c.onlyIfConnected);
    std::map<int, std::string> params;
    for (const auto& [id, param] : command.GetParams()) {
      // Parameter 1 was checked above, and 254 is kept out of the comparison.
      if (id == 1 || id == 254) continue;
      // An id the table does not list gives an empty form, which ends in the byte branch below and
      // still enters params. The final comparison then fails, so an extra parameter is noticed as
      // surely as a missing one.
      const std::string& expected = c.params.count(id) ? c.params.at(id) : std::string();
      if (expected == "uuid") {
        params[id] = param.len == 16 ? "uuid" : "length " + std::to_string(param.len);
      } else if (expected.rfind("uint:", 0) == 0) {
        // "uint:reply" begins with "uint:" too and is therefore told apart here. A reply id of 0
        // turns into "uint:0" and fails the comparison.
        params[id] = expected == "uint:reply" ? (command.GetParamUInt(id).second != 0 ? "uint:reply" : "uint:0")
                                              : "uint:" + std::to_string(command.GetParamUInt(id).second);
      } else if (expected.rfind("int:", 0) == 0) {
        params[id] = "int:" + std::to_string(command.GetParamInt(id).second);
      } else {
        params[id] = "bytes:" + std::to_string(param.len);
      }
    }
    EXPECT_EQ(params, c.params);
  }
}

// A packet registration sends function 1 and gives a handle; the handle's
// end cuts the callback and sends function 14 for the same registration.
TEST_F(ControlCenterTest, APacketRegistrationIsAnnouncedAndItsEndUnregisters) {
  int calls = 0;
  // Class first and type second, the reverse of BCommand's constructor: the packet that fits this
  // registration is BCommand(34, 12) below.
  auto handle = centre->RegisterPacketCallback(12, 34, [&](const CallbackData&) { ++calls; });
  ASSERT_TRUE(handle);
  ASSERT_EQ(LastFunction(), 1);
  EXPECT_EQ(Last().GetParamByte(2).second, 12);
  EXPECT_EQ(Last().GetParamByte(3).second, 34);
  // The service chooses this id itself, so the test has to read it from the command before the
  // next send replaces it as the last one.
  const boost::uuids::uuid registration = LastUuid(4);
  const auto* typed = dynamic_cast<oxinterprocessbase::ControlCenterCallbackHandle*>(handle.get());
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->GetId(), registration);
  EXPECT_TRUE(log.Contains(L"oxclientbase::ControlCenterCallbackHandle created (Command Type: 34, Command Class: 12", 70));

  CallbackData packet;
  packet.firstCommand = std::make_shared<BCommand>(34, 12, std::shared_ptr<const BCommand>());
  Deliver(packet, 0, registration);
  // The same command under another registration id. Class and type alone must not be enough, or
  // one packet would be heard once for each registration.
  Deliver(packet, 0, Counting(0));
  EXPECT_EQ(calls, 1) << "only the packet for this registration";

  // Function 14 goes out while the handle is destroyed. Parameter 4 must repeat the id of function
  // 1, as the other side has no other way to tell which registration ends.
  handle.reset();
  EXPECT_EQ(LastFunction(), 14);
  EXPECT_EQ(LastUuid(4), registration);
  EXPECT_EQ(Last().GetParamByte(3).second, 34);
  Deliver(packet, 0, registration);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(log.Contains(L"oxclientbase::ControlCenterCallbackHandle destroyed", 70));

  // Without a client endpoint nothing is registered, and a handle whose
  // endpoint went says so at its end.
  auto late = centre->RegisterPacketCallback(1, 2, [](const CallbackData&) {});
  // late was registered while the endpoint was there and is destroyed without it, so its end has
  // no channel for function 14 and leaves a log line. A new registration gives no handle at all.
  endpoint = false;
  EXPECT_FALSE(centre->RegisterPacketCallback(1, 2, [](const CallbackData&) {}));
  late.reset();
  EXPECT_TRUE(log.Contains(L"ControlCenterCallbackHandle::ControlCenterCallbackHandle ipcBase is NULL", 70));
}

// ---- answers ------------------------------------------------------------------------------------

// Each answer reaches the callback of the UUID it names, once; an answer
// naming another UUID (or one answered already) reaches nobody.
TEST_F(ControlCenterTest, AnswersReachTheCallbackOfTheirUuidOnce) {
  std::vector<std::string> heard;
  centre->QueryFlag([&](bool f) { heard.push_back(std::string("flag8 ") + (f ? "true" : "false")); });
  // Each id must be read right after its request, because LastUuid looks at the latest send.
  // Functions 8, 13 and 16 carry it in parameter 2, functions 2 and 9 in parameter 6.
  const auto flag8 = LastUuid(2);
  centre->QueryState([&](bool f) { heard.push_back(std::string("flag16 ") + (f ? "true" : "false")); });
  const auto flag16 = LastUuid(2);
  centre->RequestWithObject(1, 2, 3, nullptr, [&](bool f) { heard.push_back(std::string("flag2 ") + (f ? "true" : "false")); });
  const auto flag2 = LastUuid(6);
  centre->RequestRights(Counting(1), [&](std::uint32_t n) { heard.push_back("number " + std::to_string(n)); });
  const auto number = LastUuid(2);
  centre->SendPacketForAccount(1, BCommand(), CallbackData(), {}, [&](const AccountInfo& account, bool f) {
    heard.push_back("account " + std::to_string(account.firstNumber) + (f ? " true" : " false"));
  });
  const auto accountId = LastUuid(6);
  // Five and not six: the account send was given an empty reply callback, so only its account
  // callback waits.
  EXPECT_EQ(centre->GetPendingCount(), 5u);

  const auto answer = [&](std::int32_t function, std::uint8_t idParam, const boost::uuids::uuid& id,
                          const std::function<void(BCommand&)>& fill) {
    Command command = Function(function);
    command->AddParamUuid(idParam, id);
    fill(*command);
    centre->HandleIpcCommand(command);
  };
  answer(8, 2, flag16, [](BCommand& c) { c.AddParamBool(3, true); });  // another map's UUID
  answer(8, 2, flag8, [](BCommand& c) { c.AddParamBool(3, true); });
  // The repeated answer says false, so if it were delivered, "flag8 false" would appear in the
  // list below.
  answer(8, 2, flag8, [](BCommand& c) { c.AddParamBool(3, false); });
  answer(16, 2, flag16, [](BCommand& c) { c.AddParamBool(3, false); });
  answer(2, 6, flag2, [](BCommand& c) { c.AddParamBool(7, true); });
  answer(13, 2, number, [](BCommand& c) { c.AddParamUInt(4, 6); });
  AccountInfo account;
  account.firstNumber = 31;
  // The account answer has a function of its own, 10 for a request of 9, and names the id in
  // parameter 3 where the request had it in 6.
  answer(10, 3, accountId, [&](BCommand& c) {
    c.AddParamByteArray(2, account.Serialize());
    c.AddParamBool(4, true);
  });
  // The list follows the order of the answers and not of the requests, and the first answer left
  // no trace: it named the id of another kind of request and did not use that request up, since
  // flag16 was still answered later.
  EXPECT_EQ(heard, (std::vector<std::string>{"flag8 true", "flag16 false", "flag2 true", "number 6", "account 31 true"}));
  EXPECT_EQ(centre->GetPendingCount(), 0u);
}

// The key answer: a stored RSA key, none without parameter 4, and none (with
// the parse line) for bytes that are no key.
TEST_F(ControlCenterTest, TheKeyAnswerGivesTheKeyNoneOrNoneWithALine) {
  const auto key = AccountKey();
  struct Case {
    const char* name;
    std::optional<oxhelper::CByteArrayWrapper> bytes;
    bool withKey;
    bool line;
  };
  // The callback must be called once in all three cases. Two of them give a null key, and the log
  // line is what tells unreadable bytes from a key that was simply not sent.
  const Case cases[] = {
      {"a public key", key->ExportPublicKey(), true, false},
      {"no parameter 4", std::nullopt, false, false},
      {"no key", oxhelper::CByteArrayWrapper("garbage", 7), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    std::vector<std::shared_ptr<oxencrypt::CryptoKey>> keys;
    centre->RequestPublicKey(Counting(2), [&](std::shared_ptr<oxencrypt::CryptoKey> k) { keys.push_back(k); });
    Command command = Function(12);
    // The answer repeats the id that the request just sent in parameter 2.
    command->AddParamUuid(2, LastUuid(2));
    if (c.bytes) command->AddParam(4, *c.bytes);
    centre->HandleIpcCommand(command);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0] != nullptr, c.withKey);
    if (c.withKey) EXPECT_TRUE(keys[0]->ExportPublicKey() == key->ExportPublicKey());
    EXPECT_EQ(log.Contains(L"ControlCenterIPCImplementation::HandleGetKeyCallback: Could not parse Key from Command", 300),
              c.line);
  }
}

// Sends with a reply go only to a connected network side: refused, the reply
// hears "IPC not available" at once (and the account callback an empty
// record). Accepted, the network side's function 5 completes it.
TEST_F(ControlCenterTest, RepliesOfRefusedSendsFailAtOnceAndAnsweredOnesComplete) {
  connected = false;
  std::vector<boost::system::error_code> errors;
  std::vector<std::string> accounts;
  const auto record = [&](const boost::system::error_code& e, const BCommand&) { errors.push_back(e); };
  EXPECT_FALSE(centre->SendPacket(1, BCommand(), nullptr, record));
  // Has both a reply and an account callback, so one refused send must end two waiting callbacks;
  // with the send before it that makes two errors and one account.
  EXPECT_FALSE(centre->SendPacketForAccount(1, BCommand(), CallbackData(), record, [&](const AccountInfo& a, bool f) {
    accounts.push_back(std::to_string(a.firstNumber) + (f ? " true" : " false"));
  }));
  ASSERT_EQ(errors.size(), 2u);
  for (const auto& e : errors) EXPECT_EQ(e, oxhelper::DeviceManagement::MakeErrorCode(16));
  // The account callback has no error to receive, so it hears of the failure through a default
  // record with number 0 and false.
  EXPECT_EQ(accounts, std::vector<std::string>{"0 false"});
  // Nothing may stay behind after a refusal, or the end of the channel would call the same
  // callbacks again.
  EXPECT_EQ(centre->GetPendingCount(), 0u);

  connected = true;
  errors.clear();
  EXPECT_TRUE(centre->SendCommandWithIds(BCommand(), 1, 2, 3, Counting(4), record));
  // The service numbers its replies itself. The number is read from parameter 7, where function 11
  // carries it, and given back in parameter 2 of the response.
  const std::uint32_t replyId = Last().GetParamUInt(7).second;
  Command response = Function(5);
  response->AddParamUInt(2, replyId);
  // The value 0 is enough for success: no category name is given with it, and the reply hears an
  // error code that tests false.
  response->AddParamInt(3, 0);
  centre->HandleIpcCommand(response);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_FALSE(errors[0]);
}

TEST_F(ControlCenterTest, AnUnknownFunctionIsLogged) {
  // The functions used in these tests run from 1 to 16, so 17 is the first beyond them.
  centre->HandleIpcCommand(Function(17));
  EXPECT_TRUE(log.Contains(L"ControlCenterIPCImplementation: Received Unexpected packed with function 17", 300));
}

// ---- packets and their acknowledgements ------------------------------------------------------------

// A packet with acknowledgement id 9 that no callback takes is answered
// "not handled" (RCommand 4); with id 0 nothing is answered. A callback that
// keeps the packet answers with the result it sets, mapped to RCommand.
TEST_F(ControlCenterTest, APacketsAcknowledgementReportsWhatBecameOfIt) {
  CallbackData packet;
  packet.firstCommand = std::make_shared<BCommand>(3, 4, std::shared_ptr<const BCommand>());
  // No packet callback is registered yet, so the service itself must answer for the packet.
  Deliver(packet, 9, Counting(1));
  EXPECT_EQ(Acknowledgements(), (std::vector<std::pair<std::uint32_t, std::int32_t>>{{9, 4}}));
  // The name of the error category goes along in parameter 4, since a bare 4 would not tell which
  // set of errors it belongs to.
  EXPECT_EQ(Last().GetParamStringA(4).second, "RCommand");
  EXPECT_TRUE(log.Contains(L"ControlCenterIPCImplementation::HandlePacketAck(): Not handled, CallbackID: ", 200));
  sent.clear();
  Deliver(packet, 0, Counting(1));
  EXPECT_TRUE(sent.empty());

  // result -> error value: 1 0, 2 1, 3 2, 4 3, 5 5, 6 4, other 5
  const std::vector<std::pair<std::int32_t, std::int32_t>> mapping = {{1, 0}, {2, 1}, {3, 2}, {4, 3},
                                                                      {5, 5}, {6, 4}, {7, 5}, {0, 5}};
  // The callback keeps a share of the acknowledgement and returns without a result, so the service
  // must not answer when the callback ends.
  std::shared_ptr<oxhelper::CRCmdAck> kept;
  auto handle = centre->RegisterPacketCallback(4, 3, [&](const CallbackData& p) { kept = p.acknowledgement; });
  const boost::uuids::uuid registration = LastUuid(4);
  std::uint32_t id = 100;
  for (const auto& [result, error] : mapping) {
    SCOPED_TRACE(result);
    sent.clear();
    // The id rises before each delivery, from 101 to 108, so an acknowledgement for an earlier
    // packet cannot pass for this one.
    Deliver(packet, ++id, registration);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(sent.empty()) << "kept open by the callback";
    kept->SetResult(oxhelper::MakeByteArrayTuple("reply"), result);
    // Let go before the check, so the acknowledgement is out whether it is sent with the result or
    // with the last share. It also makes the ASSERT_TRUE of the next round prove that the callback
    // was called again.
    kept.reset();
    ASSERT_EQ(Acknowledgements(), (std::vector<std::pair<std::uint32_t, std::int32_t>>{{id, error}}));
    // The bytes given to SetResult travel unchanged in parameter 5, also when the result is a
    // failure.
    EXPECT_EQ(std::string(oxhelper::ByteArrayView(Last().GetParam(5))), "reply");
  }
}

// A second command decides where the packet goes; without one, the packet's
// own command does.
TEST_F(ControlCenterTest, ThePacketGoesToTheCallbackOfItsSecondCommandWhenItHasOne) {
  std::vector<std::string> heard;
  auto first = centre->RegisterPacketCallback(1, 2, [&](const CallbackData&) { heard.push_back("1/2"); });
  const auto firstId = LastUuid(4);
  auto second = centre->RegisterPacketCallback(5, 6, [&](const CallbackData&) { heard.push_back("5/6"); });
  const auto secondId = LastUuid(4);
  CallbackData packet;
  // BCommand takes the type first, so this is class 1 and type 2 and fits the first registration.
  packet.firstCommand = std::make_shared<BCommand>(2, 1, std::shared_ptr<const BCommand>());
  Deliver(packet, 0, firstId);
  // The first command stays in the packet and still fits 1/2. The second takes its place in the
  // choice and is not tried in addition, which is why the last delivery, under the first
  // registration's id, is heard by nobody.
  packet.secondCommand = std::make_shared<BCommand>(6, 5, std::shared_ptr<const BCommand>());
  Deliver(packet, 0, secondId);
  Deliver(packet, 0, firstId);
  EXPECT_EQ(heard, (std::vector<std::string>{"1/2", "5/6"}));
}

// A packet record that cannot be read whole is no packet: its command read
// before the record broke off reaches nobody, and its acknowledgement reports
// it not handled.
TEST_F(ControlCenterTest, AnUnreadablePacketIsDroppedAndReportedNotHandled) {
  int calls = 0;
  auto handle = centre->RegisterPacketCallback(4, 3, [&](const CallbackData&) { ++calls; });
  Command command = Function(6);
  // Built by hand, because CallbackData writes only whole records. Parameter 2 is a good command
  // of class 4 and type 3, which the callback above would take.
  BCommand record(1, 17, std::shared_ptr<const BCommand>());
  record.AddParamByteArray(2, BCommand(3, 4, std::shared_ptr<const BCommand>()).Serialize());
  // Two bytes that do not make up what belongs in parameter 4; reading breaks off here, after the
  // command was already read.
  record.AddParam(4, "\x01\x02", 2);
  command->AddParamByteArray(2, record.Serialize());
  command->AddParamUInt(3, 12);
  // The id of the live registration, so neither the id nor the class and type can be what keeps
  // the packet from the callback.
  command->AddParamUuid(4, LastUuid(4));
  centre->HandleIpcCommand(command);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(Acknowledgements(), (std::vector<std::pair<std::uint32_t, std::int32_t>>{{12, 4}}));
}

// ---- managed-device packets -------------------------------------------------------------------

class ManagedDeviceTest : public ControlCenterTest {
 protected:
  void SetUp() override {
    ControlCenterTest::SetUp();
    account = std::make_shared<AccountInfo>();
    // The two numbers differ in every byte, so halves that were swapped or cut short would give
    // another account id.
    account->firstNumber = 0x01020304;
    account->secondNumber = 0x0A0B0C0D;
    account->signatureKey = AccountKey();
    // The provider returns the fixture's present pointer at each call, so the service sees the
    // account as it is when a packet comes in.
    centre->SetAccountInfoProvider([this]() -> std::shared_ptr<const AccountInfo> { return account; });
  }

  // A class-14 type-31 packet: the inner command under AES-GCM, its key under the account's RSA key.
  CallbackData Encrypted(const BCommand& inner, std::uint64_t accountId, bool spoilTag = false) {
    oxencrypt::RandomSource random;
    // A fresh key for each packet. It is used twice: its bytes build the cipher that seals the
    // command, and the same bytes are sealed with RSA into parameter 5.
    const oxencrypt::CryptoKeyAES aes(false, random);
    oxencrypt::CipherAESGCM cipher(std::make_shared<oxencrypt::CryptoKeyAES>(false, aes.GetKey()));
    oxhelper::CByteArrayWrapper sealed = cipher.Encrypt(oxhelper::CByteArrayWrapper(inner.Serialize(), 0), random);
    // Flips one bit in the last byte, which belongs to the tag. GCM then refuses the whole packet
    // although key and ciphertext are right.
    if (spoilTag) sealed.GetBuffer()[sealed.GetSize() - 1] ^= 0x01;
    // Built from the exported public half, as a sender has no more than that; opening the AES key
    // takes the private key held by the account.
    oxencrypt::CipherRSA rsa(std::make_shared<oxencrypt::CryptoKeyRSA>(account->signatureKey->ExportPublicKey(), random));
    CallbackData packet;
    packet.firstValue = 1234567;
    packet.firstCommand = std::make_shared<BCommand>(31, 14, std::shared_ptr<const BCommand>());
    packet.firstCommand->AddParam(1, sealed);
    packet.firstCommand->AddParam(5, rsa.Encrypt(aes.GetKey(), random));
    // The 64-bit account id is split, low half here and high half below: 0x0A0B0C0D01020304 gives
    // 0x01020304 in sixthValue and 0x0A0B0C0D in seventhValue.
    packet.sixthValue = static_cast<std::int32_t>(accountId & 0xFFFFFFFFu);
    packet.seventhValue = static_cast<std::int32_t>(accountId >> 32);
    return packet;
  }

  std::shared_ptr<AccountInfo> account;
};

TEST_F(ManagedDeviceTest, TheDecryptedCommandReachesTheLocalCallbackOfItsClassAndType) {
  BCommand inner(8, 7, std::shared_ptr<const BCommand>());
  inner.AddParamString(1, L"managed");
  std::vector<BCommand> heard;
  auto connection = centre->RegisterLocalPacketCallback(7, 8, [&](const CallbackData& p) { heard.push_back(*p.firstCommand); });
  int encryptedHeard = 0;
  // A callback for the outer class 14 and type 31 is registered on purpose: without it, a count of
  // 0 would not show that the encrypted form is held back.
  auto handle = centre->RegisterPacketCallback(14, 31, [&](const CallbackData&) { ++encryptedHeard; });
  const auto registration = LastUuid(4);

  Deliver(Encrypted(inner, account->GetAccountID()), 0, registration);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].GetParamString(1).second, L"managed");
  EXPECT_EQ(encryptedHeard, 0) << "the encrypted form goes to nobody";

  // A changed tag byte: the line, nothing delivered.
  Deliver(Encrypted(inner, account->GetAccountID(), true), 0, registration);
  EXPECT_EQ(heard.size(), 1u);
  EXPECT_TRUE(log.Contains(L"ControlCenterIPCImplementation::HandleManagedDeviceCommand: Could not decrypt packet from "
                           L"wendrakeid: 1234567 for account " +
                               std::to_wstring(account->GetAccountID()),
                           300));

  // Another account's packet: dropped without a word; no account: the same.
  log.Clear();
  // Only the account id is wrong; the key and the tag are good. The packet must therefore be
  // dropped by comparing ids, before any attempt to decrypt that could leave a line.
  Deliver(Encrypted(inner, account->GetAccountID() + 1), 0, registration);
  // Takes the provider away, so the packet that was delivered at the start of this test now has no
  // account to be opened for.
  centre->SetAccountInfoProvider({});
  Deliver(Encrypted(inner, account->GetAccountID()), 0, registration);
  EXPECT_EQ(heard.size(), 1u);
  EXPECT_FALSE(log.Contains(L"HandleManagedDeviceCommand"));
}

TEST_F(ManagedDeviceTest, APlaintextThatIsNoCommandIsLoggedAndDropped) {
  BCommand inner(8, 7, std::shared_ptr<const BCommand>());
  // Used for its outer form and its account id; the sealed command and the sealed key are both
  // replaced below.
  CallbackData packet = Encrypted(inner, account->GetAccountID());
  // The same key material around bytes that are no command.
  oxencrypt::RandomSource random;
  const oxencrypt::CryptoKeyAES aes(false, random);
  oxencrypt::CipherAESGCM cipher(std::make_shared<oxencrypt::CryptoKeyAES>(false, aes.GetKey()));
  oxencrypt::CipherRSA rsa(std::make_shared<oxencrypt::CryptoKeyRSA>(account->signatureKey->ExportPublicKey(), random));
  // Parameters 1 and 5 must be replaced together. With the old key left in 5, decryption would
  // fail and the test would see the other log line, not the one for bytes that are no command.
  packet.firstCommand->AddParam(1, cipher.Encrypt(oxhelper::CByteArrayWrapper("\x07\x05", 2), random));
  packet.firstCommand->AddParam(5, rsa.Encrypt(aes.GetKey(), random));
  int calls = 0;
  auto connection = centre->RegisterLocalPacketCallback(0, 7, [&](const CallbackData&) { ++calls; });
  Deliver(packet, 0, Counting(3));
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(log.Contains(L"ControlCenterIPCImplementation::HandleManagedDeviceCommand: Could not parse packet from wendrakeid: 1234567", 300));
}

// ---- the end ----------------------------------------------------------------------------------------

// The channel's end: pending replies hear "IPC not available", waiting
// requests get the answer of a network side that cannot serve them, and no
// packet registration connects any more (function 1 still goes out).
TEST_F(ControlCenterTest, TheEndAnswersEverythingWaitingAndClosesTheRegistrations) {
  // One request of each waiting kind follows, so that Shutdown has to answer all of them.
  std::vector<std::string> heard;
  centre->SendPacket(1, BCommand(), nullptr, [&](const boost::system::error_code& e, const BCommand&) {
    heard.push_back("reply " + std::to_string(e.value()));
  });
  centre->QueryFlag([&](bool f) { heard.push_back(std::string("flag ") + (f ? "true" : "false")); });
  centre->RequestRights(Counting(1), [&](std::uint32_t n) { heard.push_back("rights " + std::to_string(n)); });
  centre->RequestPublicKey(Counting(1), [&](auto key) { heard.push_back(key ? "key" : "no key"); });
  centre->SendPacketForAccount(1, BCommand(), CallbackData(), {}, [&](const AccountInfo& a, bool f) {
    heard.push_back("account " + std::to_string(a.GetAccountID()) + (f ? " true" : " false"));
  });
  int packets = 0;
  auto before = centre->RegisterPacketCallback(1, 1, [&](const CallbackData&) { ++packets; });
  const auto beforeId = LastUuid(4);
  auto local = centre->RegisterLocalPacketCallback(1, 1, [&](const CallbackData&) { ++packets; });

  centre->Shutdown();
  // Sorted because the order in which Shutdown answers is not part of what is tested.
  std::sort(heard.begin(), heard.end());
  // The reply hears error 16, the same as after a refused send, and the others get false, 0, no
  // key, or an empty account record.
  EXPECT_EQ(heard, (std::vector<std::string>{"account 0 false", "flag false", "no key", "reply 16", "rights 0"}));
  EXPECT_EQ(centre->GetPendingCount(), 0u);
  EXPECT_FALSE(local.connected());

  // Emptied so that LastFunction below can only mean the registration made after the end.
  sent.clear();
  auto after = centre->RegisterPacketCallback(1, 1, [&](const CallbackData&) { ++packets; });
  // The caller still gets a handle after the end, so a null check does not tell that the service
  // is closed; only the connection does.
  ASSERT_TRUE(after);
  EXPECT_EQ(LastFunction(), 1);
  EXPECT_FALSE(after->GetConnection().connected());
  EXPECT_FALSE(centre->RegisterLocalPacketCallback(1, 1, [&](const CallbackData&) { ++packets; }).connected());
  CallbackData packet;
  packet.firstCommand = std::make_shared<BCommand>(1, 1, std::shared_ptr<const BCommand>());
  // The registration from before the end and the one made after it are both tried, and the local
  // callback has the same class and type; none of the three may count.
  Deliver(packet, 0, beforeId);
  Deliver(packet, 0, LastUuid(4));
  EXPECT_EQ(packets, 0);
}

TEST_F(ControlCenterTest, TheNetworkSidesOperationIsNotOneOfTheGuiSide) {
  EXPECT_FALSE(centre->NetworkSideOnly());
  EXPECT_TRUE(log.Contains(L"This function should not be called from the GUI side", 200));
  // The operation is turned down inside the service, so nothing may reach the channel.
  EXPECT_TRUE(sent.empty());
}

// Without a client endpoint a request cannot go: false, and nothing waits.
TEST_F(ControlCenterTest, WithoutAnEndpointRequestsFailAndLeaveNothingWaiting) {
  endpoint = false;
  bool called = false;
  // Unlike a refused send with a reply, which calls its callback at once, these requests tell of
  // the failure by their return value alone, and the callback must stay silent.
  EXPECT_FALSE(centre->RequestRights(Counting(1), [&](std::uint32_t) { called = true; }));
  EXPECT_FALSE(centre->RequestPublicKey(Counting(1), [&](auto) { called = true; }));
  EXPECT_FALSE(centre->QueryState([&](bool) { called = true; }));
  EXPECT_FALSE(called);
  // The id is stored for a request that did not go out in none of the three cases; an entry left
  // here would be answered later by Shutdown.
  EXPECT_EQ(centre->GetPendingCount(), 0u);
}

}  // namespace

}  // namespace oxtest::control_center_test
