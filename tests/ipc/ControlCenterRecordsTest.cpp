// The device-management records as they cross the command channel: the
// account record and the packet record, written and read back, and what
// reading makes of bytes that are not what they should be.
#include <gtest/gtest.h>

#include <boost/uuid/uuid.hpp>

#include <memory>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/CByteArrayWrapper.h"
#include "core/runtime/Logging.h"
#include "encryption/crypto/CryptoKey.h"
#include "encryption/crypto/CryptoKeyRSA.h"
#include "encryption/crypto/RandomSource.h"
#include "ipc/AccountInfo.h"
#include "ipc/CallbackData.h"
#include "tests/peers/keys/TestPkiKeys.h"
#include "tests/support/HexText.h"
#include "tests/support/LogCapture.h"

namespace oxtest::control_center_records_test {

namespace {

using oxhelper::BCommand;
using oxhelper::ByteArrayTuple;
using AccountInfo = oxclientbase::DeviceManagement::ControlCenterImplementationInterface::AccountInfo;
using CallbackData = oxclientbase::DeviceManagement::ControlCenterImplementationInterface::CallbackData;

ByteArrayTuple Bytes(const std::string& text) { return oxhelper::MakeByteArrayTuple(text); }

boost::uuids::uuid Counting(std::uint8_t first) {
  boost::uuids::uuid id{};
  for (std::size_t i = 0; i < id.size(); ++i) id.data[i] = static_cast<std::uint8_t>(first + i);
  return id;
}

std::shared_ptr<oxencrypt::CryptoKeyRSA> AccountKey() {
  oxencrypt::RandomSource random;
  return std::make_shared<oxencrypt::CryptoKeyRSA>(oxtest::keys::TestMachinePrivateKey(0), random);
}

class ControlCenterRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(50); }
  oxtest::LogCapture log;
};

// A record of zeros and nothing else carries exactly parameters 1, 2, 3, 6
// and the class 17, in a command of type 1, and reads back the same.
TEST_F(ControlCenterRecordsTest, AnEmptyAccountRecordCarriesItsFourFieldsAndTheClass) {
  const ByteArrayTuple bytes = AccountInfo().Serialize();
  BCommand command;
  command.Deserialize(bytes);
  EXPECT_EQ(command.GetCommandType(), 1);
  std::vector<std::pair<int, std::string>> params;
  for (const auto& [id, param] : command.GetParams()) params.emplace_back(id, HexText({static_cast<std::uint32_t>(param.len), param.data}));
  EXPECT_EQ(params, (std::vector<std::pair<int, std::string>>{
                        {1, "00000000"}, {2, "00000000"}, {3, std::string(32, '0')}, {6, "00000000"}, {254, "11"}}));
  AccountInfo back;
  EXPECT_TRUE(back.Deserialize(bytes));
  EXPECT_EQ(HexText(back.Serialize()), HexText(bytes));
  EXPECT_FALSE(back.signatureKey);
  EXPECT_FALSE(back.macKey);
  EXPECT_TRUE(log.Lines().empty());
}

// Every field survives the channel, the keys through their stored forms;
// the account ID reads the first number as its low half.
TEST_F(ControlCenterRecordsTest, AFullAccountRecordReadsBackFieldForField) {
  AccountInfo account;
  account.firstNumber = 0x11223344;
  account.secondNumber = 0x55667788;
  account.identifier = Counting(0x30);
  account.firstData = Bytes("first");
  account.signatureKey = AccountKey();
  account.macKey = std::make_shared<oxencrypt::CryptoKeyMAC>(oxhelper::CByteArrayWrapper("0123456789abcdef", 16));
  account.thirdNumber = 7;
  account.secondData = Bytes("second");
  account.thirdData = Bytes("third");

  const AccountInfo back(account.Serialize());
  EXPECT_EQ(back.GetAccountID(), 0x5566778811223344ull);
  EXPECT_EQ(back.identifier, account.identifier);
  EXPECT_EQ(std::string(oxhelper::ByteArrayView(back.firstData)), "first");
  EXPECT_EQ(std::string(oxhelper::ByteArrayView(back.secondData)), "second");
  EXPECT_EQ(std::string(oxhelper::ByteArrayView(back.thirdData)), "third");
  EXPECT_EQ(back.thirdNumber, 7u);
  ASSERT_TRUE(back.signatureKey);
  EXPECT_TRUE(back.signatureKey->IsPrivate());
  EXPECT_TRUE(back.signatureKey->ExportKey() == account.signatureKey->ExportKey());
  ASSERT_TRUE(back.macKey);
  EXPECT_TRUE(back.macKey->GetKey() == account.macKey->GetKey());
  EXPECT_EQ(HexText(back.Serialize()), HexText(account.Serialize()));
}

// What reading makes of bytes that are not a record: nothing for none; the
// invalid-command line for bytes that are no command; a key the reader
// refuses stays empty with its own line while the other fields are read.
TEST_F(ControlCenterRecordsTest, AccountBytesThatAreNotARecordAreReportedAndReadNoFurther) {
  AccountInfo empty;
  EXPECT_TRUE(empty.Deserialize({0, nullptr}));
  EXPECT_TRUE(log.Lines().empty()) << "empty bytes log nothing";

  AccountInfo broken;
  EXPECT_FALSE(broken.Deserialize(Bytes(std::string("\x01\x02", 2))));
  EXPECT_TRUE(log.Contains(L"ControlCenterImplementationInterface::AccountInfo::Deserialize: invalid BCommand", 300));
  EXPECT_EQ(broken.GetAccountID(), 0u);

  BCommand command(1, 17, std::shared_ptr<const BCommand>());
  command.AddParamUInt(1, 5);
  command.AddParam(5, "not a key", 9);
  command.AddParam(7, "short", 5);
  command.AddParamUInt(6, 9);
  log.Clear();
  AccountInfo badKeys;
  EXPECT_TRUE(badKeys.Deserialize(command.Serialize()));
  EXPECT_TRUE(log.Contains(
      L"ControlCenterImplementationInterface::AccountInfo::Deserialize : could not deserialize signatureKey", 300));
  EXPECT_TRUE(log.Contains(L"ControlCenterImplementationInterface::AccountInfo::Deserialize : could not deserialize MAC key", 300));
  EXPECT_FALSE(badKeys.signatureKey);
  EXPECT_FALSE(badKeys.macKey);
  EXPECT_EQ(badKeys.firstNumber, 5u);
  EXPECT_EQ(badKeys.thirdNumber, 9u);
}

TEST_F(ControlCenterRecordsTest, APacketRecordReadsBackWithItsCommands) {
  CallbackData packet;
  packet.firstValue = 1001;
  packet.firstCommand = std::make_shared<BCommand>(31, 14, std::shared_ptr<const BCommand>());
  packet.firstCommand->AddParamUInt(2, 77);
  packet.secondValue = -2;
  packet.identifier = Counting(0x50);
  packet.thirdValue = 3;
  packet.fourthValue = 4;
  packet.fifthValue = 5;
  packet.sixthValue = static_cast<std::int32_t>(0x89abcdef);
  packet.seventhValue = 0x01234567;

  CallbackData back;
  ASSERT_TRUE(back.Deserialize(packet.Serialize()));
  EXPECT_EQ(back.GetSenderID(), 1001u);
  ASSERT_TRUE(back.firstCommand);
  EXPECT_EQ(*back.firstCommand, *packet.firstCommand);
  EXPECT_FALSE(back.secondCommand) << "no second command was given";
  EXPECT_EQ(back.secondValue, -2);
  EXPECT_EQ(back.identifier, packet.identifier);
  EXPECT_EQ(std::vector<int>({back.thirdValue, back.fourthValue, back.fifthValue}), std::vector<int>({3, 4, 5}));
  EXPECT_EQ(back.GetAccountID(), 0x0123456789abcdefull);
  EXPECT_FALSE(back.acknowledgement);

  BCommand written;
  written.Deserialize(packet.Serialize());
  EXPECT_FALSE(written.HasParam(4)) << "a missing command is left out";
}

// The nested commands are read first: a first command that is no command
// stops the reading before any value, and the record says it did not parse.
TEST_F(ControlCenterRecordsTest, APacketWhoseCommandIsNoCommandReadsNothing) {
  BCommand command(1, 17, std::shared_ptr<const BCommand>());
  command.AddParamInt(1, 42);
  command.AddParam(2, "\x01\x02", 2);
  command.AddParamInt(6, 6);
  command.AddParamUuid(5, Counting(1));
  CallbackData packet;
  EXPECT_FALSE(packet.Deserialize(command.Serialize()));
  EXPECT_TRUE(log.Contains(L"ControlCenterImplementationInterface::CallbackData::Deserialize: invalid BCommand", 300));
  EXPECT_EQ(packet.firstValue, 0);
  EXPECT_EQ(packet.thirdValue, 0);
  EXPECT_FALSE(packet.firstCommand);
  EXPECT_EQ(packet.identifier, boost::uuids::uuid{});
}

}  // namespace

}  // namespace oxtest::control_center_records_test
