// The classical file-transfer commands' envelope and the class-40 records
// of file entries and groups.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/commands/BCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommandSender.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferRecords.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferSerialization.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileGroup.h"
#include "support/HexText.h"
#include "support/LogCapture.h"
#include "tests/datatransceiver/classicalfiletransfer/ClassicalCommandWorld.h"

namespace oxdatatransceiver {
namespace {

using oxtest::HexText;

// Checks the wire form byte by byte and then reads it back through the matching reader. A file or
// group record is itself a serialized command, carried as a byte array inside a parameter of the
// outer command, and a file record holds its permissions as one more nested command. ParamHex
// shows a parameter's raw bytes, which is how the tests pin byte order, length prefixes and
// terminators. The envelope tests cover what the sender decides for a command, and the
// serialization tests cover how lists are packed, unpacked and limited.
std::string ParamHex(const oxhelper::BCommand& command, std::uint8_t id) { return HexText(command.GetParam(id)); }

TEST(ClassicalFileTransferCommand, EnvelopeFollowsThePartnersStreamSupport) {
  oxtest::ClassicalSessionOptions meeting(true);
  ClassicalFileTransferCommandSender streamed(meeting.options);
  // With stream support the sender is not ready until it has a stream id, since every command it
  // stamps carries that id in parameter 246.
  EXPECT_FALSE(streamed.IsReady());
  streamed.SetStreamId(5);
  EXPECT_TRUE(streamed.IsReady());
  const auto onStream = CreateClassicalFileTransferCommand<OXCmdClassicalFileTransferRequestDelete>(streamed);
  EXPECT_EQ(onStream->GetCommandType(), 213);
  // Numbers are little-endian: e9 03 00 00 is 0xe9 + 3 * 256 = 1001.
  EXPECT_EQ(ParamHex(*onStream, 1), "e9030000");
  EXPECT_EQ(ParamHex(*onStream, 246), "05000000");
  EXPECT_EQ(ParamHex(*onStream, 254), "04");
  // The two ways exclude each other: a command with parameter 246 keeps stream type 0, and one
  // without it gets stream type 7, as below.
  EXPECT_EQ(onStream->GetStreamType(), 0u);

  oxtest::ClassicalSessionOptions plain(false);
  ClassicalFileTransferCommandSender legacy(plain.options);
  // Ready without SetStreamId, because this kind of envelope needs no stream id.
  EXPECT_TRUE(legacy.IsReady());
  const auto stamped = CreateClassicalFileTransferCommand<OXCmdClassicalFileTransferAbort>(legacy);
  EXPECT_FALSE(stamped->HasParam(246));
  EXPECT_EQ(stamped->GetStreamType(), 7u);
  EXPECT_EQ(ParamHex(*stamped, 1), "e9030000");

  // The sender reads the partner's support once: a sender without session
  // stamps the stream header.
  ClassicalFileTransferCommandSender orphan(nullptr);
  EXPECT_FALSE(orphan.UsesStream());
}

TEST(ClassicalFileTransferCommand, SendsOnlyThroughAnOpenSocket) {
  oxtest::ClassicalSessionOptions world(false);
  ClassicalFileTransferCommandSender sender(world.options);
  auto command = CreateClassicalFileTransferCommand<OXCmdClassicalFileTransferReset>(sender);
  EXPECT_TRUE(sender.Send(*command));
  ASSERT_EQ(world.socket->Commands().size(), 1u);
  EXPECT_EQ(world.socket->Commands()[0].priorityClass, 136);
  EXPECT_EQ(world.socket->Commands()[0].processTypes, 1u);

  // The socket object is still there but no longer connected. Send must report false and hand
  // nothing over, which is why the count at the end is still 1.
  world.socket->connected = false;
  EXPECT_FALSE(sender.Send(*command));
  // The second false leaves the session without a socket at all, which must also give false.
  oxtest::ClassicalSessionOptions noSocket(false, false);
  EXPECT_FALSE(ClassicalFileTransferCommandSender(noSocket.options).Send(*command));
  EXPECT_EQ(world.socket->Commands().size(), 1u);
}

TEST(ClassicalFileTransferCommand, PathPairAndAbortFlag) {
  oxhelper::BCommand both(201);
  // One call writes both forms. The a-umlaut is c3 a4 in UTF-8 and e4 00 in UTF-16; the UTF-16
  // form ends with a zero unit, the UTF-8 form has no terminator.
  AddClassicalFileTransferPath(both, ClassicalFileTransferPath::Directory, "/d\xC3\xA4/");
  EXPECT_EQ(ParamHex(both, 37), "2f64c3a42f");
  EXPECT_EQ(ParamHex(both, 2), "2f006400e4002f000000");
  EXPECT_EQ(GetClassicalFileTransferPath(both, ClassicalFileTransferPath::Directory), "/d\xC3\xA4/");

  oxhelper::BCommand wideOnly(201);
  wideOnly.AddParamString(25, L"t\u00e4");
  // Without a UTF-8 parameter the reader falls back to the UTF-16 one and converts it. A pair with
  // neither parameter reads as an empty path.
  EXPECT_EQ(GetClassicalFileTransferPath(wideOnly, ClassicalFileTransferPath::Target), "t\xC3\xA4");
  EXPECT_EQ(GetClassicalFileTransferPath(wideOnly, ClassicalFileTransferPath::Item), "");

  struct Case {
    int flag;  // -1: no parameter
    bool whole;
  };
  // A missing flag reads like 0, and 7 reads like 1, so the value is tested for non-zero and not
  // for equality with 1.
  for (const Case& c : {Case{-1, false}, Case{0, false}, Case{1, true}, Case{7, true}}) {
    oxhelper::BCommand abort(254);
    if (c.flag >= 0) abort.AddParamByte(17, static_cast<std::uint8_t>(c.flag));
    EXPECT_EQ(ReadClassicalFileTransferAbortFlag(abort), c.whole) << c.flag;
  }
}

TEST(ClassicalFileTransferRecord, EntryOfAPlainFile) {
  File file("a.txt");
  file.SetSize(5);
  file.SetLastWriteTime(FileTime(1704164645, 0));  // 2024-01-02 03:04:05
  const oxhelper::ByteArrayTuple bytes = WriteFileRecord(file);
  const auto record = oxhelper::BCommand::CreateFromByteArray(bytes);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->GetCommandClass(), 40);
  EXPECT_EQ(record->GetCommandType(), 3);
  // Inside the record a path element is a byte count followed by UTF-16 text without terminator:
  // 0a is 10 bytes, five characters of two bytes.
  EXPECT_EQ(ParamHex(*record, 1), "0a00000061002e00740078007400");
  EXPECT_EQ(ParamHex(*record, 2), "0500000000000000");
  EXPECT_FALSE(record->HasParam(8));
  const auto permissions = oxhelper::BCommand::CreateFromByteArray(record->GetParam(4));
  ASSERT_TRUE(permissions);
  EXPECT_EQ(permissions->GetCommandType(), 5);
  EXPECT_EQ(permissions->GetParams().size(), 2u);  // the mode and the class
  EXPECT_TRUE(permissions->HasParam(1));
  EXPECT_EQ(record->GetParamStringA(6).second, "20240102T030405,000000000");
  // This time was never set. It is written as the epoch and not left out.
  EXPECT_EQ(record->GetParamStringA(5).second, "19700101T000000,000000000");

  const std::shared_ptr<File> read = ReadFileRecord(bytes);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->GetPath(), "a.txt");
  EXPECT_EQ(read->GetSize(), 5u);
  EXPECT_EQ(read->GetLastWriteTime(), FileTime(1704164645, 0));
}

TEST(ClassicalFileTransferRecord, ForeignBytesReadAsNoEntry) {
  File file("a.txt");
  const oxhelper::ByteArrayTuple bytes = WriteFileRecord(file);
  const std::string text(oxhelper::ByteArrayView(bytes));

  // Each case below spoils one thing in otherwise valid bytes: the class, the type, or the length.
  oxhelper::BCommand other = *oxhelper::BCommand::CreateFromByteArray(bytes);
  other.SetCommandClass(41);
  // The wire form begins with the type byte.
  std::string groupType = text;
  groupType[0] = 2;
  EXPECT_FALSE(ReadFileRecord(other.Serialize()));
  EXPECT_FALSE(ReadFileRecord(oxhelper::MakeByteArrayTuple(groupType)));
  // The length has to match exactly: one byte too many is refused just like one too few.
  EXPECT_FALSE(ReadFileRecord(oxhelper::MakeByteArrayTuple(text + std::string(1, '\0'))));
  EXPECT_FALSE(ReadFileRecord(oxhelper::MakeByteArrayTuple(text.substr(0, text.size() - 1))));
  EXPECT_FALSE(ReadFileRecord({}));
}

TEST(ClassicalFileTransferRecord, FullEntryReadsBackWhole) {
  File file("dir/sub/name.bin");
  // All eight bytes differ, so a swapped byte order or a cut to 32 bits would show.
  file.SetSize(0x1122334455667788ull);
  file.SetAlternateName(L"NAME~1.BIN");
  FileAttributes attributes;
  attributes.Set(FileAttributeNames::kDirectory, L"");
  attributes.Set(FileAttributeNames::kWindowsSpecialDir, FileAttributeNames::kWindowsSpecialDirDocuments);
  file.SetAttributes(attributes);
  FilePermissions permissions(0755);
  // Two entries under the same name, which must both come back; keeping one per name would lose
  // the first or the second.
  permissions.AddEntry(L"Owner", {L"DT", 1});
  permissions.AddEntry(L"Owner", {L"CC", 0});
  permissions.AddEntry(L"InheritPermissions", {L"x", 1});
  file.SetPermissions(permissions);
  // One day before the epoch, so the time text has to handle a date in 1969 and a negative count
  // of seconds.
  file.SetCreationTime(FileTime(-86400, 5));
  // Needs all nine digits of the fraction; storing steps of 100 ns would turn 123456789 into
  // 123456700.
  file.SetLastWriteTime(FileTime(1704164645, 123456789));
  file.SetLastAccessTime(FileTime(1704164645, 123456789));

  const std::shared_ptr<File> read = ReadFileRecord(WriteFileRecord(file));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->GetPath(), file.GetPath());
  EXPECT_EQ(read->GetSize(), file.GetSize());
  EXPECT_EQ(read->GetAlternateName(), file.GetAlternateName());
  EXPECT_EQ(read->GetAttributes(), file.GetAttributes());
  EXPECT_EQ(read->GetPermissions().GetMode(), 0755u);
  EXPECT_EQ(read->GetPermissions().GetEntries(), permissions.GetEntries());
  EXPECT_EQ(read->GetCreationTime(), file.GetCreationTime());
  EXPECT_EQ(read->GetLastWriteTime(), file.GetLastWriteTime());
  EXPECT_EQ(read->GetLastAccessTime(), file.GetLastAccessTime());
  // The same entry always writes the same bytes.
  EXPECT_EQ(HexText(WriteFileRecord(*read)), HexText(WriteFileRecord(file)));
}

TEST(ClassicalFileTransferRecord, PathElements) {
  struct Case {
    std::string path;
    std::vector<std::wstring> elements;
    std::string readBack;
  };
  // Splitting drops "." elements, doubled slashes and a trailing slash, so the path read back can
  // be shorter than the one given: "./docs/./a/" returns as "docs/a". An empty path has no
  // elements and must not turn into the root.
  const std::vector<Case> cases = {
      {"", {}, ""},
      {"/", {L"/"}, "/"},
      {"/docs/a", {L"/", L"docs", L"a"}, "/docs/a"},
      {"./docs/./a/", {L"docs", L"a"}, "docs/a"},
      {"a//b", {L"a", L"b"}, "a/b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitRecordPath(c.path), c.elements) << c.path;
    EXPECT_EQ(JoinRecordPath(c.elements), c.readBack) << c.path;
  }
  // A "/" after the first element is skipped; only a leading one roots.
  EXPECT_EQ(JoinRecordPath({L"a", L"/", L"b"}), "a/b");
  // Here the slash is part of a longer element: it is dropped but the name stays, so "a" remains
  // the parent and the path does not restart at the root.
  EXPECT_EQ(JoinRecordPath({L"a", L"/etc"}), "a/etc");
  EXPECT_EQ(JoinRecordPath({L"/", L"/", L"x"}), "/x");
}

TEST(ClassicalFileTransferSerialization, GroupsAndPathLists) {
  const ClassicalFileTransferSerialization serialization;
  const std::vector<std::string> paths = {"/abs/one", "rel/two", "three", "/"};
  oxhelper::BCommand request(213);
  serialization.AddPathList(request, paths);
  const auto record = oxhelper::BCommand::CreateFromByteArray(request.GetParam(35));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->GetCommandType(), 2);
  EXPECT_FALSE(record->HasParam(2));
  // Absolute, relative and root paths come back exactly as given and in the same order.
  EXPECT_EQ(serialization.GetPathList(request), paths);

  auto group = std::make_shared<FileGroup>("/home/docs");
  // This path lies below the group's base and reads back relative to it as "a.txt". The next one
  // is relative already, and GetFilePath puts the base in front again.
  group->AddFile(MakeFile("/home/docs/a.txt"));
  group->AddFile(MakeFile("sub/b.txt"));
  oxhelper::BCommand reply(201);
  serialization.AddFileGroup(reply, group);
  const std::shared_ptr<FileGroup> read = serialization.GetFileGroup(reply);
  EXPECT_EQ(read->GetBasePath(), "/home/docs");
  ASSERT_EQ(read->GetFileCount(), 2u);
  EXPECT_EQ(read->GetFile(0)->GetPath(), "a.txt");
  EXPECT_EQ(read->GetFilePath(1), "/home/docs/sub/b.txt");

  // Missing or foreign: a new empty group, no file.
  oxhelper::BCommand empty(201);
  // A group is returned even when the parameter is missing, so callers can use it without a null
  // check. GetFile differs and returns null.
  EXPECT_EQ(serialization.GetFileGroup(empty)->GetFileCount(), 0u);
  EXPECT_EQ(serialization.GetFileGroup(empty)->GetBasePath(), "");
  EXPECT_FALSE(serialization.GetFile(empty));
  empty.AddParamByteArray(35, request.GetParam(34));
  EXPECT_TRUE(serialization.GetPathList(empty).empty());
}

TEST(ClassicalFileTransferSerialization, ServingSideRefusesListsPastItsCap) {
  const ClassicalFileTransferSerialization capped(3);
  const ClassicalFileTransferSerialization client;
  oxhelper::BCommand three(213);
  capped.AddPathList(three, {"a", "b", "c"});
  // The cap applies to reading only: the same capped object writes four entries without complaint.
  oxhelper::BCommand four(213);
  capped.AddPathList(four, {"a", "b", "c", "d"});

  oxtest::LogCapture log;
  EXPECT_EQ(capped.GetPathList(three).size(), 3u);
  // A list of exactly three passes. With four the whole list is refused, not shortened to the
  // first three.
  EXPECT_TRUE(capped.GetPathList(four).empty());
  EXPECT_TRUE(log.Contains(L"ClassicalFileTransferSerialization::GetPathList: list of 4 entries refused", 300));
  EXPECT_EQ(capped.GetFileGroup(four)->GetFileCount(), 0u);
  EXPECT_TRUE(log.Contains(L"ClassicalFileTransferSerialization::GetFileGroup: list of 4 entries refused", 300));
  // The same bytes are accepted here, since an object made without a cap sets no limit.
  EXPECT_EQ(client.GetPathList(four).size(), 4u);
}

}  // namespace
}  // namespace oxdatatransceiver
