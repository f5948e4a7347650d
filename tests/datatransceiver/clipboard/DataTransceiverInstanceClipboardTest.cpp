/*
 * Checks how a stream-based clipboard instance announces contents and answers requests for their
 * data. The instance starts a recording protocol, which keeps the callbacks it is given so that a
 * test can report the stream as ready or issue a request at a moment of its choosing. Contents are
 * sent as commands through the world's socket, where they are read back and parsed. Start has to
 * come before any use of those callbacks, and a content goes out only after the started callback
 * has run with true.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "datatransceiver/clipboard/ClipboardContent.h"
#include "datatransceiver/clipboard/ClipboardContentRow.h"
#include "datatransceiver/clipboard/ClipboardSnapshot.h"
#include "datatransceiver/clipboard/DataTransceiverInstanceClipboard.h"
#include "datatransceiver/clipboard/ParticipantOptionsClipboard.h"
#include "tests/datatransceiver/clipboard/ClipboardTransceiverWorld.h"
#include "tests/datatransceiver/clipboard/RecordingClipboardParts.h"

namespace oxtest::datatransceiver::clipboard {
namespace {

using oxdatatransceiver::ClipboardContent;
using oxdatatransceiver::ClipboardContentRow;
using oxdatatransceiver::ClipboardSnapshot;
using oxdatatransceiver::DataTransceiverInstanceClipboard;
using oxhelper::ParticipantIdentifier;

const ParticipantIdentifier kInstanceClipboardTestAnn{7, 301};

// A recording protocol that keeps what Start hands it.
class StartedClipboardProtocol : public RecordingProtocol {
 public:
  explicit StartedClipboardProtocol(CallLog& log) : RecordingProtocol("protocol", log), m_log(log) {}
  // Stores the callbacks without running them, which leaves the instance in the state between
  // start and ready until the test calls `started`. The parameters hide the members of the same
  // names, so each assignment needs `this->`.
  bool Start(std::uint8_t sending, std::uint8_t receiving, StartedCallback started, RequestHandler request,
             SendFunction send) override {
    m_log.Add("Start " + std::to_string(sending) + " " + std::to_string(receiving));
    this->started = std::move(started);
    this->request = std::move(request);
    this->send = std::move(send);
    return true;
  }
  // Differs from the 1 the base class returns, so finding 4711 in a sent command proves that the
  // id was taken from this protocol.
  std::uint32_t GetStreamId() const override { return 4711; }

  StartedCallback started;
  RequestHandler request;
  SendFunction send;

 private:
  CallLog& m_log;
};

class DataTransceiverInstanceClipboardTest : public ::testing::Test {
 protected:
  DataTransceiverInstanceClipboardTest() {
    options->SetParticipantIdentifier(kInstanceClipboardTestAnn);
    // Outgoing commands are looked for on this socket, so the session options must know it before
    // an instance sends.
    world.sessionOptions->SetTransferSocket(world.socket);
    instance = std::make_shared<DataTransceiverInstanceClipboard>(options, protocol);
  }

  // Makes a new content on each call, so no test sees rows changed by an earlier send. The foreign
  // reserved row sits in the middle on purpose: both its removal and the new row's place at the
  // end become visible.
  static std::shared_ptr<ClipboardContent> Content(const ParticipantIdentifier& origin) {
    auto content = std::make_shared<ClipboardContent>(9, origin);
    content->AddRow(std::make_shared<ClipboardContentRow>(1, L"text", 0, 0, 0, 3, oxhelper::ByteArrayTuple(), L"", 0));
    // A reserved row of someone else's, to be replaced.
    content->AddRow(ClipboardContentRow::CreateReservedRow(ParticipantIdentifier(7, 999), 1));
    content->AddRow(std::make_shared<ClipboardContentRow>(2, L"html", 0, 0, 0, 5, oxhelper::ByteArrayTuple(), L"", 0));
    return content;
  }

  // The order of these members matters. `protocol` keeps a reference to `calls` and `options` is
  // built from `world.sessionOptions`, so both sources must be constructed first and destroyed
  // last.
  ClipboardTransceiverWorld world;
  CallLog calls;
  std::shared_ptr<StartedClipboardProtocol> protocol = std::make_shared<StartedClipboardProtocol>(calls);
  std::shared_ptr<oxdatatransceiver::ParticipantOptionsClipboard> options =
      std::make_shared<oxdatatransceiver::ParticipantOptionsClipboard>(world.sessionOptions, 3);
  std::shared_ptr<DataTransceiverInstanceClipboard> instance;
  std::shared_ptr<ClipboardSnapshot> snapshot = std::make_shared<ClipboardSnapshot>(555, nullptr);
};

TEST_F(DataTransceiverInstanceClipboardTest, AContentGoesOutOnceTheStreamIsReadyWithTheReservedRowLast) {
  ASSERT_TRUE(instance->Start());
  EXPECT_EQ(calls.Lines(), std::vector<std::string>{"Start 1 1"});
  ASSERT_TRUE(protocol->started);
  // Before the stream is ready there is no source: nothing goes out.
  const ParticipantIdentifier bob(7, 5);
  // False means the content could not be taken because the stream is not ready. The same call
  // returns true once `started` has run.
  EXPECT_FALSE(instance->SendClipboardContent(snapshot, Content(bob), bob, L""));
  protocol->started(true);
  EXPECT_TRUE(instance->SendClipboardContent(snapshot, Content(bob), bob, L"ignored text"));
  const std::vector<ClipboardTransferSocket::Sent> sent = world.socket->Commands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].command.GetCommandType(), 11);
  EXPECT_EQ(sent[0].command.GetStreamId(), 4711);
  // Parameter 0 is where a text would be. The text passed to the call is left out, and the command
  // carries the content in parameter 1 alone.
  EXPECT_FALSE(sent[0].command.HasParam(0));
  const oxhelper::ByteArrayTuple wire = sent[0].command.GetParam(1);
  const ClipboardContent announced(wire.second.get(), wire.first);
  ASSERT_EQ(announced.GetRowCount(), 3u);
  EXPECT_EQ(announced.GetRows()[0]->GetFormatName(), L"text");
  EXPECT_EQ(announced.GetRows()[1]->GetFormatName(), L"html");
  // The rows text, reserved (7, 999 with 1), html went in, and text, html, reserved (own
  // identifier with 555) came out. The 555 is the id of the snapshot passed along, not the
  // content's own 9.
  EXPECT_EQ(*announced.GetRows()[2], *ClipboardContentRow::CreateReservedRow(world.sessionOptions->GetOwnParticipantIdentifier(), 555));
  EXPECT_EQ(calls.Lines().back(), "protocol RemoveInactiveTransfers");
}

TEST_F(DataTransceiverInstanceClipboardTest, AContentNeverGoesBackToWhereItCameFromNorOverAClosedSocket) {
  instance->Start();
  protocol->started(true);
  // Returns true although nothing is sent: skipping the participant the content came from counts
  // as success, unlike the missing stream above.
  EXPECT_TRUE(instance->SendClipboardContent(snapshot, Content(kInstanceClipboardTestAnn), kInstanceClipboardTestAnn, L""));
  // The local participant's own identifier (the null one here: the session has no manager).
  EXPECT_TRUE(instance->SendClipboardContent(snapshot, Content({}), {}, L""));
  EXPECT_TRUE(world.socket->Commands().empty());
  const ParticipantIdentifier bob(7, 5);
  world.socket->connected = false;
  EXPECT_TRUE(instance->SendClipboardContent(snapshot, Content(bob), bob, L""));
  EXPECT_TRUE(world.socket->Commands().empty());
  // A missing snapshot gives false even though the socket is still closed, where a valid snapshot
  // gave true.
  EXPECT_FALSE(instance->SendClipboardContent(nullptr, Content(bob), bob, L""));
}

TEST_F(DataTransceiverInstanceClipboardTest, ARequestForASnapshotNoLongerHeldEndsTheTransferWithTheNoDataMessage) {
  instance->Start();
  protocol->started(true);
  calls.Clear();
  // A log apart from `calls` shows that the answer goes to the protocol passed with the request,
  // not to the one the instance was started with.
  CallLog otherCalls;
  auto requester = std::make_shared<RecordingProtocol>("requester", otherCalls);
  // No content was sent in this test, so the instance holds no snapshot to answer from. Transfer
  // 31 is ended as aborted first and rejected after that, and the comparison fixes this order.
  protocol->request(requester, 31, 13, 0);
  EXPECT_EQ(otherCalls.Lines(), (std::vector<std::string>{"requester EndTransfer 31 abort", "requester RejectTransfer 31"}));
  // Once the instance is gone its callbacks do nothing.
  instance.reset();
  protocol->request(requester, 32, 13, 0);
  EXPECT_EQ(otherCalls.Lines().size(), 2u);
}

}  // namespace
}  // namespace oxtest::datatransceiver::clipboard
