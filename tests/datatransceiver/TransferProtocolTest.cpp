/*
 * Feeds chunk commands and direct operations to the common part of the transfer protocol and
 * checks which transfers are called, in which order, and whether they are still in the protocol's
 * maps at that moment. Recording transfers append one line per call to a list owned by the
 * fixture, and TestProtocol collects item requests separately, so a test can tell the two routes
 * apart. Each line ends with the state of the maps, which makes the order of removal and call
 * visible. Expected lists are compared whole, so an extra call fails as well as a missing one.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "datatransceiver/ChunkCommand.h"
#include "datatransceiver/IIncomingTransfer.h"
#include "datatransceiver/IOutgoingTransfer.h"
#include "datatransceiver/TransferParticipantOptions.h"
#include "datatransceiver/TransferProtocol.h"
#include "support/LogCapture.h"
#include "tests/datatransceiver/TestProtocol.h"

namespace oxtest::datatransceiver {
namespace {

using oxdatatransceiver::DataTransceiverType;
using oxdatatransceiver::IIncomingTransfer;
using oxdatatransceiver::IOutgoingTransfer;
using oxdatatransceiver::SinkRequest;
using oxdatatransceiver::SourceRequest;
using oxhelper::BCommand;

// A transfer of files that writes what it is told into a shared list; each
// call asks the protocol whether the transfers of its id are still in its
// maps (which also shows that the protocol holds no lock while it calls).
template <class Interface>
class RecordingTransfer : public Interface {
 public:
  // The protocol and the list are held by reference and must outlive the transfer. A shared
  // pointer to the protocol would form a cycle, since the protocol's maps own the transfers.
  RecordingTransfer(const char* side, std::uint32_t id, TestProtocol& protocol, std::vector<std::string>& log,
                    bool active = true)
      : m_side(side), m_id(id), m_protocol(protocol), m_log(log), m_active(active) {}

  void Start() override { Note("start"); }
  // Leaves no line, so asking about activity does not disturb the expected call lists.
  bool IsActive() const override { return m_active; }
  void Abort() override { Note("abort"); }
  void Finish() override { Note("finish"); }
  void Close() override { Note("close"); }
  void EndQuietly() override { Note("end quietly"); }
  void ProcessCommand(const std::shared_ptr<BCommand>&) override { Note("process"); }
  std::int32_t GetTransferType() const override { return oxdatatransceiver::ITransfer::kTransferTypeFiles; }
  std::uint32_t GetTransferId() const override { return m_id; }

 protected:
  void Note(const std::string& what) {
    // With both transfers of ID 7 in the maps, a call gives "in 7 process [inout]"; with both
    // taken out it gives "in 7 process [--]". A lone incoming transfer would show as "[in-]".
    const std::string maps = std::string(m_protocol.IsIncomingFileTransfer(m_id) ? "in" : "-") +
                             (m_protocol.IsOutgoingFileTransfer(m_id) ? "out" : "-");
    m_log.push_back(std::string(m_side) + " " + std::to_string(m_id) + " " + what + " [" + maps + "]");
  }

 private:
  const char* m_side;
  const std::uint32_t m_id;
  TestProtocol& m_protocol;
  std::vector<std::string>& m_log;
  const bool m_active;
};

class RecordingIncoming : public RecordingTransfer<IIncomingTransfer> {
 public:
  RecordingIncoming(std::uint32_t id, TestProtocol& protocol, std::vector<std::string>& log, bool active = true)
      : RecordingTransfer("in", id, protocol, log, active) {}
  void StartItem(std::uint32_t index, std::uint32_t value) override {
    Note("start item " + std::to_string(index) + " " + std::to_string(value));
  }
  void CancelItem(std::uint32_t index) override { Note("cancel item " + std::to_string(index)); }
  void HandleSinkRequest(const SinkRequest& request) override { Note("sink " + std::to_string(request.kind)); }
};

class RecordingOutgoing : public RecordingTransfer<IOutgoingTransfer> {
 public:
  RecordingOutgoing(std::uint32_t id, TestProtocol& protocol, std::vector<std::string>& log, bool active = true)
      : RecordingTransfer("out", id, protocol, log, active) {}
  void StartItem(std::uint32_t index, bool restart, std::uint64_t offset) override {
    // The flag prints as 0 or 1, so item 2 restarted at offset 4096 reads "start item 2 1 4096".
    Note("start item " + std::to_string(index) + " " + std::to_string(restart) + " " + std::to_string(offset));
  }
  void CancelItem(std::uint32_t index) override { Note("cancel item " + std::to_string(index)); }
  void HandleSourceRequest(const SourceRequest& request) override { Note("source " + std::to_string(request.kind)); }
};

class TransferProtocolTest : public testing::Test {
 protected:
  TransferProtocolTest() { oxhelper::SetLogLevel(50); }

  // Puts an incoming and an outgoing transfer under the same ID; the pointer type picks the Add
  // overload and with it the map. The transfers refer to the current protocol, so a test that
  // replaces the protocol must do so before calling this.
  void AddBoth(std::uint32_t id, bool active = true) {
    protocol->Add(id, std::make_shared<RecordingIncoming>(id, *protocol, log, active));
    protocol->Add(id, std::make_shared<RecordingOutgoing>(id, *protocol, log, active));
  }
  // A chunk command with the parameters given as (id, bytes).
  static std::shared_ptr<BCommand> Command(const std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>>& params) {
    auto command = std::make_shared<oxdatatransceiver::OXCmdDataTransceiverChunks>(oxdatatransceiver::kChunkCommandClass);
    for (const auto& [id, bytes] : params) command->AddParam(id, bytes.data(), bytes.size());
    return command;
  }

  LogCapture capture;
  // Declared before the protocol and so destroyed after it: the transfers in the protocol's maps
  // refer to this list.
  std::vector<std::string> log;
  std::shared_ptr<TestProtocol> protocol = std::make_shared<TestProtocol>();
};

// The bytes as upper-case hexadecimal pairs, a blank between.
std::string SpacedHex(const oxhelper::ByteArrayTuple& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::uint32_t i = 0; i < bytes.first; ++i) {
    if (i != 0) text += ' ';
    // The high half comes first: 0x3F gives 3 and then 15, written as "3F".
    text += kDigits[bytes.second[i] >> 4];
    text += kDigits[bytes.second[i] & 0xF];
  }
  return text;
}

// Parameter values are four bytes with the low byte first, so this is the number 7.
const std::vector<std::uint8_t> kId7 = {7, 0, 0, 0};
const std::vector<std::uint8_t> kZero = {0, 0, 0, 0};

// Parameter 2 carries the transfer ID. The three commands have no parameters, an ID of three
// bytes, and other parameters without a 2. Transfers with ID 7 are present, so the empty list at
// the end shows that the short ID was not completed to 7.
TEST_F(TransferProtocolTest, ACommandWithoutATransferIdIsMalformed) {
  AddBoth(7);
  for (const auto& command : {Command({}), Command({{2, {7, 0, 0}}}), Command({{3, kZero}, {8, kZero}})}) {
    capture.Clear();
    protocol->ProcessCommand(command);
    EXPECT_TRUE(capture.Contains(L"TransferProtocol: Received Malformed DataStream request", 300));
  }
  // Drops the lines of the malformed commands, so the check below shows that a null command is
  // ignored without a log line.
  capture.Clear();
  protocol->ProcessCommand(nullptr);
  EXPECT_TRUE(capture.Lines().empty());
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(protocol->requests.empty());
}

// Parameters 2 and 3 without a 5 make an item request. It reaches OnTransferRequest, and the
// transfers registered under the same ID 7 see nothing of it.
TEST_F(TransferProtocolTest, AnItemRequestGoesToTheRequestHandlingNeverToATransfer) {
  AddBoth(7);
  protocol->ProcessCommand(Command({{2, kId7}, {3, kZero}, {8, {1, 0, 0, 0}}}));
  protocol->ProcessCommand(Command({{2, kId7}, {3, kZero}}));
  // A 5 makes it an acknowledgement, which the transfers take.
  protocol->ProcessCommand(Command({{2, kId7}, {3, kZero}, {5, {0}}, {8, {0xFF, 0xFF, 0xFF, 0xFF}}}));
  // The first number after the ID follows parameter 8: 1 in the first command, and 0xFFFFFFFF in
  // the second, which has none. The third command adds no entry, although its parameter 8 holds
  // that same value.
  EXPECT_EQ(protocol->requests,
            (std::vector<std::array<std::uint32_t, 3>>{{7, 1, 0}, {7, 0xFFFFFFFF, 0}}));
  EXPECT_EQ(log, (std::vector<std::string>{"in 7 process [inout]", "out 7 process [inout]"}));
}

TEST_F(TransferProtocolTest, AFinishTakesBothTransfersOutOfTheMapsBeforeTheyGetIt) {
  struct Case {
    std::uint8_t sessionEnd;
    std::vector<std::string> expected;
    bool stay;
  };
  // Parameter 7 with the value 1 ends the transfer, so both sides are called with the maps already
  // empty. The values 2 and 3 are passed on as well but leave the transfers registered.
  for (const Case& c : {Case{1, {"in 7 process [--]", "out 7 process [--]"}, false},
                        Case{2, {"in 7 process [inout]", "out 7 process [inout]"}, true},
                        Case{3, {"in 7 process [inout]", "out 7 process [inout]"}, true}}) {
    SCOPED_TRACE(static_cast<int>(c.sessionEnd));
    // A fresh protocol for each case, because the value 1 empties the maps. The old one takes its
    // transfers with it.
    protocol = std::make_shared<TestProtocol>();
    log.clear();
    AddBoth(7);
    protocol->ProcessCommand(Command({{2, kId7}, {7, {c.sessionEnd}}}));
    EXPECT_EQ(log, c.expected);
    EXPECT_EQ(protocol->IsIncomingFileTransfer(7), c.stay);
    EXPECT_EQ(protocol->IsOutgoingFileTransfer(7), c.stay);
  }
}

TEST_F(TransferProtocolTest, ACommandForAnIdThatNoTransferHasIsDroppedSilently) {
  AddBoth(7);
  capture.Clear();
  protocol->ProcessCommand(Command({{2, {9, 0, 0, 0}}, {5, {0}}}));
  protocol->ProcessCommand(Command({{2, {9, 0, 0, 0}}, {7, {1}}}));
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(capture.Lines().empty());
  // The finish named ID 9, so the transfer with ID 7 must still be registered.
  EXPECT_TRUE(protocol->IsIncomingFileTransfer(7));
}

TEST_F(TransferProtocolTest, ARejectionTellsThePartnerThereIsNoDataOnTheMainStream) {
  std::vector<std::string> sent;
  // Serializes at once, since the command is only lent for the call. A rejection expects no
  // answer, hence the check for an empty reply callback.
  const auto record = [&sent](BCommand& command, const TestProtocol::ReplyCallback& reply) {
    EXPECT_FALSE(reply);
    sent.push_back(SpacedHex(command.Serialize()));
  };
  protocol->Start(1, 1, {}, {}, record);
  // No main stream yet: nothing.
  protocol->RejectTransfer(7);
  EXPECT_TRUE(sent.empty());
  protocol->SetMainStream(5);
  protocol->RejectTransfer(7);
  // Compares the whole serialized command, so a change in the order, width or value of a parameter
  // fails here.
  EXPECT_EQ(sent, (std::vector<std::string>{"3F 06 02 04 00 00 00 07 00 00 00 06 01 00 00 00 03 64 01 00 00 00 01 65 01 "
                                            "00 00 00 02 F6 04 00 00 00 05 00 00 00 FE 01 00 00 00 04"}));
  // No send function: nothing.
  protocol->Start(1, 1, {}, {}, {});
  protocol->RejectTransfer(7);
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(TransferProtocolTest, TheOperationsOnTransfersCallThemOutsideTheLock) {
  // The IDs are added out of order on purpose: the expected calls come incoming first, then
  // outgoing, each in ascending order of ID.
  protocol->Add(9, std::make_shared<RecordingIncoming>(9, *protocol, log));
  protocol->Add(3, std::make_shared<RecordingIncoming>(3, *protocol, log));
  protocol->Add(7, std::make_shared<RecordingOutgoing>(7, *protocol, log));
  protocol->Add(2, std::make_shared<RecordingOutgoing>(2, *protocol, log));
  protocol->AbortAllTransfers();
  EXPECT_EQ(log, (std::vector<std::string>{"in 3 abort [--]", "in 9 abort [--]", "out 2 abort [--]",
                                           "out 7 abort [--]"}));
  log.clear();
  // The first call had already emptied the maps, so a second one finds nobody to abort.
  protocol->AbortAllTransfers();
  EXPECT_TRUE(log.empty());

  AddBoth(7);
  protocol->AbortTransfer(7);
  protocol->CloseTransfer(7);
  protocol->StartOutgoingItem(7, 2, true, 4096);
  protocol->CancelOutgoingItem(7, 2);
  protocol->StartIncomingItem(7, 3, 5);
  protocol->CancelIncomingItem(7, 3);
  protocol->StopOutgoingTransfer(7, true);
  protocol->StopOutgoingTransfer(7, false);
  protocol->StopIncomingTransfer(7, true);
  protocol->StopIncomingTransfer(7, false);
  // These operations leave the transfers registered, even the aborts. CloseTransfer sends a
  // request of kind 6 to the outgoing side first and then to the incoming one. The flag of the two
  // stop operations chooses between abort (true) and close (false).
  EXPECT_EQ(log, (std::vector<std::string>{
                     "in 7 abort [inout]", "out 7 abort [inout]", "out 7 source 6 [inout]", "in 7 sink 6 [inout]",
                     "out 7 start item 2 1 4096 [inout]", "out 7 cancel item 2 [inout]", "in 7 start item 3 5 [inout]",
                     "in 7 cancel item 3 [inout]", "out 7 abort [inout]", "out 7 close [inout]", "in 7 abort [inout]",
                     "in 7 close [inout]"}));
  log.clear();
  // Unlike AbortTransfer, EndTransfer takes both sides out of the maps before it calls them; its
  // flag chooses abort over finish.
  protocol->EndTransfer(7, false);
  AddBoth(8);
  protocol->EndTransfer(8, true);
  EXPECT_EQ(log, (std::vector<std::string>{"in 7 finish [--]", "out 7 finish [--]", "in 8 abort [--]",
                                           "out 8 abort [--]"}));
}

TEST_F(TransferProtocolTest, ActivityIsAskedOfTheTransfersAndTheInactiveOnesCanBeRemoved) {
  EXPECT_FALSE(protocol->IsAnyTransferActive());
  EXPECT_FALSE(protocol->IsTransferActive(7));
  protocol->Add(7, std::make_shared<RecordingIncoming>(7, *protocol, log, false));
  EXPECT_FALSE(protocol->IsAnyTransferActive());
  EXPECT_FALSE(protocol->IsTransferActive(7));
  // ID 7 now has an inactive incoming and an active outgoing transfer; one active side is enough
  // for the ID to count as active.
  protocol->Add(7, std::make_shared<RecordingOutgoing>(7, *protocol, log, true));
  protocol->Add(8, std::make_shared<RecordingOutgoing>(8, *protocol, log, false));
  EXPECT_TRUE(protocol->IsAnyTransferActive());
  EXPECT_TRUE(protocol->IsTransferActive(7));
  protocol->RemoveInactiveTransfers();
  // Removal goes by transfer and not by ID: the incoming 7 is dropped while the outgoing 7 stays.
  EXPECT_FALSE(protocol->IsIncomingFileTransfer(7));
  EXPECT_TRUE(protocol->IsOutgoingFileTransfer(7));
  EXPECT_FALSE(protocol->IsOutgoingFileTransfer(8));
}

}  // namespace
}  // namespace oxtest::datatransceiver
