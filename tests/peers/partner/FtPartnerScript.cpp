/*
 * Plays the partner's side of a file transfer by hand: each command is built, sent and read field
 * by field, so a test can choose the answers, the chunk sizes and the point of interruption. An
 * operation builds its request with Command, passes it to Send and waits in Await, which calls
 * Next until a fitting reply comes or the time is up. Next is where the transport is read; it
 * records what came, keeps foreign commands aside and feeds chunk commands to the hook that a
 * running transfer has set. Legacy() decides whether lists, file records and data travel in the
 * older form or the newer one. Queue, hook and failure text are shared without a lock, so
 * operations have to run one after another on one thread.
 */
#include "tests/peers/partner/FtPartnerScript.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "tests/peers/partner/ChunkPeer.h"
#include "tests/support/FileBytes.h"

namespace oxtest::peers {

namespace {

using Clock = std::chrono::steady_clock;

// Class 4 marks the commands themselves. Class 40 marks the records nested in their parameters,
// which are serialized commands too and are read back with the same parser.
constexpr std::uint8_t kFtScriptClass = 4;
constexpr std::uint8_t kFtScriptRecordClass = 40;
constexpr std::uint8_t kFtScriptChunk = 63;
constexpr std::uint8_t kFtScriptFirstClassical = 200;
constexpr std::uint32_t kFtScriptProtocol = 1001;
constexpr std::uint32_t kFtScriptSessionVersion = 65537;
// The stream ID its sending transfers name (246): the transport picks the
// stream, the device only echoes it.
constexpr std::uint32_t kFtScriptUploadStream = 77;
// The pieces of a receive wait: the device's streams are looked for between them.
constexpr std::chrono::milliseconds kFtScriptSlice{50};

// Parameters (the same id may mean another field in another command).
enum FtScriptParam : std::uint8_t {
  // Path fields come in pairs, UTF-8 id and UTF-16 id: 37/2, 38/25, 39/11, 40/27 and 41/28.
  // FtScriptSetPath fills both halves and PathOf reads whichever is there.
  kFtPProtocol = 1,
  kFtPPathUtf16 = 2,
  kFtPChunkData = 4,
  kFtPErrorDetail = 5,
  kFtPStatus = 7,
  kFtPTargetUtf16 = 25,
  kFtPEntryUtf16 = 11,
  kFtPStartOffset = 16,
  kFtPAbortFlag = 17,
  kFtPTag = 18,
  kFtPResumeType = 20,
  kFtPSessionVersion = 21,
  kFtPOldUtf16 = 27,
  kFtPNewUtf16 = 28,
  kFtPCrc = 29,
  kFtPTransferId = 33,
  kFtPFile = 34,
  kFtPGroup = 35,
  kFtPOperation = 36,
  kFtPPath = 37,
  kFtPTarget = 38,
  kFtPEntry = 39,
  kFtPOld = 40,
  kFtPNew = 41,
  kFtPRootOnFailure = 42,
  kFtPStream = 246,
};
// The older records and chunks (version below 3).
enum FtScriptLegacyParam : std::uint8_t {
  // These ids are read in the context of the older commands: 4 is a path list here but the chunk's
  // data in command 63, so an id means nothing without its command type.
  kFtLRecords = 3,
  kFtLPathList = 4,
  kFtLCount = 8,
  kFtLData = 13,
  kFtLSize = 15,
  kFtLRecord = 22,
  kFtLRestart = 30,
  kFtLWriteTime = 32,
};
constexpr std::uint8_t kFtScriptLegacyChunk = 206;
// The name field covers bytes 44 to 563, which is 260 UTF-16 units; the remaining 28 bytes of the
// 592 stay zero in the records built here.
constexpr std::size_t kFtScriptLegacyRecordSize = 592;
constexpr std::size_t kFtScriptLegacyNameAt = 44;
constexpr std::size_t kFtScriptLegacyNameBytes = 520;
// File times count 100 ns steps from 1601, so 0 s of Unix time is this number and not 0.
constexpr std::uint64_t kFtScriptFileTimeOf1970 = 116444736000000000ULL;
constexpr std::uint8_t kFtScriptErrorType = 0;
constexpr std::uint8_t kFtScriptRestart = 10;
constexpr std::uint8_t kFtScriptDataChunk = 11;
// The chunk command's transfer id (the engine's, which is the classical 33).
constexpr std::uint8_t kFtScriptChunkTransfer = 2;

// The lead byte gives the length of the sequence and its first bits; each following byte adds six
// more. Points from 0x10000 on become a surrogate pair: F0 9F 98 80 is 0x1F600, less 0x10000
// leaves 0xF600, which gives 0xD83D and 0xDE00.
std::u16string FtScriptUtf16(const std::string& text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::uint32_t point = byte;
    std::size_t length = 1;
    if (byte >= 0xF0) {
      point = byte & 0x07;
      length = 4;
    } else if (byte >= 0xE0) {
      point = byte & 0x0F;
      length = 3;
    } else if (byte >= 0xC0) {
      point = byte & 0x1F;
      length = 2;
    }
    // A sequence cut off by the end of the text becomes one U+FFFD for its lead byte, and the scan
    // goes on with the next byte. Without this check the loop below would read past the end.
    if (i + length > text.size()) {
      length = 1;
      point = 0xFFFD;
    }
    for (std::size_t k = 1; k < length; ++k) point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += length;
    if (point >= 0x10000) {
      point -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(point));
    }
  }
  return out;
}

// The way back from FtScriptUtf16. A high surrogate is joined with the low one after it, which the
// ++i consumes: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as four bytes.
std::string FtScriptUtf8(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t point = text[i];
    if (point >= 0xD800 && point < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      point = 0x10000 + ((point - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (point < 0x80) {
      out.push_back(static_cast<char>(point));
    } else if (point < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (point >> 6)));
      out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (point >> 12)));
      out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (point >> 18)));
      out.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    }
  }
  return out;
}

// A wide text as it travels: UTF-16LE with a 2-byte terminator.
WireBytesT FtScriptWide(const std::string& text) {
  WireBytesT bytes;
  for (const char16_t unit : FtScriptUtf16(text)) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// Reads up to the first zero unit, so it serves both a terminated text and a fixed field padded
// with zeros. The loop condition leaves out an odd last byte.
std::string FtScriptReadWide(const WireBytesT& bytes) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return FtScriptUtf8(text);
}

// Writes eight bytes, lowest first, whatever the machine's own byte order: 258 becomes 02 01 and
// six zeros.
void FtScriptSetUInt64(WireBCommand& command, std::uint8_t id, std::uint64_t value) {
  WireBytesT bytes(8);
  for (int i = 0; i < 8; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
  command.params[id] = bytes;
}

// A missing parameter and one of another length than eight bytes both read as no value, so callers
// choose their own default with value_or.
std::optional<std::uint64_t> FtScriptUInt64(const WireBCommand& command, std::uint8_t id) {
  const auto found = command.params.find(id);
  if (found == command.params.end() || found->second.size() != 8) return std::nullopt;
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | found->second[static_cast<std::size_t>(i)];
  return value;
}

// A path pair: the UTF-8 text without terminator, the UTF-16 one with it.
void FtScriptSetPath(WireBCommand& command, std::uint8_t utf8, std::uint8_t utf16, const std::string& path) {
  command.params[utf8] = WireBytesT(path.begin(), path.end());
  command.params[utf16] = FtScriptWide(path);
}

// A name's path elements: a leading "/" an element of its own, "." dropped.
std::vector<std::string> FtScriptElements(const std::string& path) {
  // For example "/a/./b//c" gives "/", "a", "b" and "c": empty pieces between slashes are dropped
  // like ".". FtScriptReadEntry joins such elements to "/a/b/c" again.
  std::vector<std::string> elements;
  std::size_t at = 0;
  if (!path.empty() && path[0] == '/') {
    elements.push_back("/");
    at = 1;
  }
  while (at <= path.size()) {
    const std::size_t slash = path.find('/', at);
    const std::string element = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (!element.empty() && element != ".") elements.push_back(element);
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return elements;
}

// A file entry is a record of type 3: parameter 1 lists the name's elements as wide texts,
// parameter 2 is the size in eight bytes. FtScriptReadEntry expects the same layout.
WireBytesT FtScriptEntryRecord(const std::string& name, std::uint64_t size) {
  WireBCommand entry(3, kFtScriptRecordClass);
  std::vector<WireBytesT> elements;
  for (const std::string& element : FtScriptElements(name)) elements.push_back(FtScriptWide(element));
  entry.SetByteArrayList(1, elements);
  FtScriptSetUInt64(entry, 2, size);
  return entry.Serialize();
}

// A path list: a group without base path whose entries are the paths.
WireBytesT FtScriptPathList(const std::vector<std::string>& paths) {
  WireBCommand group(2, kFtScriptRecordClass);
  std::vector<WireBytesT> entries;
  for (const std::string& path : paths) entries.push_back(FtScriptEntryRecord(path, 0));
  group.SetByteArrayList(1, entries);
  return group.Serialize();
}

// A record of the wrong type or class, or one without its element list, gives no entry at all. A
// missing size reads as 0, and an attribute that cannot be parsed is passed over without losing
// the entry.
std::optional<FtPartnerScript::Entry> FtScriptReadEntry(const WireBytesT& bytes) {
  const std::optional<WireBCommand> record = WireBCommand::Parse(bytes);
  if (!record || record->type != 3 || record->Class() != kFtScriptRecordClass) return std::nullopt;
  FtPartnerScript::Entry entry;
  const std::optional<std::vector<WireBytesT>> elements = record->GetByteArrayList(1);
  if (!elements) return std::nullopt;
  for (const WireBytesT& element : *elements) {
    const std::string text = FtScriptReadWide(element);
    // The separator is left out at the start and after an element that ends in "/", so the root
    // element does not lead to a double slash: "/", "a" gives "/a" and not "//a".
    if (!entry.name.empty() && entry.name.back() != '/') entry.name += "/";
    entry.name += text;
  }
  entry.size = FtScriptUInt64(*record, 2).value_or(0);
  const std::optional<std::vector<WireBytesT>> attributes = record->GetByteArrayList(3);
  // Each attribute is a nested record with its name as wide text in parameter 1. The entry counts
  // as a directory as soon as one of them is named "Directory".
  for (const WireBytesT& bytes : attributes.value_or(std::vector<WireBytesT>())) {
    const std::optional<WireBCommand> attribute = WireBCommand::Parse(bytes);
    if (!attribute || attribute->Class() != kFtScriptRecordClass) continue;
    const auto name = attribute->params.find(1);
    if (name != attribute->params.end() && FtScriptReadWide(name->second) == "Directory") entry.directory = true;
  }
  return entry;
}

// Neither this nor FtScriptGetUInt32 checks the range: the buffer must hold four bytes from `at`.
// The legacy record functions meet this by sizing the record to 592 bytes first.
void FtScriptPutUInt32(WireBytesT& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint32_t FtScriptGetUInt32(const WireBytesT& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

// The older find record of a file: attribute word 128, the three times 0 s
// (as file times), the size's words, the name.
WireBytesT FtScriptLegacyRecord(const std::string& name, std::uint64_t size) {
  WireBytesT record(kFtScriptLegacyRecordSize, 0);
  FtScriptPutUInt32(record, 0, 128);
  // Each time takes two words with the low one first, whereas the size below has its high word
  // first. A size of 5 GiB (0x140000000) is 1 at byte 28 and 0x40000000 at byte 32.
  for (const std::size_t at : {4u, 12u, 20u}) {
    FtScriptPutUInt32(record, at, static_cast<std::uint32_t>(kFtScriptFileTimeOf1970));
    FtScriptPutUInt32(record, at + 4, static_cast<std::uint32_t>(kFtScriptFileTimeOf1970 >> 32));
  }
  FtScriptPutUInt32(record, 28, static_cast<std::uint32_t>(size >> 32));
  FtScriptPutUInt32(record, 32, static_cast<std::uint32_t>(size));
  WireBytesT wide = FtScriptWide(name);
  // A longer name is cut at the 520 bytes of its field, so the copy cannot run over the bytes
  // behind it. A shorter one leaves the zeros of the fresh record in place.
  wide.resize(std::min(wide.size(), kFtScriptLegacyNameBytes));
  std::copy(wide.begin(), wide.end(), record.begin() + static_cast<std::ptrdiff_t>(kFtScriptLegacyNameAt));
  return record;
}

// One find record (shorter ones read zero-filled).
FtPartnerScript::Entry FtScriptReadLegacyRecord(WireBytesT record) {
  // The record is taken by value because it is resized here; after that the fixed offsets below
  // are in range for input of any length.
  record.resize(kFtScriptLegacyRecordSize, 0);
  FtPartnerScript::Entry entry;
  // Either of the two bits makes the entry a directory.
  entry.directory = (FtScriptGetUInt32(record, 0) & (16u | 0x2000000u)) != 0;
  entry.size = (static_cast<std::uint64_t>(FtScriptGetUInt32(record, 28)) << 32) | FtScriptGetUInt32(record, 32);
  entry.name = FtScriptReadWide(WireBytesT(record.begin() + static_cast<std::ptrdiff_t>(kFtScriptLegacyNameAt),
                                           record.begin() + static_cast<std::ptrdiff_t>(kFtScriptLegacyNameAt +
                                                                                        kFtScriptLegacyNameBytes)));
  return entry;
}

// The older path list: one wide text with separators and an end marker.
WireBytesT FtScriptLegacyPathList(const std::vector<std::string>& paths) {
  // Each path, the last one included, is followed by two U+0001 units, then the marker ends the
  // list. The single path "a" makes 1 + 2 + 6 units, which is 18 bytes, and the two zero bytes
  // make it 20.
  std::u16string text;
  for (const std::string& path : paths) text += FtScriptUtf16(path) + u"\u0001\u0001";
  text += u"CW\u0003\u0001\u0002\u0003";
  WireBytesT bytes;
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// The script works on WireBCommand while the transport takes and gives oxhelper::BCommand. The two
// meet only as serialized bytes here and in FtScriptFromWire, and either step gives nothing when
// the bytes cannot be made or read.
std::optional<WireBCommand> FtScriptToWire(const oxhelper::BCommand& command) {
  const oxhelper::ByteArrayTuple bytes = command.Serialize();
  if (!bytes.second) return std::nullopt;
  return WireBCommand::Parse(bytes.second.get(), bytes.first);
}

std::optional<oxhelper::BCommand> FtScriptFromWire(const WireBCommand& command) {
  const WireBytesT bytes = command.Serialize();
  oxhelper::BCommand read;
  if (!read.DeserializeComplete(oxhelper::MakeByteArrayTuple(bytes.data(), bytes.size()))) return std::nullopt;
  return read;
}

WireBytesT FtScriptReadFile(const std::filesystem::path& file) {
  const std::string bytes = FileBytes(file);
  return WireBytesT(bytes.begin(), bytes.end());
}

// Class 4 alone is not enough: its types below 200, apart from 63, belong to other features and
// end up in m_others.
bool FtScriptIsFileTransfer(const WireBCommand& command) {
  return command.Class() == kFtScriptClass &&
         (command.type == kFtScriptChunk || command.type >= kFtScriptFirstClassical);
}

}  // namespace

FtPartnerScript::FtPartnerScript(RsMeetingTransport& transport, Options options)
    : m_transport(transport), m_options(std::move(options)) {}

// One of the two forms is set, not both; the older list goes under parameter 4 and the newer group
// under 35.
void FtPartnerScript::SetPathList(WireBCommand& command, const std::vector<std::string>& paths) const {
  if (Legacy()) {
    command.params[kFtLPathList] = FtScriptLegacyPathList(paths);
  } else {
    command.params[kFtPGroup] = FtScriptPathList(paths);
  }
}

// A new operation number is used up only for a request that opens an operation. Replies inside a
// running one pass false and set that operation's number themselves. Callers that dereference
// GetUInt(kFtPOperation) right after this call rely on the number having been set here.
WireBCommand FtPartnerScript::Command(std::uint8_t type, bool withOperation) {
  WireBCommand command(type, kFtScriptClass);
  command.SetUInt(kFtPProtocol, kFtScriptProtocol);
  if (withOperation) command.SetUInt(kFtPOperation, m_nextOperation++);
  return command;
}

// The first reason stays. Callers on the way out add broader texts, such as "the device did not
// begin the download", and these must not cover the cause found further down.
void FtPartnerScript::Fail(const std::string& what) {
  if (m_failure.empty()) m_failure = what;
}

// The command is recorded once the transport has taken it, so m_records holds what really went
// out, in order among what came in. A sent record has no stream type.
bool FtPartnerScript::Send(const WireBCommand& command) {
  const std::optional<oxhelper::BCommand> product = FtScriptFromWire(command);
  if (!product || !m_transport.Send(*product)) {
    Fail("command " + std::to_string(command.type) + " could not be sent");
    return false;
  }
  m_records.push_back({true, command, std::nullopt});
  return true;
}

// Returns the next classical file-transfer command, or nothing when the wait is over or the
// transport failed. Chunk commands and foreign ones are dealt with inside and do not lengthen the
// wait.
std::optional<WireBCommand> FtPartnerScript::Next(std::chrono::milliseconds wait) {
  const Clock::time_point until = Clock::now() + wait;
  for (;;) {
    // The device's file and private streams, subscribed once offered (again
    // when it offers another).
    for (const auto& [type, subscribed] :
         {std::pair{RsMeetingTransport::kFileStream, &m_fileStream},
          std::pair{RsMeetingTransport::kPrivateStream, &m_privateStream}}) {
      // A zero wait just asks whether the stream is offered. The id is kept after a successful
      // Subscribe alone, so a subscription that failed is tried again in the next round.
      const std::optional<std::uint32_t> id = m_transport.AwaitStream(type, std::chrono::milliseconds(0));
      if (id && id != *subscribed && m_transport.Subscribe(type)) *subscribed = id;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    std::optional<oxhelper::BCommand> received = m_transport.Receive(std::min(left, kFtScriptSlice));
    if (!received) {
      // Nothing received can mean a quiet slice or a broken transport. The second ends the wait at
      // once and leaves the transport's own reason as the failure.
      if (!m_transport.Failure().empty()) {
        Fail(m_transport.Failure());
        return std::nullopt;
      }
      continue;
    }
    std::optional<WireBCommand> command = FtScriptToWire(*received);
    if (!command) continue;
    // Recorded before the sorting below, so that ReceivedOf also finds chunk commands, foreign
    // commands and replies that Await passes over.
    m_records.push_back({false, *command, m_transport.LastStreamType()});
    if (!FtScriptIsFileTransfer(*command)) {
      m_others.push_back(*command);
      continue;
    }
    if (command->type == kFtScriptChunk) {
      // The hook is set while a transfer with a ChunkPeer runs; at other times a chunk command is
      // just recorded.
      if (m_chunks) m_chunks(*command);
      continue;
    }
    // An older chunk is queued and returned as well. The return ends the caller's wait early, and
    // the caller then works from the queue, so it must not also handle the returned command as
    // data.
    if (command->type == kFtScriptLegacyChunk && m_takeLegacyChunks) {
      m_legacyChunks.push_back(*command);
      return command;
    }
    return command;
  }
}

// One deadline covers the whole wait, however many other commands arrive meanwhile. Operation 0
// accepts a reply of any operation, and a reply that names none fits any wait: waiting for 7, a
// reply with 6 is passed over and one without a number is taken.
std::optional<WireBCommand> FtPartnerScript::Await(std::vector<std::uint8_t> types, std::uint32_t operation) {
  const Clock::time_point until = Clock::now() + m_options.wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    std::optional<WireBCommand> command = left.count() > 0 ? Next(left) : std::nullopt;
    // Time run out and a failed transport both end here. In the second case Next has already
    // stored its reason, and the text made below does not replace it.
    if (!command) break;
    if (std::find(types.begin(), types.end(), command->type) == types.end()) continue;
    const std::optional<std::uint32_t> id = command->GetUInt(kFtPOperation);
    if (operation == 0 || !id || *id == operation) return command;
  }
  std::string names;
  for (const std::uint8_t type : types) names += (names.empty() ? "" : "/") + std::to_string(type);
  Fail("no " + names + " of the device came");
  return std::nullopt;
}

// The answer may be 200 or 253; both are returned, and the caller has to look at the type.
std::optional<WireBCommand> FtPartnerScript::RequestSession() {
  WireBCommand request = Command(200);
  request.SetUInt(kFtPSessionVersion, kFtScriptSessionVersion);
  if (!Send(request)) return std::nullopt;
  return Await({200, 253}, 0);
}

std::optional<WireBCommand> FtPartnerScript::GetContents(const std::string& directory, bool rootOnFailure) {
  // A directory is sent with a separator at its end, so "docs" becomes "docs/". An empty path
  // stays empty and is not turned into "/".
  std::string path = directory;
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += "/";
  WireBCommand request = Command(201);
  FtScriptSetPath(request, kFtPPath, kFtPPathUtf16, path);
  request.params[kFtPRootOnFailure] = {static_cast<std::uint8_t>(rootOnFailure ? 1 : 0)};
  if (!Send(request)) return std::nullopt;
  return Await({201, 253}, *request.GetUInt(kFtPOperation));
}

std::optional<WireBCommand> FtPartnerScript::CreateDirectory(const std::string& path) {
  WireBCommand request = Command(211);
  FtScriptSetPath(request, kFtPTarget, kFtPTargetUtf16, path);
  if (!Send(request)) return std::nullopt;
  return Await({211, 253}, *request.GetUInt(kFtPOperation));
}

// The directory goes in the path pair and the two names in pairs of their own, so the names are
// given without the directory. A 253 comes back as the result like a 212.
std::optional<WireBCommand> FtPartnerScript::Rename(const std::string& directory, const std::string& oldName,
                                                    const std::string& newName) {
  WireBCommand request = Command(212);
  FtScriptSetPath(request, kFtPPath, kFtPPathUtf16, directory);
  FtScriptSetPath(request, kFtPOld, kFtPOldUtf16, oldName);
  FtScriptSetPath(request, kFtPNew, kFtPNewUtf16, newName);
  if (!Send(request)) return std::nullopt;
  return Await({212, 253}, *request.GetUInt(kFtPOperation));
}

// The device may answer one request several times. Replies are gathered until one has status 5 or
// is a 253; when neither comes in time, Await stores the failure and the replies so far are still
// returned.
std::vector<WireBCommand> FtPartnerScript::Delete(const std::string& directory, const std::vector<std::string>& names) {
  WireBCommand request = Command(213);
  SetPathList(request, names);
  FtScriptSetPath(request, kFtPPath, kFtPPathUtf16, directory);
  std::vector<WireBCommand> replies;
  if (!Send(request)) return replies;
  while (std::optional<WireBCommand> reply = Await({213, 253}, *request.GetUInt(kFtPOperation))) {
    replies.push_back(*reply);
    if (reply->type == 253 || reply->GetUInt(kFtPStatus) == 5u) break;
  }
  return replies;
}

// The order is: 202 sent, 204 received, then for each file a 205 from the device, a 205 in answer
// and the data, until a 210 closes the operation. `ended` is set by that 210 or by an interruption
// asked for with interruptAfter; on other ways out it stays as it was.
FtPartnerScript::TransferResult FtPartnerScript::Download(const std::string& directory, const std::string& name,
                                                          const std::filesystem::path& into,
                                                          std::optional<std::uint64_t> interruptAfter) {
  TransferResult result;
  WireBCommand request = Command(202);
  // Two numbers identify the transfer: the operation marks the classical commands, the transfer id
  // marks the chunk commands that the hook below filters on.
  const std::uint32_t operation = *request.GetUInt(kFtPOperation);
  const std::uint32_t transfer = m_nextTransfer++;
  request.SetUInt(kFtPTransferId, transfer);
  SetPathList(request, {name});
  FtScriptSetPath(request, kFtPPath, kFtPPathUtf16, directory);
  if (!Send(request)) return result;
  const std::optional<WireBCommand> begin = Await({204, 253}, operation);
  if (!begin || begin->type != 204) {
    Fail("the device did not begin the download");
    return result;
  }
  ChunkPeer::Options chunkOptions;
  chunkOptions.transferId = transfer;
  chunkOptions.dataStream = chunkOptions.mainStream = begin->GetUInt(kFtPStream).value_or(0);
  chunkOptions.transferKind = 2;
  // What the peer wants sent, such as its acknowledgements, goes through Send and so appears in
  // the records too.
  ChunkPeer peer(chunkOptions, [this](const WireBytesT& bytes) {
    if (const std::optional<WireBCommand> command = WireBCommand::Parse(bytes)) Send(*command);
  });
  // Chunks of an earlier transfer (sent before it ended) are only recorded.
  m_chunks = [&peer, transfer](const WireBCommand& chunk) {
    if (chunk.GetUInt(kFtScriptChunkTransfer) == transfer) peer.Receive(chunk.Serialize());
  };
  // Leftovers in the queue would otherwise be read as chunks of this download.
  m_takeLegacyChunks = Legacy();
  m_legacyChunks.clear();
  // The hook refers to the local `peer`, so it has to be removed before the function returns. Once
  // the hook is set, each return goes through done().
  const auto done = [this, &result] {
    m_chunks = nullptr;
    m_takeLegacyChunks = false;
    return result;
  };
  for (;;) {
    const std::optional<WireBCommand> next = Await({205, 210, 253, 254}, operation);
    if (!next) return done();
    if (next->type == 210) {
      result.ended = true;
      return done();
    }
    if (next->type != 205) {
      Fail("the device ended the download with " + std::to_string(next->type));
      return done();
    }
    // The partner's part of the file, and its answer.
    std::optional<LocalPart> local;
    std::error_code error;
    if (std::filesystem::is_regular_file(into, error)) {
      const std::uint64_t size = std::filesystem::file_size(into, error);
      local = LocalPart{size, Crc32(into, size)};
    }
    Answer answer;
    // A scripted answer comes first. Without one, a file already there is offered for resuming
    // (type 3) with its size and CRC-32, so the device can check the part before it sends the
    // rest.
    if (m_options.answerNewFile) {
      answer = m_options.answerNewFile(*next, local);
    } else if (local) {
      answer = {3, local->size, local->crc};
    }
    WireBCommand reply = Command(205, false);
    reply.SetUInt(kFtPOperation, operation);
    FtScriptSetUInt64(reply, kFtPStartOffset, answer.offset);
    reply.SetUInt(kFtPResumeType, answer.resumeType);
    reply.SetUInt(kFtPCrc, answer.crc);
    // The peer gathers chunks and item ends over all files of the transfer. These counts mark
    // where the present file begins.
    const std::size_t firstChunk = peer.Received().size();
    const std::size_t ends = peer.ItemEnds().size();
    if (!Send(reply)) return done();
    // Data follows for types 1 and 3 alone. After another answer the next command awaited is the
    // following file's 205 or the end.
    if (answer.resumeType != 1 && answer.resumeType != 3) continue;
    // The number of local bytes that stay in front of the new data: the offset for a resumed file,
    // 0 for one written anew.
    std::uint64_t keep = answer.resumeType == 3 ? answer.offset : 0;
    bool interrupted = false;
    bool transferEnded = false;
    WireBytesT data;
    if (Legacy()) {
      // The older form needs the announced size, because its receiver finds the end of the file by
      // counting bytes.
      const std::uint64_t size = EntryOf(*next).value_or(Entry()).size;
      LegacyData file = ReceiveLegacyFile(operation, next->GetUInt(kFtPTag).value_or(0), size, keep, interruptAfter);
      if (!file.ok) return done();
      if (file.restarted) {
        result.restarted = true;
        keep = 0;
      }
      interrupted = file.interrupted;
      transferEnded = file.transferEnded;
      data = std::move(file.data);
    }
    // The file's chunks, until the device's end of data (or the interruption).
    // Each chunk comes with a wait of its own: a large file on a busy machine
    // takes longer than one wait, and only a file whose data stops fails.
    Clock::time_point until = Clock::now() + m_options.wait;
    // (A chunk taken is a chunk acknowledged: the count tells progress cheaply.)
    std::uint32_t chunksSeen = peer.AcknowledgementsSent();
    for (; !Legacy();) {
      // Tested before the interruption: a file whose end is already in is not aborted any more,
      // and the outer loop goes on to the device's next command.
      if (peer.ItemEnds().size() > ends) break;
      if (const std::uint32_t now = peer.AcknowledgementsSent(); now != chunksSeen) {
        chunksSeen = now;
        until = Clock::now() + m_options.wait;
      }
      if (interruptAfter && peer.ReceivedData().size() >= *interruptAfter) {
        WireBCommand abort = Command(254, false);
        abort.SetUInt(kFtPOperation, operation);
        abort.params[kFtPAbortFlag] = {1};
        Send(abort);
        interrupted = true;
        break;
      }
      // Each chunk comes with a wait of its own.
      if (Clock::now() >= until) {
        Fail("the file's data stopped");
        return done();
      }
      if (std::optional<WireBCommand> other = Next(kFtScriptSlice)) {
        // The end of the transfer may overtake the end of its last file's
        // data, which came before it.
        if (other->type == 210 && other->GetUInt(kFtPOperation).value_or(operation) == operation) {
          transferEnded = true;
          if (peer.ItemEnds().size() > ends) break;
        }
        if (other->type == 253 || other->type == 254 || other->type == 210) {
          Fail("the device ended the file with " + std::to_string(other->type));
          return done();
        }
      }
    }
    // The file: the part kept, then what came (from the start again after a
    // restart); with an interruption only the chunks up to the one that
    // reached it, also when the file came whole before the partner looked.
    const std::vector<WireBCommand> received = peer.Received();
    for (std::size_t i = Legacy() ? received.size() : firstChunk; i < received.size(); ++i) {
      // Tested before a chunk is added, so the chunk that reaches the limit is kept whole. With a
      // limit of 1000 and chunks of 400 bytes, three are taken and 1200 bytes written.
      if (interruptAfter && data.size() >= *interruptAfter) break;
      const WireBCommand& chunk = received[i];
      if (chunk.params.count(kFtScriptDataChunk) == 0 && chunk.params.count(kFtPChunkData) == 0) continue;
      const auto restart = chunk.params.find(kFtScriptRestart);
      // After a restart the device sends from the first byte, so both the kept part and the data
      // gathered so far are given up; otherwise the beginning would be in the file twice.
      if (restart != chunk.params.end() && !restart->second.empty() && restart->second[0] != 0) {
        result.restarted = true;
        keep = 0;
        data.clear();
      }
      const auto bytes = chunk.params.find(kFtPChunkData);
      if (bytes != chunk.params.end()) data.insert(data.end(), bytes->second.begin(), bytes->second.end());
    }
    // Counts what came over the wire; the part kept from before is not included.
    result.bytes += data.size();
    // The file is cut to the kept length first, because the data is appended: with 1000 local
    // bytes and a scripted offset of 600, it shrinks to 600 and grows from there. Opening with
    // trunc also creates the file when no data came.
    if (keep == 0) {
      std::ofstream(into, std::ios::binary | std::ios::trunc);
    } else {
      std::filesystem::resize_file(into, keep, error);
    }
    std::ofstream out(into, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // With transferEnded the 210 has already been taken, so waiting for another in the outer loop
    // would run into the time limit.
    if (interrupted || transferEnded) {
      result.ended = true;
      return done();
    }
  }
}

// The order is: 203 sent, 202 received, then 204 and the file's 205 sent together, the device's
// decision, the data and a closing 210. An interrupted upload ends with a 254 in place of the 210.
FtPartnerScript::TransferResult FtPartnerScript::Upload(const std::filesystem::path& file, const std::string& directory,
                                                        std::optional<std::uint64_t> interruptAfter) {
  TransferResult result;
  const WireBytesT content = FtScriptReadFile(file);
  const std::string name = file.filename().string();
  WireBCommand request = Command(203);
  const std::uint32_t operation = *request.GetUInt(kFtPOperation);
  const std::uint32_t transfer = m_nextTransfer++;
  request.SetUInt(kFtPTransferId, transfer);
  SetPathList(request, {name});
  FtScriptSetPath(request, kFtPTarget, kFtPTargetUtf16, directory);
  if (!Send(request)) return result;
  const std::optional<WireBCommand> asked = Await({202, 253}, operation);
  if (!asked || asked->type != 202) {
    Fail("the device did not ask for the upload");
    return result;
  }
  // Commands inside the running operation: false keeps Command from using up a new number, and the
  // number of the 203 is set instead.
  const auto stamped = [&](std::uint8_t type) {
    WireBCommand command = Command(type, false);
    command.SetUInt(kFtPOperation, operation);
    command.SetUInt(kFtPStream, kFtScriptUploadStream);
    return command;
  };
  // One file goes in an upload, so one tag is enough. The older chunks and their acknowledgements
  // are matched by it.
  const std::uint32_t tag = 1;
  WireBCommand announcement = stamped(205);
  announcement.SetUInt(kFtPTag, tag);
  announcement.SetUInt(kFtPCrc, 0);
  if (Legacy()) {
    announcement.params[kFtLRecord] = FtScriptLegacyRecord(name, content.size());
    FtScriptSetUInt64(announcement, kFtLWriteTime, kFtScriptFileTimeOf1970);
    FtScriptSetUInt64(announcement, kFtLSize, content.size());
  } else {
    announcement.params[kFtPFile] = FtScriptEntryRecord(name, content.size());
  }
  // The separator is added where it is needed: "in" and "in/" both give "in/a.txt", and an empty
  // directory gives "a.txt".
  const std::string path = directory.empty() ? name : directory + (directory.back() == '/' ? "" : "/") + name;
  FtScriptSetPath(announcement, kFtPEntry, kFtPEntryUtf16, path);
  if (!Send(stamped(204)) || !Send(announcement)) return result;

  std::optional<WireBCommand> answer = Await({205, 253, 254}, operation);
  if (answer && answer->type == 253 && answer->GetUInt(kFtScriptErrorType) == 4u) {
    // The device has the file: resume after its part when it equals ours
    // (unless scripted otherwise), else write it anew.
    const std::optional<Entry> theirs = EntryOf(*answer);
    const std::uint64_t theirSize = theirs ? theirs->size : 0;
    std::uint32_t type = m_options.fileExistsAnswer;
    if (type == 0) {
      // The device's CRC-32 is compared with that of our first theirSize bytes. The size test has
      // to come first, as it keeps crc32 from reading past the content. With 1000 bytes here and
      // an equal 400 there the type is 3; a longer file there gives 1.
      const bool equal = theirSize <= content.size() &&
                         answer->GetUInt(kFtPCrc) ==
                             static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), content.data(), static_cast<uInt>(theirSize)));
      type = equal ? 3 : 1;
    }
    WireBCommand decision = stamped(253);
    decision.SetUInt(kFtPTag, tag);
    decision.SetUInt(kFtPResumeType, type);
    if (!Send(decision)) return result;
    // The 253 was a question, so the device's real answer is still to come after the decision.
    answer = Await({205, 253, 254}, operation);
  }
  if (!answer || answer->type != 205) {
    Fail("the device did not take the file");
    return result;
  }
  const std::uint32_t type = answer->GetUInt(kFtPResumeType).value_or(1);
  // Type 5 takes no data: the transfer is closed with 210 straight away and result.bytes keeps its
  // initial value.
  if (type == 5) {
    result.ended = Send(stamped(210));
    return result;
  }
  // The offset is limited to the content's size, since the iterators below are formed from it. It
  // counts for type 3 alone; other types start at 0.
  const std::uint64_t offset = type == 3 ? std::min<std::uint64_t>(FtScriptUInt64(*answer, kFtPStartOffset).value_or(0), content.size()) : 0;
  if (Legacy()) {
    // The interruption is counted from the offset, not from the start of the file: offset 400,
    // limit 300 and 1000 bytes send the range from 400 to 700.
    const std::uint64_t end =
        interruptAfter ? std::min<std::uint64_t>(offset + *interruptAfter, content.size()) : content.size();
    const WireBytesT part(content.begin() + static_cast<std::ptrdiff_t>(offset),
                          content.begin() + static_cast<std::ptrdiff_t>(end));
    result.bytes = part.size();
    if (!SendLegacyFile(part, stamped, tag)) return result;
    if (interruptAfter) {
      WireBCommand abort = stamped(254);
      abort.params[kFtPAbortFlag] = {1};
      result.ended = Send(abort);
      return result;
    }
    result.ended = Send(stamped(210));
    return result;
  }
  ChunkPeer::Options chunkOptions;
  chunkOptions.transferId = transfer;
  chunkOptions.dataStream = chunkOptions.mainStream = kFtScriptUploadStream;
  chunkOptions.transferKind = 2;
  chunkOptions.chunkSize = m_options.chunkSize;
  chunkOptions.window = m_options.window;
  ChunkPeer peer(chunkOptions, [this](const WireBytesT& bytes) {
    if (const std::optional<WireBCommand> command = WireBCommand::Parse(bytes)) Send(*command);
  });
  // Chunks of an earlier transfer (sent before it ended) are only recorded.
  m_chunks = [&peer, transfer](const WireBCommand& chunk) {
    if (chunk.GetUInt(kFtScriptChunkTransfer) == transfer) peer.Receive(chunk.Serialize());
  };
  ChunkPeer::Item item;
  const std::uint64_t end = interruptAfter ? std::min<std::uint64_t>(offset + *interruptAfter, content.size()) : content.size();
  item.data.assign(content.begin() + static_cast<std::ptrdiff_t>(offset), content.begin() + static_cast<std::ptrdiff_t>(end));
  // An interrupted item goes out without its end, so there is no item end to wait for. The loop
  // below compares the acknowledgements with the number of chunks instead.
  if (interruptAfter) item.end.reset();
  // Rounded up, so a shorter last chunk counts: 1000 bytes in chunks of 300 give (1000 + 299) /
  // 300 = 4.
  const std::uint32_t chunks =
      static_cast<std::uint32_t>((item.data.size() + chunkOptions.chunkSize - 1) / chunkOptions.chunkSize);
  result.bytes = item.data.size();
  peer.SendItem(std::move(item));
  // Acknowledgements pace the chunks: each one received may let the next go.
  const Clock::time_point until = Clock::now() + m_options.wait;
  bool reached = false;
  // The deadline is not moved on by progress here, unlike in Download, so m_options.wait has to
  // cover the whole file.
  while (Clock::now() < until) {
    reached = interruptAfter ? peer.AcknowledgementsReceived() >= chunks : !peer.ItemEnds().empty();
    if (reached) break;
    if (std::optional<WireBCommand> other = Next(kFtScriptSlice)) {
      if (other->type == 253 || other->type == 254) {
        Fail("the device ended the upload with " + std::to_string(other->type));
        break;
      }
    }
  }
  // Removed before the returns below, because the hook refers to the local `peer`.
  m_chunks = nullptr;
  if (!reached) {
    Fail("the device did not take the file's data");
    return result;
  }
  if (interruptAfter) {
    WireBCommand abort = stamped(254);
    abort.params[kFtPAbortFlag] = {1};
    result.ended = Send(abort);
    return result;
  }
  result.ended = Send(stamped(210));
  return result;
}

// Takes one file from m_legacyChunks, which Next fills, and answers each data chunk with a 206 of
// the same operation and tag. The file is complete when a chunk without data comes or the
// announced size is reached. `ok` is set on completion or after an interruption whose abort was
// sent.
FtPartnerScript::LegacyData FtPartnerScript::ReceiveLegacyFile(std::uint32_t operation, std::uint32_t tag,
                                                               std::uint64_t size, std::uint64_t offset,
                                                               std::optional<std::uint64_t> interruptAfter) {
  LegacyData file;
  // Each chunk comes with a wait of its own (as in Download).
  Clock::time_point until = Clock::now() + m_options.wait;
  for (;;) {
    if (!m_legacyChunks.empty()) until = Clock::now() + m_options.wait;
    while (!m_legacyChunks.empty()) {
      const WireBCommand chunk = m_legacyChunks.front();
      m_legacyChunks.pop_front();
      // Only this file's chunks count (a late one of an earlier file is only recorded).
      if (chunk.GetUInt(kFtPOperation).value_or(operation) != operation || chunk.GetUInt(kFtPTag) != tag) continue;
      const auto restart = chunk.params.find(kFtLRestart);
      if (restart != chunk.params.end() && !restart->second.empty() && restart->second[0] != 0) {
        file.restarted = true;
        file.data.clear();
      }
      const auto bytes = chunk.params.find(kFtLData);
      // A chunk without data ends the file, as for an empty one, and is not acknowledged;
      // SendLegacyFile does not wait after such a chunk either.
      if (bytes == chunk.params.end()) {
        file.ok = true;
        return file;
      }
      file.data.insert(file.data.end(), bytes->second.begin(), bytes->second.end());
      WireBCommand acknowledgement = Command(kFtScriptLegacyChunk, false);
      acknowledgement.SetUInt(kFtPOperation, operation);
      acknowledgement.SetUInt(kFtPTag, tag);
      if (!Send(acknowledgement)) return file;
      // The kept part counts towards the size unless the device restarted: with size 1000 and
      // offset 400 the file is complete after 600 new bytes, after a restart it takes all 1000.
      const std::uint64_t from = file.restarted ? 0 : offset;
      // Tested before the interruption, so a file whose last chunk also reaches the limit counts
      // as complete and no abort is sent.
      if (from + file.data.size() >= size) {
        file.ok = true;
        return file;
      }
      if (interruptAfter && file.data.size() >= *interruptAfter) {
        WireBCommand abort = Command(254, false);
        abort.SetUInt(kFtPOperation, operation);
        abort.params[kFtPAbortFlag] = {1};
        file.ok = file.interrupted = Send(abort);
        return file;
      }
    }
    if (Clock::now() >= until) {
      Fail("the file's data stopped");
      return file;
    }
    const std::optional<WireBCommand> other = Next(kFtScriptSlice);
    // Next has already queued the chunk it returned; the next round takes it from there.
    if (!other || other->type == kFtScriptLegacyChunk) continue;
    if (other->type == 210 && other->GetUInt(kFtPOperation).value_or(operation) == operation) {
      // The end of the transfer does not complete the file, which still depends on its data. The
      // flag tells Download that the 210 has been taken.
      file.transferEnded = true;
      continue;
    }
    if (other->type == 253 || other->type == 254 || other->type == 210) {
      Fail("the device ended the file with " + std::to_string(other->type));
      return file;
    }
  }
}

// Sends one chunk at a time and waits for the device's 206 with the same tag before the next. The
// queue that holds data in a download holds these acknowledgements here.
bool FtPartnerScript::SendLegacyFile(const WireBytesT& bytes, const std::function<WireBCommand(std::uint8_t)>& stamped,
                                     std::uint32_t tag) {
  m_takeLegacyChunks = true;
  m_legacyChunks.clear();
  // Each return goes through this, so that Next stops queueing older chunks once the file is done
  // or has failed.
  const auto stop = [this](bool ok) {
    m_takeLegacyChunks = false;
    return ok;
  };
  // A configured size of 0 would make the first chunk empty and end the loop with the file's data
  // unsent.
  const std::size_t size = std::max<std::size_t>(1, m_options.legacyChunkSize);
  // An empty file is one chunk without data.
  std::size_t at = 0;
  // With chunks of 1000, 2500 bytes go as 1000, 1000 and 500, while 2000 bytes go as two chunks
  // with no empty one after them.
  do {
    const std::size_t length = std::min(size, bytes.size() - at);
    WireBCommand chunk = stamped(kFtScriptLegacyChunk);
    chunk.SetUInt(kFtPTag, tag);
    chunk.params[kFtLRestart] = {0};
    if (length > 0) {
      chunk.params[kFtLData] = WireBytesT(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                          bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
    }
    if (!Send(chunk)) return stop(false);
    at += length;
    if (length == 0) break;
    // The next chunk goes once this one is acknowledged.
    const Clock::time_point until = Clock::now() + m_options.wait;
    bool acknowledged = false;
    while (!acknowledged) {
      // An acknowledgement with another tag is thrown away and the wait goes on.
      while (!acknowledged && !m_legacyChunks.empty()) {
        acknowledged = m_legacyChunks.front().GetUInt(kFtPTag) == tag;
        m_legacyChunks.pop_front();
      }
      if (acknowledged) break;
      if (Clock::now() >= until) {
        Fail("the device did not acknowledge the file's data");
        return stop(false);
      }
      const std::optional<WireBCommand> other = Next(kFtScriptSlice);
      if (other && (other->type == 253 || other->type == 254)) {
        Fail("the device ended the upload with " + std::to_string(other->type));
        return stop(false);
      }
    }
  } while (at < bytes.size());
  return stop(true);
}

// Sent without an operation number and without waiting for a reply, as is the 255 below; true
// means that the transport took the command.
bool FtPartnerScript::Reset() { return Send(Command(233, false)); }

bool FtPartnerScript::EndSession() {
  WireBCommand end = Command(255, false);
  end.SetUInt(kFtPStatus, 2);
  return Send(end);
}

// The form is chosen by the parameters present, not by Legacy(). No value means a listing that
// cannot be read, while an empty vector is a readable listing without entries.
std::optional<std::vector<FtPartnerScript::Entry>> FtPartnerScript::Entries(const WireBCommand& command) {
  const auto found = command.params.find(kFtPGroup);
  if (found == command.params.end()) {
    // The older listing: count, records back to back.
    const std::optional<std::uint32_t> count = command.GetUInt(kFtLCount);
    if (!count) return std::nullopt;
    std::vector<Entry> entries;
    const auto records = command.params.find(kFtLRecords);
    if (*count == 0) return entries;
    // The length must fit the count exactly, so two entries need 1184 bytes. The loop below cuts
    // out the records without further checks and depends on this.
    if (records == command.params.end() || records->second.size() != *count * kFtScriptLegacyRecordSize)
      return std::nullopt;
    for (std::size_t i = 0; i < *count; ++i) {
      const auto first = records->second.begin() + static_cast<std::ptrdiff_t>(i * kFtScriptLegacyRecordSize);
      entries.push_back(FtScriptReadLegacyRecord(
          WireBytesT(first, first + static_cast<std::ptrdiff_t>(kFtScriptLegacyRecordSize))));
    }
    return entries;
  }
  const std::optional<WireBCommand> group = WireBCommand::Parse(found->second);
  if (!group || group->type != 2 || group->Class() != kFtScriptRecordClass) return std::nullopt;
  const std::optional<std::vector<WireBytesT>> records = group->GetByteArrayList(1);
  if (!records) return std::nullopt;
  std::vector<Entry> entries;
  for (const WireBytesT& record : *records) {
    const std::optional<Entry> entry = FtScriptReadEntry(record);
    // One unreadable entry rejects the whole listing, so a test does not take a partial one for
    // complete.
    if (!entry) return std::nullopt;
    entries.push_back(*entry);
  }
  return entries;
}

std::optional<FtPartnerScript::Entry> FtPartnerScript::EntryOf(const WireBCommand& command) {
  const auto found = command.params.find(kFtPFile);
  if (found == command.params.end()) {
    const auto record = command.params.find(kFtLRecord);
    if (record == command.params.end()) return std::nullopt;
    Entry entry = FtScriptReadLegacyRecord(record->second);
    // The size sent as a parameter of its own takes precedence over the one inside the record.
    if (const std::optional<std::uint64_t> size = FtScriptUInt64(command, kFtLSize)) entry.size = *size;
    return entry;
  }
  return FtScriptReadEntry(found->second);
}

// The UTF-8 form is preferred when both are present. An empty result can mean an empty path as
// well as a missing one.
std::string FtPartnerScript::PathOf(const WireBCommand& command, std::uint8_t utf8, std::uint8_t utf16) {
  if (const auto narrow = command.params.find(utf8); narrow != command.params.end())
    return std::string(narrow->second.begin(), narrow->second.end());
  if (const auto wide = command.params.find(utf16); wide != command.params.end()) return FtScriptReadWide(wide->second);
  return {};
}

// Covers at most the first `bytes` bytes and ends early at the end of the file. The checksum is
// carried from piece to piece, so a large file is not held in memory: 100000 bytes are read as
// 65536 and 34464. A file that cannot be opened gives 0, the CRC-32 of no data.
std::uint32_t FtPartnerScript::Crc32(const std::filesystem::path& file, std::uint64_t bytes) {
  std::ifstream in(file, std::ios::binary);
  uLong crc = crc32(0L, Z_NULL, 0);
  std::vector<char> buffer(1 << 16);
  while (bytes > 0 && in) {
    in.read(buffer.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(bytes, buffer.size())));
    const auto got = static_cast<std::uint64_t>(in.gcount());
    if (got == 0) break;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(got));
    bytes -= got;
  }
  return static_cast<std::uint32_t>(crc);
}

// Copies from the full record in order of arrival, so replies already returned by an operation are
// included.
std::vector<WireBCommand> FtPartnerScript::ReceivedOf(std::uint8_t type) const {
  std::vector<WireBCommand> of;
  for (const Record& record : m_records) {
    if (!record.sent && record.command.type == type) of.push_back(record.command);
  }
  return of;
}

}  // namespace oxtest::peers
