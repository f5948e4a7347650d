#pragma once
// The partner's end of the classical file transfer, scripted on the wire: the
// commands a supporter's file-transfer client sends to the device, written
// from the protocol's tables with the peer kit's own codec (WireBCommand, its
// own class-40 record writer and reader, ChunkPeer for the transfer engine's
// chunks, zlib's crc32), never with the device's file-transfer classes, so
// that a fault of theirs is not mirrored here. No test framework: every step
// says whether it got what it awaited (Failure says what did not come), and
// every command sent or received is recorded, in order.
//
// The envelope of each command it sends: class 4 (254), 1 = 1001, 36 = an
// operation id of its own (from 0x1000 up; not on 200, 233 and 255), no 246:
// the transport's file stream (type 6) carries them. The device answers on
// its file stream; its session-wide commands (253 without an operation,
// 255) come on its private stream (type 1): the script subscribes both as
// soon as the device offered them.
//
//   RequestSession   200 {21: 65537}                   awaits 200
//   GetContents      201 {37/2: dir + "/", 42}         awaits 201 {35: group} or 253
//   CreateDirectory  211 {38/25}                       awaits 211 or 253
//   Rename           212 {37/2, 40/27, 41/28}          awaits 212 or 253
//   Delete           213 {35: paths, 37/2}             awaits 213 {7: 5} or 253
//   Download         202 {33: id, 35: paths, 37/2}     awaits 204 {246}, then per file:
//                      205 {18, 29, 34, 39/11}  ->  205 {16, 20, 29} as scripted (Answer)
//                      the device's chunks (63) received, acknowledged by ChunkPeer,
//                      until the device's end of the file; 210 ends the transfer
//   Upload           203 {33: id, 35: paths, 38/25}    awaits 202 (the device's op id),
//                      204 {246}, 205 {18, 29: 0, 34, 39/11}; the device answers 205
//                      {16, 20, 29} or 253 {0: 4, 20, 29, 34} (the file exists), answered
//                      253 {18, 20, 246} as scripted; then the chunks from the offset
//                      (ChunkPeer as sender, window 10), and 210 once the device
//                      completed the file (its 63 {6: 1})
//   Abort            254 {17: flag} (and 246 from an upload) of the transfer under way
//   Reset            233
//   EndSession       255 {7: 2}
//
// The records (parameters 34 and 35): class 40; a group (type 2) holds 1 = its
// entries (type 3), 2 = its base path's elements; an entry holds 1 = its name's
// elements (texts: UTF-16LE with terminator, as a byte-array list), 2 = its
// size (8 bytes), 3 = attributes (type 4: 1 name, 2 value), 6 = its last write
// time (UTF-8). A path list is a group without base path.
//
// Version 2 (Options::version below 3; the device learns it from the
// partner's information, 74, before the session's 200): the same commands
// and envelope, with the older records and chunk commands instead of class
// 40 and 63:
//   an entry        22 the 592-byte find record (at 0 the attribute word: 16 a
//                   directory, 128 a file; 28/32 size high/low; 44 the name,
//                   UTF-16LE with terminator), 32 last write time (8-byte file
//                   time), 15 size (8 bytes)
//   a listing       2 base path (UTF-16), 8 count, 3 the records back to back,
//                   11 a 4-byte drive number per record
//   a path list     4 one UTF-16 text: per path the path ("/" after a
//                   directory), U+0001 U+0001; then "CW" U+0003 U+0001 U+0002 U+0003
//   file data       206 {18 the file's tag, 30 restart, 13 the bytes} from the
//                   sending side, 206 {18} acknowledging each from the receiving
//                   side; a file ends with its announced size (or a 206 without
//                   data); 210 ends the transfer
// Inferred for version 2 (acknowledgement pacing): the device sends a chunk
// of at most 32,255 bytes only after the previous one was acknowledged, and
// acknowledges every chunk with data it takes; the script does the same as
// sender (one chunk out at a time) and acknowledges every chunk with data as
// receiver, at once.
//
// Inferred: the device's engine sends data chunks of a download without
// being asked (the partner's answer 205 starts them) and acknowledges every
// chunk of an upload; the script keeps at most window + 1 chunks
// unacknowledged (acknowledgement pacing), and answers the device's end of
// data with item complete.
//
// Threads: one caller (the script's thread) at a time; it owns the transport
// while it runs.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/peers/partner/RsMeetingTransport.h"
#include "tests/peers/wire/WireBCommand.h"

namespace oxtest::peers {

class FtPartnerScript {
 public:
  // The partner's answer to a file the device announces (205 of a download):
  // 20 the resume type, 16 the start offset, 29 the CRC-32 of the part the
  // partner has.
  struct Answer {
    std::uint32_t resumeType = 3;
    std::uint64_t offset = 0;
    std::uint32_t crc = 0;
  };
  // What the partner has of an announced file: its size and CRC-32 (none when
  // it has no such file).
  struct LocalPart {
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
  };

  struct Options {
    // How long it waits for each awaited answer.
    std::chrono::milliseconds wait{30000};
    std::uint32_t chunkSize = 65536;
    std::uint32_t window = 10;
    // A download's answer to an announced file, given what the partner has
    // of it; by default an existing part is resumed (3, its size, its CRC),
    // a missing file asked for whole (3, 0, 0).
    std::function<Answer(const WireBCommand& announcement, const std::optional<LocalPart>& local)> answerNewFile;
    // The resume type of its answer to the device's "file exists" (253 type
    // 4) in an upload: 3 resume after the device's part, 1 write anew, 5
    // skip, 6 cancel; 0: 3 when the device's CRC-32 (29) is that of the
    // same part of the file, else 1.
    std::uint32_t fileExistsAnswer = 0;
    // The partner's protocol version: below 3 the older records and the
    // chunks of 206 (see above).
    std::uint32_t version = 3;
    // Chunk size of the older chunks.
    std::uint32_t legacyChunkSize = 32255;
  };

  struct Record {
    bool sent = false;
    WireBCommand command;
    // A received command's stream type.
    std::optional<std::int32_t> streamType;
  };

  // An entry of a listing or of a record.
  struct Entry {
    std::string name;
    std::uint64_t size = 0;
    bool directory = false;
  };

  // How a transfer ended: whether it got to its end (or to the interruption
  // asked for), the bytes that crossed (the chunks' data), whether the
  // device restarted the file, and the file's end in the device's words.
  struct TransferResult {
    bool ended = false;
    std::uint64_t bytes = 0;
    bool restarted = false;
  };

  FtPartnerScript(RsMeetingTransport& transport, Options options);

  std::optional<WireBCommand> RequestSession();
  // The device's answer (201 or 253); Entries reads a 201's group.
  std::optional<WireBCommand> GetContents(const std::string& directory, bool rootOnFailure = false);
  std::optional<WireBCommand> CreateDirectory(const std::string& path);
  std::optional<WireBCommand> Rename(const std::string& directory, const std::string& oldName,
                                     const std::string& newName);
  // The device's 213s up to the one with status 5, or its 253 last.
  std::vector<WireBCommand> Delete(const std::string& directory, const std::vector<std::string>& names);

  // Fetches the device's file `name` of `directory` into the local file
  // `into` (what it holds before counts as the part it has). With
  // `interruptAfter` the transfer is cancelled (Abort {17: 1}) once at least
  // that many bytes came; the part is kept, whole chunks up to the one that
  // reached it (also when the file came whole before the partner looked).
  TransferResult Download(const std::string& directory, const std::string& name, const std::filesystem::path& into,
                          std::optional<std::uint64_t> interruptAfter = std::nullopt);
  // Sends the local file into the device's `directory`. With
  // `interruptAfter` it sends that many bytes of the file, then cancels the
  // transfer (Abort {17: 1, 246}) once the device acknowledged them.
  TransferResult Upload(const std::filesystem::path& file, const std::string& directory,
                        std::optional<std::uint64_t> interruptAfter = std::nullopt);

  bool Reset();
  bool EndSession();

  // The entries of a group record (parameter 35 of the command), or of the
  // older listing (8, 3) when it has no 35; none when it does not read.
  static std::optional<std::vector<Entry>> Entries(const WireBCommand& command);
  // An entry record (parameter 34), or the older one (22, with 15).
  static std::optional<Entry> EntryOf(const WireBCommand& command);
  // A text of a path pair: the UTF-8 one when present, else the UTF-16 one.
  static std::string PathOf(const WireBCommand& command, std::uint8_t utf8, std::uint8_t utf16);
  static std::uint32_t Crc32(const std::filesystem::path& file, std::uint64_t bytes);

  std::vector<Record> Records() const { return m_records; }
  // The device's commands of a type, in order.
  std::vector<WireBCommand> ReceivedOf(std::uint8_t type) const;
  // The device's commands that were not the file transfer's.
  std::vector<WireBCommand> Others() const { return m_others; }
  const std::string& Failure() const { return m_failure; }

 private:
  WireBCommand Command(std::uint8_t type, bool withOperation = true);
  bool Send(const WireBCommand& command);
  // The device's next file-transfer command; chunks go to `chunks` when set.
  std::optional<WireBCommand> Next(std::chrono::milliseconds wait);
  // The next command of one of the types for the operation (any when 0).
  std::optional<WireBCommand> Await(std::vector<std::uint8_t> types, std::uint32_t operation);
  void Fail(const std::string& what);
  bool Legacy() const { return m_options.version < 3; }
  // A path list in the partner's form (35, or the older 4).
  void SetPathList(WireBCommand& command, const std::vector<std::string>& paths) const;
  // A download's file in the older chunks (206), acknowledged one by one,
  // until the file's `size` (from `offset` on, or from 0 after a restart)
  // or a chunk without data; the data that came.
  struct LegacyData {
    bool ok = false;
    bool interrupted = false;
    bool transferEnded = false;
    bool restarted = false;
    WireBytesT data;
  };
  LegacyData ReceiveLegacyFile(std::uint32_t operation, std::uint32_t tag, std::uint64_t size, std::uint64_t offset,
                               std::optional<std::uint64_t> interruptAfter);
  // An upload's bytes as 206 chunks, each sent once the one before was
  // acknowledged; false (Failure says why) when the device stopped it.
  bool SendLegacyFile(const WireBytesT& bytes, const std::function<WireBCommand(std::uint8_t)>& stamped,
                      std::uint32_t tag);

  RsMeetingTransport& m_transport;
  Options m_options;
  std::uint32_t m_nextOperation = 0x1000;
  std::uint32_t m_nextTransfer = 0x7100;
  // The device's streams subscribed (their IDs), by type.
  std::optional<std::uint32_t> m_fileStream;
  std::optional<std::uint32_t> m_privateStream;
  std::function<void(const WireBCommand&)> m_chunks;
  // The older chunks (206), while a transfer takes them.
  std::deque<WireBCommand> m_legacyChunks;
  bool m_takeLegacyChunks = false;
  std::vector<Record> m_records;
  std::vector<WireBCommand> m_others;
  std::string m_failure;
};

}  // namespace oxtest::peers
