/*
 * Drives a clipboard transceiver through a ClipboardTransceiverWorld, which supplies the session,
 * controller, pasteboard and socket. Outgoing text travels from the pasteboard through the
 * controller's ClipboardHasChanged to a command on the socket. Incoming commands enter at
 * ProcessLegacyCommand and end on the pasteboard or in the instance of the participant who sent
 * them. A participant is joined before an instance is created or added for it, and the tests then
 * watch the listener registration, the sent commands and the pasteboard's change count.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "authentication/records/RCAccessControl.h"
#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "core/settings/UserSettings.h"
#include "core/settings/UserSettingsKeys.h"
#include "datatransceiver/ITransferSession.h"
#include "datatransceiver/ITransferSocket.h"
#include "datatransceiver/TransferSessionOptions.h"
#include "datatransceiver/clipboard/ClipboardContent.h"
#include "datatransceiver/clipboard/ClipboardContentRow.h"
#include "datatransceiver/clipboard/DataTransceiverClipboard.h"
#include "datatransceiver/clipboard/DataTransceiverInstanceClipboard.h"
#include "datatransceiver/clipboard/DataTransceiverInstanceLegacyClipboard.h"
#include "support/LogCapture.h"
#include "tests/datatransceiver/clipboard/ClipboardControllerWorld.h"
#include "tests/datatransceiver/clipboard/ClipboardTransceiverWorld.h"

namespace oxtest::datatransceiver::clipboard {
namespace {

using oxclientbase::RCAccessControl;
using oxdatatransceiver::ClipboardContent;
using oxdatatransceiver::ClipboardContentRow;
using oxdatatransceiver::DataTransceiverInstanceLegacyClipboard;
using oxhelper::BCommand;
using oxhelper::ParticipantIdentifier;

const ParticipantIdentifier kDataTransceiverClipboardTestAnn{7, 201};

// Starts from the Custom access and sets just the remote control right, the one that varies
// between the cases. Tests that pass bare numbers rely on 0 letting an instance be made and 2
// preventing it.
RCAccessControl DataTransceiverClipboardTestAccess(std::int32_t remoteControl) {
  RCAccessControl access(RCAccessControl::Custom);
  access.SetRemoteControl(remoteControl);
  return access;
}

class DataTransceiverClipboardTest : public ::testing::Test, public ClipboardTransceiverWorld {};

TEST_F(DataTransceiverClipboardTest, AnInstanceIsMadeOnlyWhileSynchronisationIsAllowed) {
  struct Case {
    const char* what;
    bool clipboardSync;
    std::int32_t connectionType;
    std::int32_t remoteControl;
    bool instance;
  };
  // The first three rows differ only in connection type (9, 1 and 10) and all give an instance.
  // Each later row changes one thing against the first, so a failure points at the one condition
  // that stopped working.
  const std::vector<Case> cases = {
      {"remote control session", true, 9, RCAccessControl::Allowed, true},
      {"presentation", true, 1, RCAccessControl::Allowed, true},
      {"kind 10", true, 10, RCAccessControl::Allowed, true},
      {"other kind", true, 2, RCAccessControl::Allowed, false},
      {"remote control after confirmation", true, 9, RCAccessControl::AfterConfirmation, false},
      {"remote control denied", true, 9, RCAccessControl::Denied, false},
      {"setting off", false, 9, RCAccessControl::Allowed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new world for each case keeps an instance or a listener registration from leaking into the
    // next one. The world the fixture inherits stays untouched in this test.
    ClipboardTransceiverWorld world;
    world.SetClipboardSync(c.clipboardSync);
    world.session->connectionType = c.connectionType;
    // Capability 1 announced: still a legacy instance here (no stream type 24).
    world.Join(kDataTransceiverClipboardTestAnn, 1);
    world.transceiver->CreateParticipantInstance(kDataTransceiverClipboardTestAnn,
                                                 DataTransceiverClipboardTestAccess(c.remoteControl));
    const auto instance = world.transceiver->GetInstance(kDataTransceiverClipboardTestAnn);
    EXPECT_EQ(instance != nullptr, c.instance);
    if (instance) EXPECT_NE(std::dynamic_pointer_cast<DataTransceiverInstanceLegacyClipboard>(instance), nullptr);
    // The listener registration follows the instance: a refused participant must not leave the
    // controller with a listener.
    EXPECT_EQ(world.controller->IsListenerRegistered(), c.instance);
    // A second creation changes nothing.
    world.transceiver->CreateParticipantInstance(kDataTransceiverClipboardTestAnn,
                                                 DataTransceiverClipboardTestAccess(c.remoteControl));
    // Compares pointers, so replacing the instance with an equal one would fail too. In the
    // refused cases both sides are null.
    EXPECT_EQ(world.transceiver->GetInstance(kDataTransceiverClipboardTestAnn), instance);
  }
}

TEST_F(DataTransceiverClipboardTest, TheClipboardTextGoesToTheParticipantOnceAsALegacyCommand) {
  Join(kDataTransceiverClipboardTestAnn, std::nullopt);
  transceiver->CreateParticipantInstance(kDataTransceiverClipboardTestAnn, DataTransceiverClipboardTestAccess(0));
  // UTF-16 little endian with a two-byte terminator: 'a', CR, LF, 'b', zero make ten bytes. The
  // pasteboard holds a bare line feed, so the 0x0D shows that line ends are converted before
  // sending.
  const std::vector<std::uint8_t> expected = {0x61, 0x00, 0x0D, 0x00, 0x0A, 0x00, 0x62, 0x00, 0x00, 0x00};
  SetPasteboard(L"a\nb");
  controller->ClipboardHasChanged();
  std::vector<ClipboardTransferSocket::Sent> sent = socket->Commands();
  ASSERT_EQ(sent.size(), 1u);
  const BCommand& command = sent[0].command;
  EXPECT_EQ(command.GetCommandClass(), 4);
  EXPECT_EQ(command.GetCommandType(), 11);
  EXPECT_EQ(command.GetTargetParticipant(), kDataTransceiverClipboardTestAnn);
  EXPECT_EQ(command.GetStreamType(), 1u);
  // The tuple holds the length first and the pointer second, hence the range from second to second
  // plus first.
  const oxhelper::ByteArrayTuple text = command.GetParam(0);
  EXPECT_EQ(std::vector<std::uint8_t>(text.second.get(), text.second.get() + text.first), expected);
  EXPECT_EQ(sent[0].priorityClass, 136);
  EXPECT_EQ(sent[0].processTypes, 1u);

  // The change is announced again with the same text, so nothing new is sent and the count stays
  // at 1.
  controller->ClipboardHasChanged();
  EXPECT_EQ(socket->Commands().size(), 1u);
  // Only a repeat of the latest text is held back. With "c" in between, "a\nb" counts as new and
  // goes out a second time, which makes three commands in all.
  SetPasteboard(L"c");
  controller->ClipboardHasChanged();
  SetPasteboard(L"a\nb");
  controller->ClipboardHasChanged();
  sent = socket->Commands();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].command.GetParamString(0).second, L"c");
  EXPECT_EQ(sent[2].command.GetParamString(0).second, L"a\r\nb");
}

TEST_F(DataTransceiverClipboardTest, AReceivedTextReachesThePasteboardWhileTheSettingIsOn) {
  VerboseClipboardLines verbose;
  LogCapture log;
  // No instance (remote control not allowed): the text is applied all the same.
  Join(kDataTransceiverClipboardTestAnn, std::nullopt);
  // The value 2 makes the creation refuse, which the assertion below confirms before the text
  // arrives.
  transceiver->CreateParticipantInstance(kDataTransceiverClipboardTestAnn, DataTransceiverClipboardTestAccess(2));
  ASSERT_EQ(transceiver->GetInstance(kDataTransceiverClipboardTestAnn), nullptr);
  transceiver->ProcessLegacyCommand(TextCommand(L"x\r\ny"));
  EXPECT_EQ(PasteboardText(), L"x\ny");
  EXPECT_TRUE(log.Contains(L"CClipboardController::ReceivedLegacyClipboardText: received legacy clipboard text", 70));

  // Another type is no clipboard command.
  auto retyped = std::make_shared<BCommand>(12, kDataTransceiverClipboardTestAnn);
  retyped->AddParamString(0, L"other");
  transceiver->ProcessLegacyCommand(retyped);
  EXPECT_EQ(PasteboardText(), L"x\ny");

  // A malformed content after a text: the text is applied, the content refused.
  auto both = TextCommand(L"kept");
  // Eleven equal bytes that do not parse as a content. They go into parameter 1 beside the text in
  // parameter 0, so one command exercises both paths.
  const std::vector<std::uint8_t> broken(11, 0x7F);
  both->AddParam(1, broken.data(), broken.size());
  transceiver->ProcessLegacyCommand(both);
  EXPECT_EQ(PasteboardText(), L"kept");
  EXPECT_TRUE(log.Contains(L"DataTransceiverClipboard::ReceivedClipboard: Received invalid clipboard content"));

  // The setting is switched off after texts have already been accepted, so it has to be consulted
  // for each command and not just at creation.
  SetClipboardSync(false);
  // The change count also catches a write that puts the same text back, which comparing the text
  // alone would miss.
  const std::int64_t count = pasteboard.changeCount();
  transceiver->ProcessLegacyCommand(TextCommand(L"ignored"));
  EXPECT_EQ(pasteboard.changeCount(), count);
}

TEST_F(DataTransceiverClipboardTest, ATextThatCannotBeReadLeavesThePasteboardAlone) {
  SetPasteboard(L"the user's text");
  const std::int64_t count = pasteboard.changeCount();
  auto unterminated = std::make_shared<BCommand>(11, kDataTransceiverClipboardTestAnn);
  // "ab" in UTF-16 without the closing zero pair. Text without a terminator is refused as a whole,
  // not taken up to its last byte.
  const std::vector<std::uint8_t> bytes = {0x61, 0x00, 0x62, 0x00};
  unterminated->AddParam(0, bytes.data(), bytes.size());
  transceiver->ProcessLegacyCommand(unterminated);
  auto terminatorOnly = std::make_shared<BCommand>(11, kDataTransceiverClipboardTestAnn);
  // Just the terminator, which is an empty text. Writing it would wipe what the user had copied.
  const std::vector<std::uint8_t> zero = {0x00, 0x00};
  terminatorOnly->AddParam(0, zero.data(), zero.size());
  transceiver->ProcessLegacyCommand(terminatorOnly);
  EXPECT_EQ(pasteboard.changeCount(), count);
  EXPECT_EQ(PasteboardText(), L"the user's text");
}

TEST_F(DataTransceiverClipboardTest, AReceivedContentGoesToItsSendersInstanceUnlessItIsTheControllersOwn) {
  Join(kDataTransceiverClipboardTestAnn, std::nullopt);
  // Added directly with AddInstance instead of CreateParticipantInstance, so that the contents
  // passed to the instance can be inspected.
  auto recording = std::make_shared<RecordingClipboardInstance>(transceiver->GetParticipantOptions(kDataTransceiverClipboardTestAnn));
  ASSERT_TRUE(transceiver->AddInstance(kDataTransceiverClipboardTestAnn, recording));

  ClipboardContent content(77);
  content.AddRow(std::make_shared<ClipboardContentRow>(1, L"text", 0, 0, 0, 3, oxhelper::ByteArrayTuple(), L"", 0));
  const std::string wire = content.Serialize();
  // Builds a command with a content in parameter 1 and no text in parameter 0. The target is the
  // same each time, so only the source participant can change where the content goes. The lambda
  // captures by reference and relies on `wire` outliving it.
  const auto contentCommand = [&](const ParticipantIdentifier& sender) {
    auto command = std::make_shared<BCommand>(11, kDataTransceiverClipboardTestAnn);
    command->AddParam(1, wire.data(), wire.size());
    command->SetSourceParticipant(sender);
    return command;
  };
  transceiver->ProcessLegacyCommand(contentCommand(kDataTransceiverClipboardTestAnn));
  ASSERT_EQ(recording->Received().size(), 1u);
  EXPECT_EQ(recording->Received()[0]->GetSnapshotId(), 77u);
  // The content was built without an origin, so the identifier found here was filled in on the
  // receiving side.
  EXPECT_EQ(recording->Received()[0]->GetOrigin(), kDataTransceiverClipboardTestAnn);
  // From a participant without an instance: dropped.
  transceiver->ProcessLegacyCommand(contentCommand(ParticipantIdentifier(7, 999)));
  // One of the controller's own snapshots coming back: dropped.
  controller->AddOwnSnapshotId(77);
  // The same command was accepted above. Only the entry of 77 among the controller's own ids makes
  // the difference now, and the count of 1 covers both drops.
  transceiver->ProcessLegacyCommand(contentCommand(kDataTransceiverClipboardTestAnn));
  EXPECT_EQ(recording->Received().size(), 1u);
}

TEST_F(DataTransceiverClipboardTest, ItsEndUnregistersEveryInstanceAndGivesTheControllerBack) {
  Join(kDataTransceiverClipboardTestAnn, std::nullopt);
  transceiver->CreateParticipantInstance(kDataTransceiverClipboardTestAnn, DataTransceiverClipboardTestAccess(0));
  ASSERT_TRUE(controller->IsListenerRegistered());
  // Drops the transceiver while the controller and the socket live on in the world, so both can
  // still be checked afterwards. The end must unregister the listener itself, since no participant
  // was removed beforehand.
  transceiver.reset();
  EXPECT_FALSE(controller->IsListenerRegistered());
  EXPECT_EQ(releases, 1);
  // Nothing is sent to the participant any more.
  SetPasteboard(L"late");
  controller->ClipboardHasChanged();
  EXPECT_TRUE(socket->Commands().empty());
}

}  // namespace
}  // namespace oxtest::datatransceiver::clipboard
