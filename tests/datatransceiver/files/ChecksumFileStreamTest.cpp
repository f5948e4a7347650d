/*
 * Checks the CRC-32 that a file stream computes over a whole file or a prefix of it, and the flag
 * that says whether the sum covered the count asked for. The expected sums come from three places:
 * fixed values, Python's zlib, and a single pass over the same bytes in memory. Tests write their
 * files into a fresh test directory, open a stream on them and often reuse that stream, so a sum
 * must leave the read position at the start. Cancelled, closed and short reads must all come back
 * as incomplete results, not as plausible sums.
 */
#include "datatransceiver/files/ChecksumFileStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include <sys/stat.h>

#include "core/runtime/BasicIOService.h"
#include "core/runtime/CEvent.h"
#include "core/runtime/ProcessQueries.h"
#include "tests/datatransceiver/files/FileTestDirectory.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RequiredTool.h"

namespace oxtest::checksum_file_stream_test {

using oxdatatransceiver::ChecksumFileStream;
using oxdatatransceiver::Crc32Result;

// An incomplete result still carries a value: the CRC of the bytes that were read, or 0 when
// nothing was summed.
Crc32Result Complete(std::uint32_t value) { return {value, true}; }
Crc32Result Incomplete(std::uint32_t value) { return {value, false}; }

TEST(ChecksumFileStreamTest, TheCrcOfAPrefixOrOfTheWholeFileTellsWhetherItCoveredTheCount) {
  const std::filesystem::path dir = MakeTestDirectory("crc");
  WriteTestFile(dir / "digits", "123456789");
  WriteTestFile(dir / "empty", "");
  WriteTestFile(dir / "ten", "0123456789");

  ChecksumFileStream stream;
  ASSERT_TRUE(stream.Open((dir / "digits").string()));
  EXPECT_EQ(stream.GetPath(), (dir / "digits").string());
  // A count of 0 means the whole file, so it must equal the explicit count of 9 below.
  EXPECT_EQ(stream.Crc32(0, nullptr), Complete(0xCBF43926u));
  EXPECT_EQ(stream.Crc32(9, nullptr), Complete(0xCBF43926u));
  EXPECT_EQ(stream.Crc32(1, nullptr), Complete(0x83DCEFB7u));  // "1"

  ASSERT_TRUE(stream.Open((dir / "empty").string()));
  // An empty file is complete with CRC 0; only the flag tells this from the Incomplete(0) of a
  // closed or cancelled stream.
  EXPECT_EQ(stream.Crc32(0, nullptr), Complete(0));

  ASSERT_TRUE(stream.Open((dir / "ten").string()));
  const Crc32Result whole = stream.Crc32(0, nullptr);
  EXPECT_TRUE(whole.complete);
  {
    LogCapture log;
    // Asked for more than there is: the CRC of what there is, not complete.
    EXPECT_EQ(stream.Crc32(100, nullptr), Incomplete(whole.value));
    EXPECT_TRUE(log.Contains(L"CRC32(): trying to read 100 bytes, but only 10 read", 300));
  }
  // The stream is back where it was: the next CRC reads from the start.
  EXPECT_EQ(stream.GetPosition(), 0u);
  EXPECT_EQ(stream.Crc32(0, nullptr), whole);

  const auto cancel = std::make_shared<oxhelper::CEvent>();
  // The event is set before the call, so the sum stops before any byte counts and the value stays
  // 0.
  cancel->Set(1, 1);
  EXPECT_EQ(stream.Crc32(0, cancel), Incomplete(0));
  cancel->Set(4, 1);  // only 1 cancels
  EXPECT_EQ(stream.Crc32(0, cancel), whole);

  stream.Close();
  EXPECT_EQ(stream.GetPath(), "");
  EXPECT_EQ(stream.Crc32(0, nullptr), Incomplete(0));
  // A failed Open leaves the stream without a file, and summing it then gives the same answer as
  // after Close.
  EXPECT_FALSE(stream.Open((dir / "missing").string()));
  EXPECT_EQ(stream.Crc32(0, nullptr), Incomplete(0));
}

TEST(ChecksumFileStreamTest, NeitherAFifoNorADirectoryBlocksOrCountsAsComplete) {
  const std::filesystem::path dir = MakeTestDirectory("crc");
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a
  // blocking open or read would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ChecksumFileStream stream;
  ASSERT_TRUE(stream.Open((dir / "fifo").string()));
  EXPECT_FALSE(stream.Crc32(0, nullptr).complete);
  EXPECT_FALSE(stream.Crc32(10, nullptr).complete);
  // Whether a directory can be opened at all is left free; if it can, its sum must not claim to be
  // complete.
  if (stream.Open(dir.string())) {
    EXPECT_FALSE(stream.Crc32(10, nullptr).complete);
  }
}

// An independent check of the CRC: Python's zlib over the same files.
TEST(ChecksumFileStreamTest, EqualsPythonsZlibCrcOverBlockBoundaries) {
  if (!ToolOnPath("python3")) GTEST_SKIP() << "python3 is missing";
  const std::filesystem::path dir = MakeTestDirectory("crc");
  // A fixed seed makes the bytes the same in every run, so a mismatch can be repeated.
  std::mt19937 random(97);
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                                 std::size_t{65537}, std::size_t{3} << 20}) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    const std::filesystem::path path = dir / ("random-" + std::to_string(size));
    WriteTestFile(path, bytes);
    // Half the size plus one: 65537 gives 32769, and 1 gives 1, the whole file. Size 0 also gives
    // 1, the one case where the prefix is longer than the file.
    const std::size_t prefix = size / 2 + 1;
    std::istringstream answer(ToolOutput("python3 -c 'import sys, zlib; data = open(sys.argv[1], \"rb\").read(); "
                                         "print(zlib.crc32(data), zlib.crc32(data[:int(sys.argv[2])]))' " +
                                         path.string() + " " + std::to_string(prefix)));
    std::uint32_t expectedWhole = 0;
    std::uint32_t expectedPrefix = 0;
    ASSERT_TRUE(answer >> expectedWhole >> expectedPrefix) << size;

    ChecksumFileStream stream;
    ASSERT_TRUE(stream.Open(path.string()));
    EXPECT_EQ(stream.Crc32(0, nullptr), Complete(expectedWhole)) << size;
    // A prefix longer than the empty file is short, and so not complete.
    EXPECT_EQ(stream.Crc32(prefix, nullptr), (Crc32Result{expectedPrefix, prefix <= size})) << size;
  }
}

// A long file is summed in parts side by side: every count gives what one pass
// from the start gives, the short read logs the numbers that pass would, and
// the parts join to zlib's CRC of the bytes.
TEST(ChecksumFileStreamTest, APartedSumEqualsOnePass) {
  // Overrides the hardware thread count for one scope. The destructor puts an empty query back
  // even when an ASSERT leaves the test early, so later tests don't inherit the faked count.
  struct ThreadCount {
    explicit ThreadCount(std::uint32_t count) {
      oxhelper::SetHardwareThreadCountQuery([count] { return count; });
    }
    ~ThreadCount() { oxhelper::SetHardwareThreadCountQuery({}); }
  };
  const std::filesystem::path dir = MakeTestDirectory("crc");
  // 12345 bytes past 24 MiB, so that the file ends in the middle of a block.
  const std::size_t size = (std::size_t{24} << 20) + 12345;
  std::string bytes(size, '\0');
  std::mt19937 random(11);
  // Four bytes per draw keep the fill quick. The size leaves a remainder of 1 when divided by 4,
  // so the last byte stays zero.
  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    const std::uint32_t word = random();
    std::memcpy(bytes.data() + i, &word, 4);
  }
  WriteTestFile(dir / "long", bytes);
  // Counts past the end are cut to the file's size, as the stream sums only what there is.
  const auto crcOf = [&bytes](std::size_t count) {
    return oxhelper::CalcCRC32(bytes.data(), std::min(count, bytes.size()));
  };
  // Offset of the last, partly filled block: the size rounded down to a multiple of the block
  // size. This is where a single pass would meet the end of the file.
  const std::size_t lastBlock = size / ChecksumFileStream::kBlockSize * ChecksumFileStream::kBlockSize;
  // The count of 1 << 33 has 32 zero low bits: cut to 32 bits it would become 0, mean the whole
  // file and wrongly come back complete.
  const struct {
    std::uint64_t count;
    Crc32Result expected;
  } cases[] = {
      {0, Complete(crcOf(size))},
      {size, Complete(crcOf(size))},
      {(std::size_t{17} << 20) + 5, Complete(crcOf((std::size_t{17} << 20) + 5))},
      {std::size_t{16} << 20, Complete(crcOf(std::size_t{16} << 20))},
      {size + 70000, Incomplete(crcOf(size))},
      {std::uint64_t{1} << 33, Incomplete(crcOf(size))},
  };
  for (const std::uint32_t threads : {1u, 2u, 4u, 16u}) {
    const ThreadCount count(threads);
    ChecksumFileStream stream;
    ASSERT_TRUE(stream.Open((dir / "long").string()));
    for (const auto& c : cases) {
      LogCapture log;
      EXPECT_EQ(stream.Crc32(c.count, nullptr), c.expected) << threads << " threads, count " << c.count;
      EXPECT_EQ(stream.GetPosition(), 0u);
      if (c.count > size) {
        // One pass asks for a block at a time, so the logged request is what remains of the count
        // at the last block, at most one block. The bytes read are the file's tail, size -
        // lastBlock.
        const std::uint64_t asked = std::min<std::uint64_t>(c.count - lastBlock, ChecksumFileStream::kBlockSize);
        EXPECT_TRUE(log.Contains(L"CRC32(): trying to read " + std::to_wstring(asked) + L" bytes, but only " +
                                     std::to_wstring(size - lastBlock) + L" read",
                                 300))
            << threads << " threads, count " << c.count;
      }
    }
    const auto cancel = std::make_shared<oxhelper::CEvent>();
    cancel->Set(1, 1);
    EXPECT_EQ(stream.Crc32(0, cancel), Incomplete(0)) << threads << " threads";
  }
}

}  // namespace oxtest::checksum_file_stream_test
