/*
 * Checks a data source that serves the bytes of one current file out of a list of file groups. A
 * test selects a file with SetCurrentFile, by an index that runs on through the groups, then opens
 * it, and after that reads, seeks or takes a checksum. The fixture builds a source over a single
 * group and reads one chunk at a time. Much of the checking concerns the difference between a file
 * that has ended, is empty or cannot be read, since a receiver could not tell these apart from a
 * byte count of 0.
 */
#include "datatransceiver/files/FileDataSourceFileListDarwin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "core/runtime/CEvent.h"
#include "core/runtime/ByteArrayTuple.h"
#include "core/runtime/StringConversion.h"
#include "datatransceiver/files/FileGroups.h"
#include "tests/datatransceiver/files/ConfinedHome.h"
#include "tests/datatransceiver/files/FileTestDirectory.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RequiredTool.h"

namespace oxtest::file_data_source_test {

namespace fs = std::filesystem;
using oxdatatransceiver::ChunkSize;
using oxdatatransceiver::Crc32Result;
using oxdatatransceiver::FileDataSourceFileListDarwin;
using oxdatatransceiver::FileGroup;
using oxdatatransceiver::FileGroups;
using oxdatatransceiver::MakeFile;
using oxdatatransceiver::ReadDataResult;

// The documents folder serves both as the default base of the names and as the root given to the
// source, so another base changes where names are looked up but not what may be opened.
class FileDataSourceTest : public ConfinedHome {
 protected:
  // A source over one group (base: the documents folder) of these names.
  std::shared_ptr<FileDataSourceFileListDarwin> SourceOver(const std::vector<std::string>& names,
                                                           const std::string& base = {}) {
    // An empty base stands for the documents folder here, so a group that really has no base
    // cannot come from this helper; the absolute name below is tested with a group of its own.
    auto group = std::make_shared<FileGroup>(base.empty() ? documents_.string() : base, names);
    return std::make_shared<FileDataSourceFileListDarwin>(0xFFFFFFFFu, std::make_shared<FileGroups>(group), documents_);
  }

  // Result and count of one read are kept together because a refusal has to show in both: kRefused
  // and 0 bytes.
  struct Read {
    ReadDataResult result;
    ChunkSize count;
  };
  static Read ReadChunk(FileDataSourceFileListDarwin& source, ChunkSize size, std::string* bytes = nullptr) {
    const oxhelper::ByteArrayTuple buffer{size, oxhelper::AllocateByteBuffer(size)};
    // A count that no read here can give: a source that left it untouched would fail the
    // comparison with 0 as well as with a real length.
    ChunkSize count = 12345;
    const ReadDataResult result = source.ReadDataChunk(buffer, size, count);
    // Takes count bytes, not size: after a short read the rest of the buffer was never filled.
    if (bytes) bytes->assign(reinterpret_cast<const char*>(buffer.second.get()), count);
    return {result, count};
  }
};

TEST_F(FileDataSourceTest, WithoutGroupsNothingIsCurrentAndGroupsAreAddressedByFlattenedIndex) {
  FileDataSourceFileListDarwin none(0xFFFFFFFFu, nullptr, documents_);
  EXPECT_EQ(none.GetFileCount(), 0u);
  EXPECT_EQ(none.GetTotalSize(), 0u);
  // With no current file the size is the largest 64-bit value, because 0 is what an empty file
  // would have.
  EXPECT_EQ(none.GetCurrentFileSize(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(none.GetCurrentFilePath(), "");
  EXPECT_EQ(none.GetCurrentFileIndex(), -1);
  EXPECT_FALSE(none.GetRestartFlag());
  EXPECT_EQ(none.GetDataKey(), 0xFFFFFFFFu);
  EXPECT_FALSE(none.SupportsMultipleFilesPerChunk());
  EXPECT_FALSE(none.Open());

  auto first = std::make_shared<FileGroup>("/one", std::vector<std::string>{"a", "b"});
  auto second = std::make_shared<FileGroup>("/two", std::vector<std::string>{"c", "d", "e"});
  // The size is set on the File object alone, so the 77 seen through the source below comes from
  // the group's entry, not from a disk where /two/d need not exist.
  second->GetFile(1)->SetSize(77);
  auto groups = std::make_shared<FileGroups>(first);
  groups->AddFileGroup(second);
  FileDataSourceFileListDarwin source(7, groups, documents_);
  EXPECT_EQ(source.GetFileCount(), 5u);
  // The first group takes the indexes 0 and 1, so 3 is entry 3 - 2 = 1 of the second, "d".
  source.SetCurrentFile(3, true);
  EXPECT_EQ(source.GetCurrentFilePath(), "/two/d");
  EXPECT_EQ(source.GetCurrentFile(), second->GetFile(1));
  EXPECT_EQ(source.GetCurrentFileSize(), 77u);
  EXPECT_TRUE(source.GetRestartFlag());
  EXPECT_EQ(source.GetCurrentFileIndex(), 3);
  EXPECT_EQ(source.GetDataKey(), 7u);
  // Five files end at index 4. One past that leaves no current file, with the same path and size
  // as a source without groups.
  source.SetCurrentFile(5, false);
  EXPECT_EQ(source.GetCurrentFilePath(), "");
  EXPECT_EQ(source.GetCurrentFileSize(), std::numeric_limits<std::uint64_t>::max());
}

TEST_F(FileDataSourceTest, ReadsInChunksUntilAShortReadAndSeeksWithinTheFile) {
  WriteTestFile(documents_ / "ten", "0123456789");
  fs::create_directory(documents_ / "sub");
  WriteTestFile(documents_ / "sub" / "inner", "inner");
  fs::create_symlink("sub/inner", documents_ / "link");
  const auto source = SourceOver({"ten", "link"});
  source->SetCurrentFile(0, false);
  ASSERT_TRUE(source->Open());
  std::string bytes;
  const Read first = ReadChunk(*source, 4, &bytes);
  EXPECT_EQ(first.result, ReadDataResult::kRead);
  EXPECT_EQ(first.count, 4u);
  EXPECT_EQ(bytes, "0123");
  EXPECT_EQ(ReadChunk(*source, 4).count, 4u);
  // Two reads of 4 leave the position at 8, so 2 of the 4 bytes asked for remain. A short read is
  // still kRead; the count tells that the end was reached.
  const Read last = ReadChunk(*source, 4, &bytes);
  EXPECT_EQ(last.result, ReadDataResult::kRead);
  EXPECT_EQ(last.count, 2u);
  EXPECT_EQ(bytes, "89");
  EXPECT_EQ(source->GetPosition(), 10u);

  EXPECT_TRUE(source->Seek(6));
  EXPECT_EQ(ReadChunk(*source, 100, &bytes).count, 4u);
  EXPECT_EQ(bytes, "6789");
  // Seeking to the size itself is allowed, as for a file that was already transferred whole.
  EXPECT_TRUE(source->Seek(10));
  // A resume past the end is no resume.
  EXPECT_FALSE(source->Seek(11));
  EXPECT_TRUE(source->SeekToBegin());
  EXPECT_EQ(source->GetPosition(), 0u);
  // A buffer smaller than the request is not overrun.
  const oxhelper::ByteArrayTuple small{2, oxhelper::AllocateByteBuffer(2)};
  ChunkSize count = 0;
  EXPECT_EQ(source->ReadDataChunk(small, 4, count), ReadDataResult::kRefused);
  EXPECT_EQ(count, 0u);

  // A link inside the root is read as its file.
  source->SetCurrentFile(1, false);
  ASSERT_TRUE(source->Open());
  EXPECT_EQ(ReadChunk(*source, 100, &bytes).count, 5u);
  EXPECT_EQ(bytes, "inner");

  // Ending the transmission gives up the open file: the position falls back to 0 and even a seek
  // to 0 fails.
  source->TransmissionEnded();
  EXPECT_EQ(source->GetPosition(), 0u);
  EXPECT_FALSE(source->Seek(0));
}

TEST_F(FileDataSourceTest, WhatCannotBeReadIsRefusedNeverSentAsEmpty) {
  WriteTestFile(home_ / "outside" / "secret", "secret");
  fs::create_symlink(home_ / "outside" / "secret", documents_ / "to-secret");
  // The pipe has no writer, so a plain blocking open for reading would hang the test instead of
  // failing.
  ASSERT_EQ(::mkfifo((documents_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(documents_ / "dir");
  // Each name has its own reason to be refused: a climb through "..", a link leading out, a pipe,
  // a directory and a name that does not exist.
  const auto source = SourceOver({"../outside/secret", "to-secret", "fifo", "dir", "missing"});
  // An absolute name without base.
  const auto absolute = std::make_shared<FileGroup>("", std::vector<std::string>{(home_ / "outside" / "secret").string()});
  // Without a base the absolute name is the whole path, so the refusal rests on the root given as
  // the last argument.
  FileDataSourceFileListDarwin outsideAbsolute(0, std::make_shared<FileGroups>(absolute), documents_);
  outsideAbsolute.SetCurrentFile(0, false);
  EXPECT_FALSE(outsideAbsolute.Open());

  LogCapture log;
  for (std::int32_t index = 0; index < 5; ++index) {
    source->SetCurrentFile(index, false);
    EXPECT_FALSE(source->Open()) << source->GetCurrentFilePath();
    // Reading after the failed open must not give kRead with 0 bytes, which would pass for an
    // empty file.
    const Read read = ReadChunk(*source, 4);
    EXPECT_EQ(read.result, ReadDataResult::kRefused) << source->GetCurrentFilePath();
    EXPECT_EQ(read.count, 0u);
    EXPECT_FALSE(source->Seek(0));
  }
  EXPECT_TRUE(log.Contains(L"FileDataSourceFileListDarwin::OpenInternal: " +
                               oxhelper::StringToWString((documents_ / "to-secret").string()) + L" is no path inside " +
                               oxhelper::StringToWString(documents_.string()) + L", refused",
                           300));
  // The checksum opens files by the same rule: a path outside the root gives the default result.
  source->SetCurrentFile(0, false);
  EXPECT_EQ(source->ComputeCrc32(nullptr, 0), Crc32Result{});
}

TEST_F(FileDataSourceTest, TheCrcOfTheCurrentFileEqualsZlibsAndLeavesTheReadPosition) {
  WriteTestFile(documents_ / "data", std::string(100000, 'x') + "tail");
  const auto source = SourceOver({"data", "missing"});
  source->SetCurrentFile(0, false);
  ASSERT_TRUE(source->Open());
  // The checksum covers the whole file although the position stands at 5, and must put the
  // position back so that reading can go on there.
  ASSERT_TRUE(source->Seek(5));
  const Crc32Result whole = source->ComputeCrc32(nullptr, 0);
  EXPECT_TRUE(whole.complete);
  EXPECT_EQ(source->GetPosition(), 5u);
  // The value is compared only where python3 can be run; the completeness and position checks
  // above hold without it.
  if (ToolOnPath("python3")) {
    std::istringstream answer(ToolOutput("python3 -c 'import sys, zlib; print(zlib.crc32(open(sys.argv[1], "
                                         "\"rb\").read()))' " +
                                         (documents_ / "data").string()));
    std::uint32_t expected = 0;
    ASSERT_TRUE(answer >> expected);
    EXPECT_EQ(whole.value, expected);
  }
  const auto cancel = std::make_shared<oxhelper::CEvent>();
  // The event is set before the call, so the computation is cut off and must say so: a partial
  // value may not pass for the checksum of the file.
  cancel->Set(1, 1);
  EXPECT_FALSE(source->ComputeCrc32(cancel, 0).complete);
  source->SetCurrentFile(1, false);
  EXPECT_EQ(source->ComputeCrc32(nullptr, 0), Crc32Result{});
}

}  // namespace oxtest::file_data_source_test
