#include <gtest/gtest.h>

#include "core/commands/AdaptiveStreamData.h"
#include "core/commands/DataStream.h"
#include "core/commands/StreamData.h"
#include "core/commands/StreamDataBase.h"
#include "core/commands/StreamDataZLib.h"
#include "core/runtime/CException.h"
#include "support/LogCapture.h"
#include "ZlibFixture.h"

#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

namespace oxtest::stream_data_test {

using namespace oxhelper;

namespace {

std::vector<std::uint8_t> Pending(IStreamData& buffer) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(buffer.GetPendingSize()));
  EXPECT_TRUE(buffer.ReadData(out.data(), static_cast<std::uint32_t>(out.size())));
  return out;
}

std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Deflates each packet with a flush and returns the packets as sent.
std::vector<std::vector<std::uint8_t>> DeflatePackets(IStreamData& deflater,
                                                      const std::vector<std::vector<std::uint8_t>>& packets) {
  std::vector<std::vector<std::uint8_t>> out;
  for (const auto& p : packets) {
    deflater.AppendData(p.data(), static_cast<std::uint32_t>(p.size()), true);
    out.push_back(Pending(deflater));
  }
  return out;
}

std::vector<std::vector<std::uint8_t>> SplitFixture() {
  const auto text = oxtest::ZlibFixtureInput();
  return {{text.begin(), text.begin() + 1500}, {text.begin() + 1500, text.begin() + 3000},
          {text.begin() + 3000, text.end()}};
}

bool EndsWithSyncMarker(const std::vector<std::uint8_t>& p) {
  return p.size() >= 4 && p[p.size() - 4] == 0 && p[p.size() - 3] == 0 && p[p.size() - 2] == 0xFF &&
         p[p.size() - 1] == 0xFF;
}

}  // namespace

TEST(StreamDataBase, GrowsReadsPeeksAndSkips) {
  StreamDataBase buffer;
  EXPECT_EQ(buffer.GetCapacity(), 32768u);
  const auto data = RandomBytes(40000, 1);
  buffer.AppendData(data.data(), 40000, false);
  EXPECT_EQ(buffer.GetCapacity(), 60000u);
  EXPECT_EQ(buffer.GetPendingSize(), 40000u);

  std::vector<std::uint8_t> out(40001, 0x55);
  EXPECT_FALSE(buffer.ReadData(out.data(), 40001));
  EXPECT_FALSE(buffer.PeekData(out.data(), 40001));
  EXPECT_FALSE(buffer.SkipData(40001));
  EXPECT_EQ(buffer.GetPendingSize(), 40000u);
  EXPECT_EQ(out[0], 0x55);

  EXPECT_TRUE(buffer.ReadData(out.data(), 0));
  EXPECT_FALSE(buffer.SkipData(0));
  EXPECT_TRUE(buffer.PeekData(out.data(), 10));
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 10, data.begin()));
  EXPECT_TRUE(buffer.SkipData(10));
  EXPECT_TRUE(buffer.ReadData(out.data(), 39990));
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 39990, data.begin() + 10));
  EXPECT_TRUE(buffer.IsEmpty());
  EXPECT_EQ(buffer.GetTotalIn(), 40000u);
  EXPECT_EQ(buffer.GetTotalOut(), 40000u);
  EXPECT_EQ(buffer.GetTotalRead(), 40000u);
}

TEST(StreamDataBase, CompactsBeforeGrowing) {
  StreamDataBase buffer;
  const auto data = RandomBytes(30000, 2);
  buffer.AppendData(data.data(), 30000, false);
  ASSERT_TRUE(buffer.SkipData(20000));
  buffer.AppendData(data.data(), 20000, false);  // 30000 needed: fits after moving the pending bytes
  EXPECT_EQ(buffer.GetCapacity(), 32768u);
  auto out = Pending(buffer);
  ASSERT_EQ(out.size(), 30000u);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 10000, data.begin() + 20000));
  EXPECT_TRUE(std::equal(out.begin() + 10000, out.end(), data.begin()));
}

// Clear takes the lock: a consumer that clears while a producer appends never
// sees a torn state (run under ThreadSanitizer to see the race it had).
TEST(StreamDataBase, ClearWhileAnotherThreadAppends) {
  auto buffer = CreateStreamData(0, 3, false);
  const auto data = RandomBytes(5000, 3);
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    for (int i = 0; i < 2000; ++i) buffer->AppendData(data.data(), 5000, true);
    stop = true;
  });
  std::vector<std::uint8_t> out(100);
  while (!stop) {
    buffer->Clear();
    buffer->ReadData(out.data(), 100);
    (void)buffer->GetPendingSize();
    (void)buffer->GetTotalOut();
  }
  producer.join();
  EXPECT_EQ(buffer->GetTotalIn(), 2000u * 5000u);
  buffer->Clear();
  EXPECT_TRUE(buffer->IsEmpty());
}

TEST(StreamDataZLib, FlushedPacketsEndWithTheSyncMarkerAndInflateAcrossPackets) {
  for (std::uint32_t compression = 2; compression <= 8; ++compression) {
    StreamDataZLib deflater(StreamDirection_Compress, compression);
    const auto packets = DeflatePackets(deflater, SplitFixture());
    StreamDataZLib inflater(StreamDirection_Decompress, compression);
    std::vector<std::uint8_t> decoded;
    for (std::size_t i = 0; i < packets.size(); ++i) {
      EXPECT_TRUE(EndsWithSyncMarker(packets[i])) << compression;
      inflater.AppendData(packets[i].data(), static_cast<std::uint32_t>(packets[i].size()), true);
      // Each packet comes out whole as soon as it arrives.
      const auto out = Pending(inflater);
      EXPECT_EQ(out, SplitFixture()[i]) << compression << " packet " << i;
      decoded.insert(decoded.end(), out.begin(), out.end());
    }
    EXPECT_EQ(decoded, oxtest::ZlibFixtureInput());
    EXPECT_EQ(deflater.GetTotalIn(), decoded.size());
    EXPECT_EQ(inflater.GetTotalOut(), decoded.size());
  }
}

TEST(StreamDataZLib, InflatesPacketsMadeByAnotherZlibUser) {
  StreamDataZLib inflater(StreamDirection_Decompress, 3);
  std::vector<std::uint8_t> decoded;
  for (const auto* packet : {&oxtest::kPythonPacket0, &oxtest::kPythonPacket1, &oxtest::kPythonPacket2}) {
    // Byte by byte, without flush: the inflater follows the stream across calls.
    for (std::uint8_t b : *packet) inflater.AppendData(&b, 1, false);
    const auto out = Pending(inflater);
    decoded.insert(decoded.end(), out.begin(), out.end());
  }
  EXPECT_EQ(decoded, oxtest::ZlibFixtureInput());
}

TEST(StreamDataZLib, SameBytesAsAnotherZlibUserAtLevel6) {
  // Both sides use the system's zlib with the same parameters, so the packets
  // are identical; the fixture was checked against Python's zlib.decompressobj.
  StreamDataZLib deflater(StreamDirection_Compress, StreamCompression_Level6);
  const auto packets = DeflatePackets(deflater, SplitFixture());
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0], oxtest::kPythonPacket0);
  EXPECT_EQ(packets[1], oxtest::kPythonPacket1);
  EXPECT_EQ(packets[2], oxtest::kPythonPacket2);
}

TEST(StreamDataZLib, SecondFlushWithoutInputIsNoProgress) {
  StreamDataZLib deflater(StreamDirection_Compress, 3);
  const auto data = RandomBytes(100, 4);
  deflater.AppendData(data.data(), 100, true);
  const auto before = deflater.GetTotalOut();
  oxtest::LogCapture capture;
  deflater.Flush();
  EXPECT_TRUE(capture.Contains(L"ZLib: inflate/deflate - no progress possible (not fatal)", 70));
  EXPECT_EQ(deflater.GetTotalOut(), before);
}

TEST(StreamDataZLib, AppendWithoutFlushHoldsBytesBack) {
  StreamDataZLib deflater(StreamDirection_Compress, 3);
  const auto text = oxtest::ZlibFixtureInput();
  deflater.AppendData(text.data(), 1000, false);
  EXPECT_EQ(deflater.GetTotalIn(), 1000u);
  deflater.Flush();
  const auto packet = Pending(deflater);
  EXPECT_TRUE(EndsWithSyncMarker(packet));
  StreamDataZLib inflater(StreamDirection_Decompress, 3);
  inflater.AppendData(packet.data(), static_cast<std::uint32_t>(packet.size()), true);
  EXPECT_EQ(Pending(inflater), std::vector<std::uint8_t>(text.begin(), text.begin() + 1000));
}

// zlib's level 0 over the same appends (Z_SYNC_FLUSH where flushed): what the
// stored stream was written with before it had a writer of its own.
std::vector<std::uint8_t> ZlibStored(const std::vector<std::pair<std::size_t, bool>>& appends,
                                     const std::vector<std::uint8_t>& data) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 0, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<std::uint8_t> out;
  std::size_t offset = 0;
  for (const auto& [size, flush] : appends) {
    zs.next_in = const_cast<Bytef*>(data.data() + offset);
    zs.avail_in = static_cast<uInt>(size);
    offset += size;
    int result = Z_OK;
    do {
      std::uint8_t chunk[65536];
      zs.next_out = chunk;
      zs.avail_out = sizeof chunk;
      result = deflate(&zs, flush ? Z_SYNC_FLUSH : Z_NO_FLUSH);
      out.insert(out.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
    } while (result == Z_OK && (zs.avail_in != 0 || zs.avail_out == 0));
  }
  deflateEnd(&zs);
  return out;
}

// The stored stream (compression 8) is written without deflate: for the same
// appends it reads as zlib's level 0 does (the same bytes where zlib cuts its
// blocks as the writer does, that is for small appends), every flush ends
// with the sync marker and delivers all appended so far, small appends share
// a block (at most the stream header, one header per 65535 data bytes and a
// header and a marker per flush), and the block being filled is held back.
TEST(StreamDataZLib, TheStoredStreamReadsAsZlibsLevelZero) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, bool>> appends;  // size, flush
    bool sameBytesAsZlib;
  };
  const std::vector<Case> cases = {
      {"a flush of nothing", {{0, true}}, true},
      {"one short packet", {{100, true}}, true},
      {"pieces of one command", {{10, false}, {20, false}, {3, false}, {30, true}}, true},
      {"a second flush writes nothing", {{100, true}, {0, true}, {5, true}}, true},
      {"a full block", {{65535, true}}, false},
      {"a block and a byte", {{65536, true}}, false},
      {"a chunk between pieces", {{10, false}, {1 << 20, false}, {7, true}}, false},
      {"many packets", {{40000, true}, {40000, true}, {70000, false}, {1, true}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t total = 0;
    for (const auto& append : c.appends) total += append.first;
    const auto data = RandomBytes(total, 9);
    StreamDataZLib deflater(StreamDirection_Compress, StreamCompression_Stored);
    StreamDataZLib inflater(StreamDirection_Decompress, StreamCompression_Stored);
    std::vector<std::uint8_t> written;
    std::size_t offset = 0;
    std::size_t flushes = 0;
    for (const auto& [size, flush] : c.appends) {
      deflater.AppendData(data.data() + offset, static_cast<std::uint32_t>(size), flush);
      offset += size;
      const auto out = Pending(deflater);
      written.insert(written.end(), out.begin(), out.end());
      if (!out.empty()) inflater.AppendData(out.data(), static_cast<std::uint32_t>(out.size()), true);
      if (!flush) {
        // Only full blocks leave before the flush.
        EXPECT_EQ((out.size() - (written.size() == out.size() ? 2 : 0)) % (5 + 65535), 0u) << out.size();
        continue;
      }
      ++flushes;
      EXPECT_TRUE(EndsWithSyncMarker(written));
      EXPECT_EQ(inflater.GetTotalOut(), offset);
    }
    EXPECT_EQ(Pending(inflater), data);
    ASSERT_GE(written.size(), 2u);
    EXPECT_EQ(written[0], 0x78);
    EXPECT_EQ(written[1], 0x01);
    EXPECT_LE(written.size(), 2 + total + 5 * (total / 65535 + 2 * flushes));
    EXPECT_EQ(deflater.GetTotalIn(), total);
    EXPECT_EQ(deflater.GetTotalOut(), written.size());
    const auto zlib = ZlibStored(c.appends, data);
    if (c.sameBytesAsZlib) EXPECT_EQ(written, zlib);
    // zlib's inflate reads it as it reads zlib's own.
    StreamDataZLib reference(StreamDirection_Decompress, StreamCompression_Stored);
    reference.AppendData(zlib.data(), static_cast<std::uint32_t>(zlib.size()), true);
    EXPECT_EQ(Pending(reference), data);
  }
}

// A full buffer still gets its flush marker: the output space is made before
// zlib is asked to flush.
TEST(StreamDataZLib, FlushIntoAnExactlyFullBuffer) {
  StreamDataZLib deflater(StreamDirection_Compress, StreamCompression_Stored);
  const std::vector<std::uint8_t> data(32768 - 7, 0x42);
  deflater.AppendData(data.data(), static_cast<std::uint32_t>(data.size()), false);
  // The stream's header and the held block (its header and 32761 bytes) fill
  // the 32768-byte buffer to the last byte; only the header is readable.
  EXPECT_EQ(deflater.GetCapacity(), 32768u);
  EXPECT_EQ(deflater.GetPendingSize(), 2u);
  deflater.Flush();
  const auto out = Pending(deflater);
  EXPECT_TRUE(EndsWithSyncMarker(out));
  StreamDataZLib inflater(StreamDirection_Decompress, 8);
  inflater.AppendData(out.data(), static_cast<std::uint32_t>(out.size()), true);
  EXPECT_EQ(Pending(inflater), data);
}

// Input that cannot be inflated ends the stream with an exception, as the
// inflate limit does; the buffer starts over empty, ready for a new stream.
// (It used to log one line per packet and inflate every later packet to
// nothing, so that the parser above it waited for ever.)
TEST(StreamDataZLib, InputThatCannotBeInflatedThrowsAndTheBufferStartsOver) {
  StreamDataZLib sender(StreamDirection_Compress, 3);
  const auto text = oxtest::ZlibFixtureInput();
  sender.AppendData(text.data(), 1000, true);
  const auto goodPacket = Pending(sender);

  std::vector<std::uint8_t> finished(compressBound(1000));
  uLongf finishedLength = static_cast<uLongf>(finished.size());
  ASSERT_EQ(compress(finished.data(), &finishedLength, text.data(), 1000), Z_OK);
  finished.resize(finishedLength);
  std::vector<std::uint8_t> finishedThenMore = finished;
  finishedThenMore.insert(finishedThenMore.end(), {0x01, 0x02});
  std::vector<std::uint8_t> goodThenBad = goodPacket;
  goodThenBad.insert(goodThenBad.end(), {0x07, 0x00});

  using Packets = std::vector<std::vector<std::uint8_t>>;
  struct Case {
    const char* name;
    Packets packets;  // the last one fails
    std::string detail;
  } cases[] = {
      {"bad header", {{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x11}}, "zlib result -3 (incorrect header check)"},
      {"bad block after a good packet", {goodPacket, {0x07, 0x00, 0x00}}, "zlib result -3 (invalid block type)"},
      {"bad block in the packet of a good one", {goodThenBad}, "zlib result -3 (invalid block type)"},
      {"preset dictionary", {{0x78, 0x20, 0x00, 0x00, 0x00, 0x01, 0x00}}, "zlib result 2"},
      {"bytes after the end of the stream", {finishedThenMore}, "data after the end of the compressed stream"},
      {"a packet after the end of the stream", {finished, {0x00}}, "data after the end of the compressed stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamDataZLib inflater(StreamDirection_Decompress, 3);
    for (std::size_t i = 0; i + 1 < c.packets.size(); ++i) {
      inflater.AppendData(c.packets[i].data(), static_cast<std::uint32_t>(c.packets[i].size()), true);
    }
    const auto& bad = c.packets.back();
    try {
      inflater.AppendData(bad.data(), static_cast<std::uint32_t>(bad.size()), true);
      ADD_FAILURE() << "no exception";
    } catch (const CException& e) {
      EXPECT_EQ(std::string(e.what()), std::string(StreamDataZLib::kInflateFailedText) + ": " + c.detail);
    }
    EXPECT_TRUE(inflater.IsEmpty());
    // A new stream inflates again.
    StreamDataZLib fresh(StreamDirection_Compress, 3);
    fresh.AppendData(text.data(), 500, true);
    const auto packet = Pending(fresh);
    inflater.AppendData(packet.data(), static_cast<std::uint32_t>(packet.size()), true);
    EXPECT_EQ(Pending(inflater), std::vector<std::uint8_t>(text.begin(), text.begin() + 500));
  }

  // A finished stream alone is fine, and so is a flush after it.
  StreamDataZLib inflater(StreamDirection_Decompress, 3);
  inflater.AppendData(finished.data(), static_cast<std::uint32_t>(finished.size()), true);
  inflater.Flush();
  EXPECT_EQ(Pending(inflater), std::vector<std::uint8_t>(text.begin(), text.begin() + 1000));
}

// A small packet may not inflate past the cap of a decompressing buffer.
TEST(StreamDataZLib, InflateOutputIsCapped) {
  StreamDataZLib deflater(StreamDirection_Compress, 2);
  const std::vector<std::uint8_t> zeros(4 * 1024 * 1024, 0);
  deflater.AppendData(zeros.data(), static_cast<std::uint32_t>(zeros.size()), true);
  const auto bomb = Pending(deflater);
  ASSERT_LT(bomb.size(), 10000u);

  StreamDataZLib inflater(StreamDirection_Decompress, 2);
  inflater.SetInflateLimit(1024 * 1024);
  try {
    inflater.AppendData(bomb.data(), static_cast<std::uint32_t>(bomb.size()), true);
    FAIL() << "no exception";
  } catch (const CException& e) {
    EXPECT_STREQ(e.what(), StreamDataZLib::kInflateLimitText);
  }
  EXPECT_TRUE(inflater.IsEmpty());
  EXPECT_LE(inflater.GetCapacity(), 2u * 1024 * 1024);

  // The buffer starts over: a new stream inflates again.
  StreamDataZLib fresh(StreamDirection_Compress, 3);
  const auto text = oxtest::ZlibFixtureInput();
  fresh.AppendData(text.data(), static_cast<std::uint32_t>(text.size()), true);
  const auto packet = Pending(fresh);
  inflater.AppendData(packet.data(), static_cast<std::uint32_t>(packet.size()), true);
  EXPECT_EQ(Pending(inflater), text);

  // Exactly at the limit is still fine.
  StreamDataZLib exact(StreamDirection_Decompress, 2);
  exact.SetInflateLimit(zeros.size());
  exact.AppendData(bomb.data(), static_cast<std::uint32_t>(bomb.size()), true);
  EXPECT_EQ(exact.GetPendingSize(), zeros.size());
}

TEST(StreamDataZLib, CompressingBuffersAreNotCapped) {
  StreamDataZLib sender(StreamDirection_Compress, 8);
  sender.SetInflateLimit(1000);  // means nothing to a compressing buffer
  const auto data = RandomBytes(100000, 6);
  sender.AppendData(data.data(), 100000, true);
  EXPECT_GT(sender.GetPendingSize(), 100000u);
}

TEST(StreamDataZLib, ResetCompressionDropsPendingBytesAndRestarts) {
  StreamDataZLib deflater(StreamDirection_Compress, 3);
  const auto text = oxtest::ZlibFixtureInput();
  deflater.AppendData(text.data(), 2000, true);
  deflater.SetCompression(8);
  oxtest::LogCapture capture;
  deflater.ResetCompression();
  EXPECT_TRUE(capture.Contains(L"CStreamData::ResetCompression(): stream was not empty. OK on Presenter change.", 200));
  EXPECT_TRUE(deflater.IsEmpty());
  EXPECT_EQ(deflater.GetCompression(), 8u);
  // The new stream is independent: a new inflater reads it from its start.
  deflater.AppendData(text.data(), 100, true);
  const auto packet = Pending(deflater);
  StreamDataZLib inflater(StreamDirection_Decompress, 3);
  inflater.AppendData(packet.data(), static_cast<std::uint32_t>(packet.size()), true);
  EXPECT_EQ(Pending(inflater), std::vector<std::uint8_t>(text.begin(), text.begin() + 100));
}

TEST(StreamDataFactory, CreateStreamData) {
  EXPECT_EQ(CreateStreamData(0, 0, false), nullptr);
  EXPECT_EQ(CreateStreamData(0, 9, false), nullptr);
  EXPECT_EQ(CreateStreamData(1, 200, true), nullptr);
  auto plain = CreateStreamData(0, 1, true);
  ASSERT_NE(plain, nullptr);
  const IStreamData& plainData = *plain;
  EXPECT_EQ(typeid(plainData), typeid(StreamDataBase));
  for (std::uint32_t c = 2; c <= 8; ++c) {
    auto zlib = CreateStreamData(1, c, false);
    ASSERT_NE(zlib, nullptr);
    const IStreamData& zlibData = *zlib;
    EXPECT_EQ(typeid(zlibData), typeid(StreamDataZLib));
    EXPECT_EQ(static_cast<StreamDataZLib&>(*zlib).GetDirection(), 1u);
    auto adaptive = CreateStreamData(1, c, true);
    ASSERT_NE(adaptive, nullptr);
    const IStreamData& adaptiveData = *adaptive;
    EXPECT_EQ(typeid(adaptiveData), typeid(AdaptiveStreamData));
    EXPECT_EQ(static_cast<StreamDataZLib&>(*adaptive).GetDirection(), 0u);  // always compressing
  }
}

TEST(StreamDataFactory, ReadDataFromFile) {
  const auto dir = std::filesystem::temp_directory_path() / ("oxE-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto data = RandomBytes(25001, 7);
  {
    std::ofstream f(dir / "data.bin", std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    std::ofstream empty(dir / "empty.bin", std::ios::binary);
  }
  StreamDataBase plain;
  ReadDataFromFile(plain, (dir / "data.bin").wstring());
  EXPECT_EQ(Pending(plain), data);

  auto deflater = CreateStreamData(0, 3, false);
  ReadDataFromFile(*deflater, (dir / "data.bin").wstring());
  const auto packet = Pending(*deflater);
  EXPECT_TRUE(EndsWithSyncMarker(packet));  // flushed at the end
  StreamDataZLib inflater(StreamDirection_Decompress, 3);
  inflater.AppendData(packet.data(), static_cast<std::uint32_t>(packet.size()), true);
  EXPECT_EQ(Pending(inflater), data);

  try {
    ReadDataFromFile(plain, (dir / "empty.bin").wstring());
    FAIL();
  } catch (const CException& e) {
    EXPECT_STREQ(e.what(), "ReadDataFromFile(): empty file");
  }
  try {
    ReadDataFromFile(plain, (dir / "missing.bin").wstring());
    FAIL();
  } catch (const CException& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.rfind("ReadDataFromFile(): failed to open '", 0), 0u);
    EXPECT_NE(text.find("missing.bin' with error "), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 2), " " + std::to_string(ENOENT));
  }
  std::filesystem::remove_all(dir);
}

TEST(DataStream, DefaultsAndSharedMutex) {
  DataStream stream;
  EXPECT_EQ(stream.m_sourceParticipant, ParticipantIdentifier(0, 0));
  EXPECT_EQ(stream.m_priority, 128);
  EXPECT_EQ(stream.m_streamId, 0u);
  EXPECT_EQ(stream.m_compression, 0u);
  EXPECT_EQ(stream.m_features, 0u);
  EXPECT_FALSE(stream.m_autoSubscribe);
  ASSERT_NE(stream.m_mutex, nullptr);
  DataStream copy = stream;
  EXPECT_EQ(copy.m_mutex, stream.m_mutex);
  EXPECT_NE(DataStream().m_mutex, stream.m_mutex);
}

}  // namespace oxtest::stream_data_test
