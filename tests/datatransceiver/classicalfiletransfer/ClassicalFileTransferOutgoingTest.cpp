// The sending transfer object's common part: what its announcements carry
// (the operation id, the transfer's stream, the record and the path in the
// form of the side), and the hand-over of the walk's entries: in the order
// found, one at a time, never waiting (a taker that found none is woken once
// by the next entry or the end), none once it ended.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOutgoing.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferSerialization.h"
#include "datatransceiver/classicalfiletransfer/ParticipantOptionsClassicalFileTransfer.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileGroup.h"
#include "tests/datatransceiver/classicalfiletransfer/ClassicalCommandWorld.h"
#include "tests/datatransceiver/classicalfiletransfer/OutgoingTransferObjectDouble.h"

namespace oxdatatransceiver {
namespace {

using oxhelper::BCommand;

// Drives a sending transfer object through a test double and inspects the commands that reach the
// test socket. The fixture's Make stamps the object with the two ids below, so the tests can look
// for them in parameters 36 and 246. A test either calls the publishing methods directly or plays
// the file walk by hand, calling the OnWalk methods in the order a walk would. Take turns the
// result of pulling an entry into text, so a run of takes can be compared string by string.
// Commands collect in the socket until they are fetched, so a test drains them before it counts
// the next ones.
constexpr std::uint32_t kClassicalFileTransferOutgoingTestOperation = 0x6400;
constexpr std::uint32_t kClassicalFileTransferOutgoingTestStream = 0x1234;

class ClassicalFileTransferOutgoingTest : public ::testing::Test {
 protected:
  // Each call replaces the fixture's options, so options->GetSerialization() fits the version of
  // the object made last. The session and its socket stay the same, and commands of an earlier
  // object still count for Last().
  std::shared_ptr<oxtest::OutgoingTransferObjectDouble> Make(std::int32_t kind, std::int32_t version = 3) {
    options = std::make_shared<ParticipantOptionsClassicalFileTransfer>(session.options, version);
    auto object = std::make_shared<oxtest::OutgoingTransferObjectDouble>(options, kind);
    object->SetOperationId(kClassicalFileTransferOutgoingTestOperation);
    object->SetTransferStreamId(kClassicalFileTransferOutgoingTestStream);
    return object;
  }
  // Expects exactly one command since the previous fetch. EXPECT_EQ does not stop the test, so an
  // empty fetch returns a default command instead of calling back() on an empty vector.
  BCommand Last() {
    const std::vector<BCommand> sent = session.socket->TakeNew();
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? BCommand() : sent.back();
  }
  static std::shared_ptr<File> Entry(const std::string& path, bool directory) {
    auto file = std::make_shared<File>(path);
    file->SetSize(directory ? 0 : 42);
    // The directory mark is set as an attribute and has to survive the record, where the directory
    // test reads it back through IsDirectory().
    if (directory) {
      FileAttributes attributes;
      attributes.Set(FileAttributeNames::kDirectory, L"");
      file->SetAttributes(attributes);
    }
    return file;
  }

  // Built without stream support, so the command sender adds no parameter 246 of its own. The
  // value the tests read there can only be the transfer's stream id.
  oxtest::ClassicalSessionOptions session{false};
  std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options;
};

// The next entry's path, "(pending)" or "(ended)".
std::string Take(ClassicalFileTransferOutgoing& object) {
  std::shared_ptr<File> entry;
  switch (object.TakeNextFile(entry)) {
    case ClassicalFileTransferOutgoing::NextFile::Entry:
      return entry ? entry->GetPath() : "(null)";
    case ClassicalFileTransferOutgoing::NextFile::Pending:
      return "(pending)";
    case ClassicalFileTransferOutgoing::NextFile::Ended:
      return "(ended)";
  }
  // Reached only for a value outside the three cases; "?" matches no expected text, so the
  // comparison fails.
  return "?";
}

TEST_F(ClassicalFileTransferOutgoingTest, EveryAnnouncementCarriesTheOperationAndTheTransfersStream) {
  const auto object = Make(ClassicalFileTransferBase::kOutgoingServer);
  ASSERT_TRUE(object->SendReplyBeginFileTransfer());
  // 5000000000 does not fit in 32 bits. A cut value would read back as 705032704, so the check on
  // parameter 9 proves the full width.
  ASSERT_TRUE(object->SendFileRecursionStatus(10, 5000000000ull));
  ASSERT_TRUE(object->SendEndOfFileTransfer());
  const std::vector<BCommand> sent = session.socket->TakeNew();
  ASSERT_EQ(sent.size(), 3u);
  const std::vector<int> types{204, 207, 210};
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].GetCommandType(), types[i]);
    EXPECT_EQ(sent[i].GetCommandClass(), 4);
    EXPECT_EQ(sent[i].GetParamUInt(36).second, kClassicalFileTransferOutgoingTestOperation);
    EXPECT_EQ(sent[i].GetParamUInt(246).second, kClassicalFileTransferOutgoingTestStream);
  }
  EXPECT_EQ(sent[1].GetParamUInt(8).second, 10u);
  EXPECT_EQ(sent[1].GetParamUInt64(9).second, 5000000000ull);
}

TEST_F(ClassicalFileTransferOutgoingTest, TheServingSideNamesADirectoryByItsRelativePathTheClientBelowItsTarget) {
  struct Case {
    std::int32_t kind;
    std::uint8_t utf8;
    std::uint8_t utf16;
    std::string path;
  };
  // Both sides get the same entry and the same target "/there". The serving side leaves the target
  // out and sends "sub/e", while the client joins the two to "/there/sub/e". The parameter ids for
  // the UTF-8 and the UTF-16 form differ per side as well.
  for (const Case& c : {Case{ClassicalFileTransferBase::kOutgoingServer, 37, 2, "sub/e"},
                        Case{ClassicalFileTransferBase::kOutgoingClient, 38, 25, "/there/sub/e"}}) {
    SCOPED_TRACE(c.kind);
    const auto object = Make(c.kind);
    ASSERT_TRUE(object->PublishNewDirectory(*Entry("sub/e", true), "/there"));
    const BCommand command = Last();
    EXPECT_EQ(command.GetCommandType(), 208);
    EXPECT_EQ(command.GetParamUInt(246).second, kClassicalFileTransferOutgoingTestStream);
    EXPECT_EQ(command.GetParamStringA(c.utf8).second, c.path);
    // Id 0 takes the UTF-8 place of the pair, so the lookup has to use the UTF-16 parameter. With
    // the real pair the UTF-8 text, checked above, would hide a wrong UTF-16 one.
    EXPECT_EQ(GetClassicalFileTransferPath(command, ClassicalFileTransferPathPair{0, c.utf16}), c.path);
    const std::shared_ptr<File> record = options->GetSerialization()->GetFile(command);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->IsDirectory());
    EXPECT_EQ(record->GetPath(), c.path);
  }
}

TEST_F(ClassicalFileTransferOutgoingTest, AFileIsAnnouncedWithItsTagCheckValueRecordAndPath) {
  const auto object = Make(ClassicalFileTransferBase::kOutgoingServer);
  // The two numbers differ, so swapping them between parameters 18 and 29 would fail the checks
  // below.
  ASSERT_TRUE(object->PublishNewFile(*Entry("sub/f", false), 0xCAFEBABE, 7, ""));
  const BCommand command = Last();
  EXPECT_EQ(command.GetCommandType(), 205);
  EXPECT_EQ(command.GetParamUInt(36).second, kClassicalFileTransferOutgoingTestOperation);
  EXPECT_EQ(command.GetParamUInt(246).second, kClassicalFileTransferOutgoingTestStream);
  EXPECT_EQ(command.GetParamUInt(18).second, 7u);
  EXPECT_EQ(command.GetParamUInt(29).second, 0xCAFEBABEu);
  EXPECT_EQ(GetClassicalFileTransferPath(command, ClassicalFileTransferPath::Item), "sub/f");
  const std::shared_ptr<File> record = options->GetSerialization()->GetFile(command);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->GetSize(), 42u);

  // A legacy partner gets no record, the rest alike.
  const auto legacy = Make(ClassicalFileTransferBase::kOutgoingServer, 2);
  ASSERT_TRUE(legacy->PublishNewFile(*Entry("f", false), 1, 2, ""));
  const BCommand old = Last();
  EXPECT_FALSE(old.HasParam(34));
  EXPECT_EQ(old.GetParamStringA(39).second, "f");
}

TEST_F(ClassicalFileTransferOutgoingTest, TheWalksEntriesAreHandedOutInOrderAndNoneOnceItEnded) {
  const auto object = Make(ClassicalFileTransferBase::kOutgoingServer);
  int woken = 0;
  // Stays installed for the whole test, but runs only when an entry or the end arrives after a
  // take has returned Pending.
  object->SetEntryWaiter([&woken] { ++woken; });
  FileGroup group("/docs/");
  object->OnWalkStarted();
  EXPECT_EQ(Last().GetCommandType(), 204);
  object->OnWalkFileFound(group, *Entry("a", true), "/docs/");
  object->OnWalkFileFound(group, *Entry("a\\b", false), "/docs/");
  // Copies join the transfer's group, backslashes turned where the base has "/".
  ASSERT_EQ(group.GetFileCount(), 2u);
  EXPECT_EQ(group.GetFile(1)->GetPath(), "a/b");

  EXPECT_EQ(Take(*object), "a");
  EXPECT_EQ(Take(*object), "a/b");
  EXPECT_EQ(woken, 0) << "nobody waited";
  // Nothing ready while the walk runs: the taker does not wait; the next
  // entry wakes it once.
  EXPECT_EQ(Take(*object), "(pending)");
  object->OnWalkFileFound(group, *Entry("c", false), "/docs/");
  object->OnWalkFileFound(group, *Entry("d", false), "/docs/");
  // "c" used up the wake-up. "d" came before the taker returned, so it is only queued and the
  // count stays at 1.
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(Take(*object), "c");

  // Ended: what is left, then none; an end that finds a taker waiting wakes it.
  object->OnWalkFinished(group);
  EXPECT_TRUE(group.IsComplete());
  // The last take got "c" and not Pending, so nobody was waiting when the walk ended and there is
  // no second wake-up.
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(Take(*object), "d");
  EXPECT_EQ(Take(*object), "(ended)");
  EXPECT_EQ(Take(*object), "(ended)");
}

TEST_F(ClassicalFileTransferOutgoingTest, EndingTheWalkWakesAWaitingTakerAndErrorsGoToTheSide) {
  const auto object = Make(ClassicalFileTransferBase::kOutgoingServer);
  int woken = 0;
  object->SetEntryWaiter([&woken] { ++woken; });
  // Before the walk has started the answer is already Pending, not Ended, and the taker counts as
  // waiting.
  EXPECT_EQ(Take(*object), "(pending)");
  object->EndWalk();
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(Take(*object), "(ended)");
  // A walk that starts late does not take the end back.
  object->OnWalkStarted();
  EXPECT_EQ(Take(*object), "(ended)");
  EXPECT_EQ(woken, 1);

  // An error is still passed on after the end, with its path and code unchanged.
  object->OnWalkError("/docs/x", 13);
  ASSERT_EQ(object->walkFailures.size(), 1u);
  EXPECT_EQ(object->walkFailures[0], std::make_pair(std::string("/docs/x"), 13));
}

}  // namespace
}  // namespace oxdatatransceiver
