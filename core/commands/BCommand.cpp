/*
 * Builds, reads and converts commands: a type byte plus a map of parameters ordered by one-byte
 * id. Typed setters turn values into byte buffers that meet in SetParam, and the getters find them
 * again through FindParam and check the length before decoding. Writing goes through one walk over
 * the map, which feeds a buffer, a stream or a byte range, and parsing goes through one matching
 * walk that hands each parameter to a store callback. Stream header fields live outside the map,
 * so WriteHeaderParam has to pack them into a parameter before serializing and ReadHeaderParam
 * unpacks them after parsing. Copies share parameter buffers.
 */
#include "core/commands/BCommand.h"
#include "core/commands/SharedWireForm.h"

#include "core/commands/ByteArrayHelper.h"
#include "core/commands/PathComponentList.h"
#include "core/commands/StreamData.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "platform/LittleEndian.h"

#include <boost/format.hpp>

#include <algorithm>
#include <bit>
#include <cstring>
#include <ios>
#include <limits>

namespace oxhelper {

namespace {

// Used both as the level of the messages logged here and as the threshold in AdmitsCritical, so
// the two stay in step.
constexpr int kLevelCritical = 400;
// The constructors that take a stream type, a target participant or a stream id all set this
// class.
constexpr std::uint8_t kCommandClassStream = 4;
// Parameter slots a command makes room for at its first parameter: most
// commands have no more.
constexpr std::size_t kBCommandFirstParamRoom = 8;

// Header envelope tags.
constexpr std::uint8_t kTagTargetParticipant = 0;
// A tag is one byte followed directly by its field. The widths are 8 bytes for tag 0, 4 for tags
// 1, 3 and 4, and 2 for tag 2; tag 5 carries a 4-byte length, the command and padding.
// WriteHeaderParam and ReadHeaderParam must agree on these widths, since the envelope does not
// store them.
constexpr std::uint8_t kTagStreamType = 1;
constexpr std::uint8_t kTagFlags = 2;
constexpr std::uint8_t kTagCompressionType = 3;
constexpr std::uint8_t kTagBucketId = 4;
constexpr std::uint8_t kTagAttachedCommand = 5;
// Zero bytes written after an attached command and not counted in its length field. The reader
// steps over the same number, so both sides depend on this value.
constexpr std::size_t kAttachedPadding = 4;

// Shared by the whole process and counted up atomically; starting from 0, the first id handed out
// is 1.
std::atomic<std::uint32_t> g_commandIdCounter{0};

const char* const kNotEnoughData = "not enough data";

// Adds the little-endian bytes of `value` as parameter `id`.
template <class T>
void AddParamLE(BCommand& command, std::uint8_t id, T value) {
  // The width on the wire follows from T, so the caller's argument type matters: an int16 takes 2
  // bytes and can only be read back by a getter that expects exactly 2.
  std::uint8_t bytes[sizeof(T)];
  oxplatform::StoreLE(bytes, value);
  command.AddParam(id, bytes, sizeof bytes);
}

// Asked before a message is put together, so the cost of formatting or dumping bytes is paid only
// when the log level is 400 or lower.
bool AdmitsCritical() { return GetLogLevel() <= kLevelCritical; }

// Every byte as one character, as the trailing-bytes lines show them.
std::wstring DumpBytes(const std::uint8_t* bytes, std::size_t count) {
  std::wstring out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<wchar_t>(bytes[i]));
  return out;
}

// Walks the wire form piece by piece. `sink(pointer, size)` gets every piece;
// a null pointer stands for that many zero bytes (a parameter without buffer).
// `wanted(begin, size)` tells whether a piece at that offset is needed at all,
// so that a range walk skips what it does not write.
template <class Sink, class Wanted>
void WalkWireForm(std::uint8_t commandType, const BCommand::ParamMap& params, Sink&& sink, Wanted&& wanted) {
  // Offset of the next parameter in the wire form. The layout is type, count, then for each
  // parameter a one-byte id, a 4-byte little-endian length and the data. One 4-byte parameter
  // therefore makes 2 + 5 + 4 = 11 bytes.
  std::uint64_t position = 0;
  // The count has to fit one byte, which is why the serializing methods call CheckSerializable
  // before they walk.
  const std::uint8_t head[2] = {commandType, static_cast<std::uint8_t>(params.size())};
  // The two head bytes go to the sink without asking `wanted`, so a range sink has to clip them
  // itself.
  sink(head, 2);
  position += 2;
  for (const auto& [id, param] : params) {
    // The signed length is taken as unsigned 32-bit here and in GetSerializedSize alike. The two
    // must treat it the same way, or the computed size would differ from the bytes produced.
    const std::uint64_t length = static_cast<std::uint32_t>(param.len);
    // Head and data are judged as one piece of 5 + length bytes. A sink may thus receive a head or
    // data that lies partly or wholly outside its range.
    if (wanted(position, 5 + length)) {
      std::uint8_t paramHead[5];
      paramHead[0] = id;
      oxplatform::StoreLE<std::int32_t>(paramHead + 1, param.len);
      sink(paramHead, 5);
      if (length > 0) {
        if (!param.data) {
          if (AdmitsCritical()) {
            LogFormatted(boost::wformat(L"CRASH in BCommand::Serialize: inbuf = NULL with param.len = %1%, "
                                        L"paramID = %2%, m_CommandType = %3%") %
                             param.len % static_cast<int>(id) % static_cast<int>(commandType),
                         kLevelCritical);
          }
          // The length has already gone out in the parameter head, so as many bytes must follow or
          // the receiver would read the next parameter from the wrong place.
          sink(nullptr, length);
        } else {
          sink(param.data.get(), length);
        }
      }
    }
    // Advances for skipped parameters too, so later offsets stay right.
    position += 5 + length;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

BCommand::BCommand() = default;

BCommand::BCommand(std::uint8_t commandType) : m_commandType(commandType) {}

// Builds a reply: the CommandId of the answered command is stored as this one's AnsweredCommandId.
// A null pointer leaves that parameter out, while an answered command without an id gives the
// value 0.
BCommand::BCommand(std::uint8_t commandType, std::uint8_t commandClass,
                   const std::shared_ptr<const BCommand>& answered)
    : m_commandType(commandType) {
  // Class 0 is not stored. GetCommandClass returns 0 for a missing parameter anyway, so the reader
  // sees the same value and the wire form is 6 bytes shorter.
  if (commandClass != 0) SetCommandClass(commandClass);
  if (answered) AddParamInt(BCommandParam::AnsweredCommandId, answered->GetParamInt(BCommandParam::CommandId).second);
}

BCommand::BCommand(std::uint8_t commandType, std::uint8_t commandClass, const BCommand& answered)
    : m_commandType(commandType) {
  if (commandClass != 0) SetCommandClass(commandClass);
  AddParamInt(BCommandParam::AnsweredCommandId, answered.GetParamInt(BCommandParam::CommandId).second);
}

// The class becomes a parameter at once, but the stream type is only a header field and reaches
// the wire through WriteHeaderParam.
BCommand::BCommand(std::uint8_t commandType, StreamType streamType) : m_commandType(commandType) {
  SetCommandClass(kCommandClassStream);
  m_streamType = streamType;
}

BCommand::BCommand(std::uint8_t commandType, const ParticipantIdentifier& target) : m_commandType(commandType) {
  SetCommandClass(kCommandClassStream);
  m_streamType = StreamType_Misc;
  m_targetParticipant = target;
}

// Unlike the stream type, the stream id is an ordinary parameter and needs no header envelope.
BCommand::BCommand(std::uint8_t commandType, std::int32_t streamId) : m_commandType(commandType) {
  SetCommandClass(kCommandClassStream);
  SetStreamId(streamId);
}

// Copies the map but not the bytes: both commands then refer to the same parameter buffers.
// Replacing a parameter in one leaves the other alone, whereas writing into a shared buffer would
// show in both.
BCommand::BCommand(const BCommand& other) : m_commandType(other.m_commandType), m_params(other.m_params) {
  CopyStreamHeaderFrom(other);
}

BCommand::BCommand(BCommand&& other) noexcept
    : m_commandType(std::exchange(other.m_commandType, 0)), m_params(std::move(other.m_params)) {
  // A moved-from container is only guaranteed to be in some valid state, so it is cleared
  // explicitly. The source ends with type 0 and no parameters, while its header fields keep their
  // values.
  other.m_params.clear();
  CopyStreamHeaderFrom(other);
}

BCommand& BCommand::operator=(const BCommand& other) {
  if (this == &other) return *this;
  m_params.clear();
  m_commandType = other.m_commandType;
  m_params = other.m_params;
  CopyStreamHeaderFrom(other);
  return *this;
}

BCommand& BCommand::operator=(BCommand&& other) noexcept {
  // Without this test a self-move would set the type to 0 and clear the parameters just moved.
  if (this == &other) return *this;
  m_commandType = std::exchange(other.m_commandType, 0);
  m_params = std::move(other.m_params);
  other.m_params.clear();
  CopyStreamHeaderFrom(other);
  return *this;
}

BCommand::~BCommand() = default;

// Takes over the header fields except the attached command. A copied command therefore has none of
// the source's attachment, and an assigned one keeps whatever it had attached before.
void BCommand::CopyStreamHeaderFrom(const BCommand& other) {
  m_targetParticipant = other.m_targetParticipant;
  m_streamType = other.m_streamType;
  m_flags = other.m_flags;
  m_compressionType = other.m_compressionType;
  m_bucketId = other.m_bucketId;
}

// Compares type and parameters only; stream type, flags, target and the other header fields do not
// count.
bool BCommand::operator==(const BCommand& other) const {
  if (m_commandType != other.m_commandType || m_params.size() != other.m_params.size()) return false;
  auto a = m_params.begin();
  auto b = other.m_params.begin();
  // Both maps are sorted by id and equally large, so walking them side by side pairs up equal ids.
  // The first mismatch proves a difference.
  for (; a != m_params.end(); ++a, ++b) {
    if (a->first != b->first || a->second.len != b->second.len) return false;
    if (a->second.len == 0) continue;
    const auto& da = a->second.data;
    const auto& db = b->second.data;
    // Two parameters of equal length that both lack a buffer are equal, which fits their wire
    // form: both are written as the same number of zeros. The test also keeps memcmp away from
    // null pointers.
    if (!da || !db) {
      if (da || db) return false;
      continue;
    }
    if (std::memcmp(da.get(), db.get(), static_cast<std::size_t>(a->second.len)) != 0) return false;
  }
  return true;
}

std::wstring BCommand::ToString() const {
  return L"CC=" + std::to_wstring(GetCommandClass()) + L" CT=" + std::to_wstring(m_commandType);
}

// ---------------------------------------------------------------------------
// Generic parameters

void BCommand::SetParam(std::uint8_t id, std::int32_t length, ByteBuffer data) {
  // Commands are built a parameter at a time: room for the usual few at the
  // first one, instead of growing the block step by step.
  if (m_params.capacity() == 0) m_params.reserve(kBCommandFirstParamRoom);
  // Parameters mostly come in ascending order (a parse, a builder): one above
  // the last is appended without searching for its place.
  if (m_params.empty() || m_params.rbegin()->first < id) {
    m_params.emplace_hint(m_params.end(), id, Param{length, std::move(data)});
    return;
  }
  // Reached for an id that is not above the last one. An existing parameter is overwritten, a new
  // one is inserted in its sorted place.
  Param& param = m_params[id];
  param.len = length;
  param.data = std::move(data);
}

// The result points into the map's own storage. Adding or removing a parameter can move or destroy
// the entry, so use the pointer before changing the map.
const BCommand::Param* BCommand::FindParam(std::uint8_t id) const {
  const auto it = m_params.find(id);
  return it == m_params.end() ? nullptr : &it->second;
}

void BCommand::AddParam(std::uint8_t id, const void* bytes, std::uint64_t length) {
  // Null or empty input is ignored rather than stored, and an earlier parameter with this id stays
  // as it was. AddEmptyParam is the way to store a parameter of length 0.
  if (bytes == nullptr || length == 0) return;
  // Checked before the length is narrowed to the signed 32-bit field.
  if (length > kMaxParamLength) throw CException("parameter too long");
  // The bytes are copied into a fresh buffer, so the caller may reuse its own memory as soon as
  // this returns.
  ByteBuffer buffer = AllocateByteBuffer(static_cast<std::size_t>(length));
  std::memcpy(buffer.get(), bytes, static_cast<std::size_t>(length));
  SetParam(id, static_cast<std::int32_t>(length), std::move(buffer));
}

void BCommand::AddParam(std::uint8_t id, const CByteArrayWrapper& bytes) {
  if (bytes.GetSize() <= 0) return;
  AddParam(id, bytes.GetBuffer().get(), static_cast<std::uint64_t>(bytes.GetSize()));
}

void BCommand::AddEmptyParam(std::uint8_t id) { SetParam(id, 0, nullptr); }

// Shares the given buffer instead of copying it. In contrast to AddParam, length 0 does store a
// parameter, with no buffer. A positive length with a null buffer is kept as given and later
// serialized as zeros.
void BCommand::AddParamByteArray(std::uint8_t id, const ByteArrayTuple& bytes) {
  if (bytes.first > kMaxParamLength) throw CException("parameter too long");
  SetParam(id, static_cast<std::int32_t>(bytes.first), bytes.first == 0 ? ByteBuffer() : bytes.second);
}

// A missing parameter and an empty one both read as length 0 with a null buffer; HasParam tells
// them apart. Otherwise the caller gets a share of the stored buffer, not a copy.
ByteArrayTuple BCommand::GetParam(std::uint8_t id) const {
  const Param* param = FindParam(id);
  if (!param) return {0, nullptr};
  return {static_cast<std::uint32_t>(param->len), param->data};
}

std::uint32_t BCommand::GetParamData(std::uint8_t id, ByteBuffer& out) const {
  const Param* param = FindParam(id);
  // `out` is left untouched when the parameter is missing. For an empty parameter the return value
  // is 0 as well, but `out` is then replaced.
  if (!param) return 0;
  out = param->data;
  return static_cast<std::uint32_t>(param->len);
}

CByteArrayWrapper BCommand::GetParamByteArrayWrapper(std::uint8_t id) const {
  const Param* param = FindParam(id);
  if (!param || param->len == 0 || !param->data) return CByteArrayWrapper();
  return CByteArrayWrapper(param->data.get(), static_cast<std::size_t>(param->len));
}

bool BCommand::HasParam(std::uint8_t id) const { return m_params.count(id) != 0; }

bool BCommand::RemoveParam(std::uint8_t id) { return m_params.erase(id) != 0; }

void BCommand::RemoveReservedParams() {
  // The map is sorted, so everything from this position on has a reserved id and ordinary
  // parameters need no look. CommandClass is the one reserved parameter that survives.
  for (auto it = m_params.lower_bound(BCommandParam::FirstReserved); it != m_params.end();) {
    if (it->first == BCommandParam::CommandClass) {
      ++it;
    } else {
      // Erasing invalidates the iterator, so the walk continues with the one erase returns, and
      // end() is asked anew on each turn.
      it = m_params.erase(it);
    }
  }
}

// ---------------------------------------------------------------------------
// Typed scalars

template <std::size_t N>
bool BCommand::ReadFixed(std::uint8_t id, std::uint8_t (&out)[N]) const {
  // Accepts a parameter only when its length is exactly N. A 4-byte integer read through
  // GetParamInt16 counts as not found instead of being cut to its lower half.
  const Param* param = FindParam(id);
  if (!param || param->len != static_cast<std::int32_t>(N) || !param->data) return false;
  std::memcpy(out, param->data.get(), N);
  return true;
}

namespace {
template <class T>
std::pair<std::uint32_t, T> FixedResult(bool found, const std::uint8_t* bytes) {
  // The caller's array is uninitialized when nothing was found, so it must not be decoded. The
  // pair's first member is 0 for not found and the byte width otherwise, which separates a stored
  // 0 from a missing value.
  if (!found) return {0, T{}};
  return {static_cast<std::uint32_t>(sizeof(T)), oxplatform::LoadLE<T>(bytes)};
}
}  // namespace

void BCommand::AddParamByte(std::uint8_t id, std::uint8_t value) { AddParam(id, &value, 1); }

void BCommand::AddParamBool(std::uint8_t id, bool value) {
  const std::uint8_t byte = value ? 1 : 0;
  AddParam(id, &byte, 1);
}

void BCommand::AddParamInt16(std::uint8_t id, std::int16_t value) { AddParamLE(*this, id, value); }

void BCommand::AddParamUInt16(std::uint8_t id, std::uint16_t value) { AddParamLE(*this, id, value); }

void BCommand::AddParamInt(std::uint8_t id, std::int32_t value) { AddParamLE(*this, id, value); }

void BCommand::AddParamUInt(std::uint8_t id, std::uint32_t value) { AddParamLE(*this, id, value); }

void BCommand::AddParamInt64(std::uint8_t id, std::int64_t value) { AddParamLE(*this, id, value); }

void BCommand::AddParamUInt64(std::uint8_t id, std::uint64_t value) { AddParamLE(*this, id, value); }

void BCommand::AddParamUuid(std::uint8_t id, const boost::uuids::uuid& value) {
  // The 16 bytes go out in the order the uuid holds them, with no byte swapping; GetParamUuid
  // copies them back the same way.
  AddParam(id, value.data, sizeof value.data);
}

std::pair<std::uint32_t, std::uint8_t> BCommand::GetParamByte(std::uint8_t id) const {
  std::uint8_t bytes[1];
  const bool found = ReadFixed(id, bytes);
  return FixedResult<std::uint8_t>(found, bytes);
}

std::pair<std::uint32_t, bool> BCommand::GetParamBool(std::uint8_t id) const {
  std::uint8_t bytes[1];
  if (!ReadFixed(id, bytes)) return {0, false};
  // Any byte other than 0 reads as true, although AddParamBool writes only 0 or 1.
  return {1, bytes[0] != 0};
}

std::pair<std::uint32_t, std::int16_t> BCommand::GetParamInt16(std::uint8_t id) const {
  std::uint8_t bytes[2];
  const bool found = ReadFixed(id, bytes);
  return FixedResult<std::int16_t>(found, bytes);
}

std::pair<std::uint32_t, std::int32_t> BCommand::GetParamInt(std::uint8_t id) const {
  std::uint8_t bytes[4];
  const bool found = ReadFixed(id, bytes);
  return FixedResult<std::int32_t>(found, bytes);
}

std::pair<std::uint32_t, std::uint32_t> BCommand::GetParamUInt(std::uint8_t id) const {
  std::uint8_t bytes[4];
  const bool found = ReadFixed(id, bytes);
  return FixedResult<std::uint32_t>(found, bytes);
}

std::pair<std::uint32_t, std::int64_t> BCommand::GetParamInt64(std::uint8_t id) const {
  std::uint8_t bytes[8];
  const bool found = ReadFixed(id, bytes);
  return FixedResult<std::int64_t>(found, bytes);
}

std::pair<std::uint32_t, std::uint64_t> BCommand::GetParamUInt64(std::uint8_t id) const {
  std::uint8_t bytes[8];
  const bool found = ReadFixed(id, bytes);
  return FixedResult<std::uint64_t>(found, bytes);
}

std::pair<std::uint32_t, boost::uuids::uuid> BCommand::GetParamUuid(std::uint8_t id) const {
  boost::uuids::uuid value{};
  std::uint8_t bytes[16];
  if (!ReadFixed(id, bytes)) return {0, value};
  std::memcpy(value.data, bytes, sizeof bytes);
  return {16, value};
}

// ---------------------------------------------------------------------------
// Strings

void BCommand::AddParamString(std::uint8_t id, std::wstring_view value) {
  // The text is stored with its two-byte terminator, which GetParamString insists on. An empty
  // string is therefore 2 bytes long and does get stored, unlike in AddParamStringA.
  const std::string bytes = WStringToUtf16LEBytes(value, true);
  AddParam(id, bytes.data(), bytes.size());
}

std::pair<std::uint32_t, std::wstring> BCommand::GetParamString(std::uint8_t id, int sizeMode) const {
  const Param* param = FindParam(id);
  // Two bytes is the shortest valid value, a lone terminator; the check also keeps the two reads
  // from the end inside the buffer.
  if (!param || param->len < 2 || !param->data) return {0, std::wstring()};
  const std::uint8_t* bytes = param->data.get();
  const std::size_t length = static_cast<std::size_t>(param->len);
  if (bytes[length - 1] != 0 || bytes[length - 2] != 0) {
    if (AdmitsCritical()) {
      LogFormatted(boost::wformat(L"BCommand::GetParamString(): string not null-terminated, BCmd: %1%, Param: %2%") %
                       ToString() % static_cast<int>(id),
                   kLevelCritical);
    }
    return {0, std::wstring()};
  }
  // Drop the terminator unit; a trailing odd byte before it is ignored by the decoder.
  std::wstring text = Utf16LEBytesToWString(bytes, length - 2);
  // Mode 1 reports the stored bytes with the terminator, any other mode the characters. "abc"
  // occupies 8 bytes, so mode 1 gives 8 and mode 0 gives 3. In mode 0 a stored empty string gives
  // 0, just like a missing one.
  const std::uint32_t size = sizeMode == 1 ? static_cast<std::uint32_t>(length) : static_cast<std::uint32_t>(text.size());
  return {size, std::move(text)};
}

// Stores the characters as they are, without a terminator. An empty string adds nothing;
// AddParamStringAOrEmpty stores an empty parameter for it instead.
void BCommand::AddParamStringA(std::uint8_t id, std::string_view value) { AddParam(id, value.data(), value.size()); }

void BCommand::AddParamStringAOrEmpty(std::uint8_t id, std::string_view value) {
  if (value.empty()) {
    AddEmptyParam(id);
  } else {
    AddParam(id, value.data(), value.size());
  }
}

std::pair<std::uint32_t, std::string> BCommand::GetParamStringA(std::uint8_t id) const {
  const Param* param = FindParam(id);
  if (!param || param->len == 0 || !param->data) return {0, std::string()};
  return {static_cast<std::uint32_t>(param->len),
          std::string(reinterpret_cast<const char*>(param->data.get()), static_cast<std::size_t>(param->len))};
}

// ---------------------------------------------------------------------------
// Lists, paths and typed setting values

namespace {

// The descriptor is 8 bytes: four zeros, then the type flags as a little-endian 32-bit number.
constexpr std::uint32_t kDescriptorSize = 8;
constexpr std::uint32_t kTypeDouble = 0x01;
constexpr std::uint32_t kTypeInt = 0x02;
constexpr std::uint32_t kTypeInt64 = 0x04;
constexpr std::uint32_t kTypeString = 0x08;
constexpr std::uint32_t kTypeBool = 0x10;
constexpr std::uint32_t kTypeByteArray = 0x20;
// Combined with an element type bit: GetParamAny reads 0x42 (0x40 | 0x02) as a list of 32-bit
// integers.
constexpr std::uint32_t kTypeList = 0x40;

std::string_view ViewOf(const std::string& bytes) { return bytes; }

// Element list of values that each encode to a byte string.
template <class T, class Encode>
ByteArrayTuple EncodeElementList(const std::vector<T>& values, Encode&& encode) {
  std::vector<std::string> encoded;
  encoded.reserve(values.size());
  for (const auto& value : values) encoded.push_back(encode(value));
  // The views point into `encoded`, so all strings are in place before the first view is taken,
  // and they must live until the tuple has been built.
  std::vector<std::string_view> views;
  views.reserve(encoded.size());
  for (const auto& element : encoded) views.push_back(ViewOf(element));
  return ByteArrayHelper::VectorToByteArrayTuple(views);
}

template <class T>
std::string LittleEndianBytes(T value) {
  // The string serves as a byte container and may hold zeros in the middle: the 32-bit value 258
  // becomes 02 01 00 00.
  std::string bytes(sizeof(T), '\0');
  oxplatform::StoreLE(reinterpret_cast<std::uint8_t*>(bytes.data()), value);
  return bytes;
}

ByteArrayTuple IntList(const std::vector<std::int32_t>& values) {
  return EncodeElementList(values, [](std::int32_t v) { return LittleEndianBytes(v); });
}
ByteArrayTuple Int64List(const std::vector<std::int64_t>& values) {
  return EncodeElementList(values, [](std::int64_t v) { return LittleEndianBytes(v); });
}
ByteArrayTuple BoolList(const std::vector<bool>& values) {
  return EncodeElementList(values, [](bool v) { return std::string(1, v ? '\1' : '\0'); });
}
ByteArrayTuple StringList(const std::vector<std::wstring>& values) {
  // List elements go without a terminator, unlike the single string of AddParamString.
  return EncodeElementList(values, [](const std::wstring& v) { return WStringToUtf16LEBytes(v, false); });
}
ByteArrayTuple ByteArrayList(const std::vector<ByteArrayTuple>& values) {
  std::vector<std::string_view> views;
  views.reserve(values.size());
  for (const auto& value : values) views.push_back(ByteArrayView(value));
  return ByteArrayHelper::VectorToByteArrayTuple(views);
}

// Runs a list getter's splitter; a malformed list is logged under the
// getter's name and read as empty.
template <class T, class Decoder>
std::pair<std::uint32_t, std::vector<T>> ReadListLogged(const ByteArrayTuple& bytes, Decoder&& decode,
                                                        const wchar_t* getter) {
  try {
    return ByteArrayHelper::ByteArrayTupleToVector<T>(bytes, std::forward<Decoder>(decode));
  } catch (const CException& e) {
    if (AdmitsCritical()) {
      LogText(std::wstring(getter) + L"(): Caught exception: " + StringToWString(e.what()), kLevelCritical);
    }
    return {0, std::vector<T>()};
  }
}

template <class T, class Decoder>
std::pair<std::uint32_t, SettingsValue> ReadAnyList(const ByteArrayTuple& bytes, Decoder&& decode) {
  // Catches nothing, unlike ReadListLogged, so a malformed list under GetParamAny reaches the
  // caller as an exception. The count is taken from the decoded list itself.
  auto list = ByteArrayHelper::ByteArrayTupleToVector<T>(bytes, std::forward<Decoder>(decode)).second;
  const auto count = static_cast<std::uint32_t>(list.size());
  return {count, SettingsValue(std::move(list))};
}

}  // namespace

void BCommand::AddParamVectorOfInt(std::uint8_t id, const std::vector<std::int32_t>& values) {
  // An empty list adds no parameter at all, so the receiver cannot tell it from one that was never
  // set. The other list setters follow the same rule.
  if (!values.empty()) AddParamByteArray(id, IntList(values));
}

void BCommand::AddParamVectorOfString(std::uint8_t id, const std::vector<std::wstring>& values) {
  if (!values.empty()) AddParamByteArray(id, StringList(values));
}

void BCommand::AddParamVectorOfByteArray(std::uint8_t id, const std::vector<ByteArrayTuple>& values) {
  if (!values.empty()) AddParamByteArray(id, ByteArrayList(values));
}

void BCommand::AddParamVectorOfINT64(std::uint8_t id, const std::vector<std::int64_t>& values) {
  // Written as an element list, whereas AddParamAny stores 64-bit lists in packed form.
  // GetParamVectorOfINT64 reads this form and GetParamAny the packed one, so setter and getter
  // have to be paired accordingly.
  if (!values.empty()) AddParamByteArray(id, Int64List(values));
}

std::pair<std::uint32_t, std::vector<std::int32_t>> BCommand::GetParamVectorOfInt(std::uint8_t id) const {
  return ReadListLogged<std::int32_t>(GetParam(id), &ByteArrayHelper::DeserializeInteger,
                                      L"BCommand::GetParamVectorOfInt");
}

std::pair<std::uint32_t, std::vector<std::wstring>> BCommand::GetParamVectorOfString(std::uint8_t id) const {
  return ReadListLogged<std::wstring>(GetParam(id), &ByteArrayHelper::DeserializeWString,
                                      L"BCommand::GetParamVectorOfString");
}

std::pair<std::uint32_t, std::vector<std::int64_t>> BCommand::GetParamVectorOfINT64(std::uint8_t id) const {
  return ReadListLogged<std::int64_t>(GetParam(id), &ByteArrayHelper::DeserializeInteger64,
                                      L"BCommand::GetParamVectorOfINT64");
}

std::pair<std::uint32_t, std::vector<ByteArrayTuple>> BCommand::GetParamVectorOfByteArray(std::uint8_t id) const {
  return ReadListLogged<ByteArrayTuple>(GetParam(id), &ByteArrayHelper::DeserializeByteArray,
                                        L"BCommand::GetParamVectorOfByteArray");
}

void BCommand::AddParamPath(std::uint8_t id, const std::filesystem::path& path) {
  const std::vector<std::string> components = PathToComponents(path);
  // A path without components is stored as an empty parameter, so HasParam still reports that a
  // path was given.
  if (components.empty()) {
    AddEmptyParam(id);
    return;
  }
  // The views borrow from `components`, which stays alive until the list has been encoded.
  std::vector<std::string_view> views(components.begin(), components.end());
  AddParamByteArray(id, ByteArrayHelper::VectorToByteArrayTuple(views));
}

// Stores a value under one id and its type under another, because the bytes alone do not reveal
// the type. GetParamAny must be called with the same pair of ids. An undefined value adds neither
// parameter.
void BCommand::AddParamAny(std::uint8_t valueId, const SettingsValue& value, std::uint8_t descriptorId) {
  const std::uint32_t flags = SettingsValueTypeFlags(value);
  if (flags == 0) return;  // EVariantUndefined
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::int32_t>) {
          AddParamInt(valueId, v);
        } else if constexpr (std::is_same_v<T, std::wstring>) {
          AddParamString(valueId, v);
        } else if constexpr (std::is_same_v<T, bool>) {
          AddParamBool(valueId, v);
        } else if constexpr (std::is_same_v<T, ByteArrayTuple>) {
          // Shared without copying; a length without a buffer has no bytes to share.
          AddParamByteArray(valueId, v.second ? v : ByteArrayTuple(0, nullptr));
        } else if constexpr (std::is_same_v<T, std::vector<std::int32_t>>) {
          // For an empty list only the descriptor is written, which still records the element
          // type.
          if (!v.empty()) AddParamByteArray(valueId, IntList(v));
        } else if constexpr (std::is_same_v<T, std::vector<std::wstring>>) {
          if (!v.empty()) AddParamByteArray(valueId, StringList(v));
        } else if constexpr (std::is_same_v<T, std::vector<bool>>) {
          if (!v.empty()) AddParamByteArray(valueId, BoolList(v));
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          AddParamInt64(valueId, v);
        } else if constexpr (std::is_same_v<T, std::vector<ByteArrayTuple>>) {
          if (!v.empty()) AddParamByteArray(valueId, ByteArrayList(v));
        } else if constexpr (std::is_same_v<T, std::vector<std::int64_t>>) {
          if (!v.empty()) AddParamByteArray(valueId, ByteArrayHelper::Int64VectorToPacked(v));
        } else if constexpr (std::is_same_v<T, double>) {
          // The double travels as its 64-bit pattern, so GetParamAny restores exactly the same
          // value.
          AddParamUInt64(valueId, std::bit_cast<std::uint64_t>(v));
        }
      },
      value);
  // The first four bytes stay zero and the flags start at offset 4, where GetParamAny reads them.
  std::uint8_t descriptor[kDescriptorSize] = {};
  oxplatform::StoreLE(descriptor + 4, flags);
  AddParam(descriptorId, descriptor, kDescriptorSize);
}

// The first member of the result depends on the type: the width in bytes for scalars, characters
// for a string, bytes for a byte array and elements for a list. It is therefore 0 for an empty
// string or list too, and the type of the returned value tells that apart from a missing
// descriptor.
std::pair<std::uint32_t, SettingsValue> BCommand::GetParamAny(std::uint8_t valueId, std::uint8_t descriptorId) const {
  std::uint8_t descriptor[kDescriptorSize];
  // A descriptor that is missing or not exactly 8 bytes long gives an undefined value, even if the
  // value parameter exists.
  if (!ReadFixed(descriptorId, descriptor)) return {0, SettingsValue()};
  const std::uint32_t flags = oxplatform::LoadLE<std::uint32_t>(descriptor + 4);

  // The list bit is tested first because a list also carries the bit of its element type; 0x42
  // would otherwise be taken for a single integer. Should several type bits be set, the first
  // match in the order of the tests decides.
  if ((flags & kTypeList) != 0) {
    const ByteArrayTuple bytes = GetParam(valueId);
    if (flags & kTypeInt) return ReadAnyList<std::int32_t>(bytes, &ByteArrayHelper::DeserializeInteger);
    if (flags & kTypeBool) {
      // std::vector<bool> cannot be the splitter's element list directly.
      const auto bools = ByteArrayHelper::ByteArrayTupleToVector<std::uint8_t>(
                             bytes, [](const std::uint8_t* b, std::uint32_t n) -> std::uint8_t {
                               return ByteArrayHelper::DeserializeBool(b, n) ? 1 : 0;
                             }).second;
      std::vector<bool> list(bools.begin(), bools.end());
      const auto count = static_cast<std::uint32_t>(list.size());
      return {count, SettingsValue(std::move(list))};
    }
    if (flags & kTypeString) return ReadAnyList<std::wstring>(bytes, &ByteArrayHelper::DeserializeWString);
    if (flags & kTypeByteArray) return ReadAnyList<ByteArrayTuple>(bytes, &ByteArrayHelper::DeserializeByteArray);
    if (flags & kTypeInt64) {
      std::vector<std::int64_t> list = ByteArrayHelper::PackedToInt64Vector(bytes);
      const auto count = static_cast<std::uint32_t>(list.size());
      return {count, SettingsValue(std::move(list))};
    }
    throw CException("AddParamAny F_Vector unknown type");
  }

  if (flags & kTypeInt) {
    const auto [found, value] = GetParamInt(valueId);
    return {found, SettingsValue(value)};
  }
  if (flags & kTypeString) {
    auto [found, value] = GetParamString(valueId, 0);
    return {found, SettingsValue(std::move(value))};
  }
  if (flags & kTypeBool) {
    const auto [found, value] = GetParamBool(valueId);
    return {found, SettingsValue(value)};
  }
  if (flags & kTypeInt64) {
    const auto [found, value] = GetParamInt64(valueId);
    return {found, SettingsValue(value)};
  }
  if (flags & kTypeByteArray) {
    ByteArrayTuple bytes = GetParam(valueId);
    // A length without a buffer is turned into an empty array, so the caller never gets a size
    // with nothing behind it.
    if (!bytes.second) bytes = {0, nullptr};
    const std::uint32_t found = bytes.first;
    return {found, SettingsValue(std::move(bytes))};
  }
  if (flags & kTypeDouble) {
    const auto [found, bits] = GetParamUInt64(valueId);
    return {found, SettingsValue(std::bit_cast<double>(bits))};
  }
  return {0, SettingsValue()};
}

// ---------------------------------------------------------------------------
// Reserved ids

void BCommand::SetCommandClass(std::uint8_t commandClass) { AddParamByte(BCommandParam::CommandClass, commandClass); }

std::uint8_t BCommand::GetCommandClass() const { return GetParamByte(BCommandParam::CommandClass).second; }

void BCommand::SetEncryptionMode(std::int32_t mode) { AddParamInt(BCommandParam::EncryptionMode, mode); }

std::int32_t BCommand::GetEncryptionMode() const { return GetParamInt(BCommandParam::EncryptionMode).second; }

void BCommand::SetSourceParticipant(const ParticipantIdentifier& participant) {
  const auto bytes = participant.ToParamBytes();
  AddParam(BCommandParam::SourceParticipant, bytes.data(), bytes.size());
}

ParticipantIdentifier BCommand::GetSourceParticipant() const {
  const Param* param = FindParam(BCommandParam::SourceParticipant);
  if (!param || !param->data) return ParticipantIdentifier();
  return ParticipantIdentifier::FromParamValue(static_cast<std::size_t>(param->len), param->data.get());
}

void BCommand::SetStreamId(std::int32_t streamId) { AddParamInt(BCommandParam::StreamId, streamId); }

std::int32_t BCommand::GetStreamId() const { return GetParamInt(BCommandParam::StreamId).second; }

// Keeps its own copy, so parameters the caller sets or removes afterwards do not reach the
// attachment. The copy leaves out anything attached to `command` itself.
void BCommand::SetAttachedCommand(const BCommand& command) { m_attachedCommand = std::make_shared<BCommand>(command); }

// ---------------------------------------------------------------------------
// Writing

std::uint64_t BCommand::GetSerializedSize() const {
  // Starts with the type and count bytes; each parameter adds 5 bytes of head to its data.
  // Parameters of 4 and 0 bytes give 2 + 9 + 5 = 16. This must match what WalkWireForm emits, as
  // buffers are sized from it.
  std::uint64_t size = 2;
  for (const auto& entry : m_params) size += 5 + static_cast<std::uint32_t>(entry.second.len);
  return size;
}

void BCommand::CheckSerializable() const {
  // The count is a single byte on the wire. A larger map would be written with a wrapped count,
  // and the receiver would stop too early.
  if (m_params.size() > kMaxSerializableParams) {
    throw CException("BCommand::Serialize: too many parameters (" + std::to_string(m_params.size()) + ")");
  }
}

ByteArrayTuple BCommand::Serialize() const {
  CheckSerializable();
  const std::uint64_t size = GetSerializedSize();
  // The tuple holds its size in 32 bits, so a longer command is refused before any memory is
  // allocated.
  if (size > std::numeric_limits<std::uint32_t>::max()) throw CException("BCommand::Serialize: command too long");
  ByteBuffer buffer = AllocateByteBuffer(static_cast<std::size_t>(size));
  SerializeRange(buffer.get(), 0, size);
  return {static_cast<std::uint32_t>(size), std::move(buffer)};
}

void BCommand::SerializeTo(std::streambuf& out) const {
  CheckSerializable();
  WalkWireForm(
      m_commandType, m_params,
      [&out](const std::uint8_t* bytes, std::uint64_t size) {
        // A piece at a time: a byte at a time cost a bulk transfer a fifth of its time.
        if (bytes) {
          out.sputn(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
          return;
        }
        // A missing buffer is written from a fixed block of zeros in pieces of at most 4096: 10000
        // bytes go out as 4096, 4096 and 1808.
        static const char zeros[4096] = {};
        while (size > 0) {
          const auto piece = std::min<std::uint64_t>(size, sizeof zeros);
          out.sputn(zeros, static_cast<std::streamsize>(piece));
          size -= piece;
        }
      },
      [](std::uint64_t, std::uint64_t) { return true; });
}

void BCommand::SerializeToStreamData(IStreamData& stream) const {
  CheckSerializable();
  WalkWireForm(
      m_commandType, m_params,
      [&stream](const std::uint8_t* bytes, std::uint64_t size) {
        if (bytes) {
          // The pieces are appended without a flush. The cast loses nothing, because a parameter's
          // length is itself a 32-bit value.
          stream.AppendData(bytes, static_cast<std::uint32_t>(size), false);
          return;
        }
        static const std::uint8_t zeros[4096] = {};
        while (size > 0) {
          const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, sizeof zeros));
          stream.AppendData(zeros, piece, false);
          size -= piece;
        }
      },
      [](std::uint64_t, std::uint64_t) { return true; });
  // The single flush comes after the last piece and without data, which ends the command in the
  // stream.
  stream.AppendData(nullptr, 0, true);
}

// Writes the bytes [offset, offset + count) of the wire form to `destination` without building the
// rest, and returns how many were written. It returns 0 from the end on, and fewer than `count`
// when the range runs past it, so a caller can fetch a command block by block.
std::uint64_t BCommand::SerializeRange(std::uint8_t* destination, std::uint64_t offset, std::uint64_t count) const {
  CheckSerializable();
  const std::uint64_t total = GetSerializedSize();
  if (offset >= total || count == 0) return 0;
  // The count is limited to what remains before it is added, so a huge `count` cannot overflow the
  // sum.
  const std::uint64_t end = offset + std::min(count, total - offset);
  std::uint64_t position = 0;  // offset in the wire form of the next piece
  WalkWireForm(
      m_commandType, m_params,
      [&](const std::uint8_t* bytes, std::uint64_t size) {
        const std::uint64_t pieceBegin = position;
        const std::uint64_t pieceEnd = position + size;
        position = pieceEnd;
        // Cuts the piece to the range. For an 11-byte command with one 4-byte parameter, offset 4
        // and count 5 give end 9. The parameter head at 2 to 7 supplies 3 bytes, the data at 7 to
        // 11 supplies 2 more at destination + 3.
        const std::uint64_t from = std::max(pieceBegin, offset);
        const std::uint64_t to = std::min(pieceEnd, end);
        // A wanted parameter can still have its head or its data outside the range, and the two
        // leading bytes arrive in any case.
        if (from >= to) return;
        std::uint8_t* target = destination + (from - offset);
        const std::size_t n = static_cast<std::size_t>(to - from);
        if (bytes) {
          std::memcpy(target, bytes + (from - pieceBegin), n);
        } else {
          std::memset(target, 0, n);
        }
      },
      [&](std::uint64_t pieceBegin, std::uint64_t size) {
        // True when the parameter overlaps the range by at least one byte.
        if (pieceBegin + size > offset && pieceBegin < end) return true;
        // The sink is not called for a skipped parameter, so `position` has to be moved on here or
        // all later pieces would land at the wrong offset.
        position = pieceBegin + size;  // the walk skips this parameter
        return false;
      });
  return end - offset;
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// The shared body of Deserialize, TryDeserialize and DeserializeCompleteSharing:
// steps over the wire form, handing each parameter (id, length, first byte) to
// `store`. Returns the bytes taken, or 0 when the data end early or a length
// is negative.
template <class Store>
std::size_t WalkParsedWireForm(const std::uint8_t* bytes, std::size_t length, std::uint8_t& commandType,
                               Store&& store) {
  // A successful walk returns at least 2, the type and count bytes, so 0 is free to mean failure.
  if (length < 1 || bytes == nullptr) return 0;
  // Set before the remaining checks, so the caller's type may already have changed when the walk
  // fails.
  commandType = bytes[0];
  if (length < 2) return 0;
  const unsigned count = bytes[1];
  std::size_t position = 2;
  for (unsigned i = 0; i < count; ++i) {
    // `position` never exceeds `length`, so the subtraction cannot wrap around.
    if (length - position < 5) return 0;
    const std::uint8_t id = bytes[position];
    const std::int32_t paramLength = oxplatform::LoadLE<std::int32_t>(bytes + position + 1);
    position += 5;
    // Compares against the bytes left instead of adding to `position`, which keeps a huge length
    // from overflowing. `store` then only sees parameters whose data lie wholly inside the input.
    if (paramLength < 0 || static_cast<std::size_t>(paramLength) > length - position) return 0;
    store(id, paramLength, bytes + position);
    // With the bytes 07 01 05 02 00 00 00 AA BB, the type is 7 and the one parameter has id 5 and
    // length 2. The position goes from 2 to 7 and then to 9, the value returned.
    position += static_cast<std::size_t>(paramLength);
  }
  return position;
}

// Parses into `params`, each parameter's bytes copied into a buffer of its own.
std::size_t ParseWireForm(const std::uint8_t* bytes, std::size_t length, std::uint8_t& commandType,
                          BCommand::ParamMap& params) {
  // The count byte is only a claim by the sender, so the room is limited to the parameter heads
  // that could fit. A count of 200 in a 12-byte input reserves (12 - 2) / 5 = 2 entries.
  if (length >= 2 && bytes != nullptr) params.reserve(params.size() + std::min<std::size_t>(bytes[1], (length - 2) / 5));
  return WalkParsedWireForm(bytes, length, commandType,
                            [&params](std::uint8_t id, std::int32_t paramLength, const std::uint8_t* at) {
                              // A repeated id finds the earlier entry and overwrites it, so the
                              // last value wins.
                              BCommand::Param& param = params[id];
                              param.len = paramLength;
                              if (paramLength == 0) {
                                // Needed for a repeated id: an empty later value must also drop
                                // the earlier buffer.
                                param.data.reset();
                              } else {
                                param.data = AllocateByteBuffer(static_cast<std::size_t>(paramLength));
                                std::memcpy(param.data.get(), at, static_cast<std::size_t>(paramLength));
                              }
                            });
}

}  // namespace

void BCommand::Deserialize(const std::uint8_t* bytes, std::size_t length) {
  m_commandType = 0;
  m_params.clear();
  const std::size_t used = ParseWireForm(bytes, length, m_commandType, m_params);
  // Parameters read before the data ran out are still in the map when this throws, so the command
  // should not be used afterwards.
  if (used == 0) throw CException(kNotEnoughData);

  const std::size_t rest = length - used;
  // Leftover bytes are not an error here, they are only logged. Callers that need an exact fit use
  // DeserializeComplete.
  if (rest == 0 || !AdmitsCritical()) return;
  const std::uint8_t* tail = bytes + used;
  // Only the first 16 leftover bytes are tested for zero. Three zero bytes pass silently, 20 zero
  // bytes cause only the second message, and 20 bytes starting with a nonzero one cause both.
  const std::size_t checked = std::min<std::size_t>(rest, 16);
  const bool allZero = std::all_of(tail, tail + checked, [](std::uint8_t b) { return b == 0; });
  if (!allZero) {
    LogText(L"BCommand::Deserialize: Not all bytes left are NULL. Dump: " + DumpBytes(tail, rest), kLevelCritical);
  }
  if (rest > 15) {
    LogText(L"BCommand::Deserialize: Too many bytes left " + std::to_wstring(rest) + L" Dump: " + DumpBytes(tail, rest),
            kLevelCritical);
  }
}

void BCommand::Deserialize(const ByteArrayTuple& bytes) {
  // A tuple without a buffer counts as length 0 whatever size it states, and so ends in the
  // exception for missing data.
  Deserialize(bytes.second.get(), bytes.second ? bytes.first : 0);
}

// Reports failure as 0 instead of throwing and returns the bytes used, which may be fewer than
// `length`. After a failure the command can hold the type and the parameters read up to that
// point.
std::size_t BCommand::TryDeserialize(const std::uint8_t* bytes, std::size_t length) {
  m_commandType = 0;
  m_params.clear();
  return ParseWireForm(bytes, length, m_commandType, m_params);
}

bool BCommand::DeserializeComplete(const ByteArrayTuple& bytes) {
  const std::size_t length = bytes.second ? bytes.first : 0;
  const std::size_t used = TryDeserialize(bytes.second.get(), length);
  // Both tests are needed: an empty input has `length` 0, so a failed parse with `used` 0 would
  // otherwise pass as complete.
  return used != 0 && used == length;
}

// Parses without copying parameter bytes. Each nonempty parameter refers into the input buffer, so
// even one small parameter keeps the whole buffer in memory, and changing that buffer later
// changes the command.
bool DeserializeCompleteSharing(BCommand& command, const ByteArrayTuple& bytes) {
  command = BCommand();
  const std::size_t length = bytes.second ? bytes.first : 0;
  BCommand::ParamMap& params = command.m_params;
  // Parameters arrive in ascending order: they are gathered in order and
  // handed to the map in one piece. From a lower or repeated id on, the rest
  // take the map's usual way (the last value wins).
  BCommand::ParamMap::sequence_type ordered;
  bool inOrder = true;
  if (length >= 2 && bytes.second[1] != 0)
    ordered.reserve(std::max(kBCommandFirstParamRoom, std::min<std::size_t>(bytes.second[1], (length - 2) / 5)));
  // Kept in a local variable and assigned only at the end, so a failed parse leaves no type
  // behind.
  std::uint8_t type = 0;
  const std::size_t used = WalkParsedWireForm(
      bytes.second.get(), length, type,
      [&](std::uint8_t id, std::int32_t paramLength, const std::uint8_t* at) {
        // The parameter points into the caller's buffer and keeps it alive.
        BCommand::Param param{paramLength,
                              paramLength == 0 ? ByteBuffer() : ByteBuffer(bytes.second, const_cast<std::uint8_t*>(at))};
        // Strictly greater ids keep the sequence sorted and free of duplicates, which
        // ordered_unique_range promises to the map; the map does not sort it again.
        if (inOrder && (ordered.empty() || ordered.back().first < id)) {
          ordered.emplace_back(id, std::move(param));
          return;
        }
        if (inOrder) {
          // Happens once, at the first id out of order. For ids 1, 3, 2, 3 the map adopts 1 and 3,
          // then 2 is inserted and the second 3 replaces the first. `ordered` is moved from and no
          // longer used.
          params.adopt_sequence(boost::container::ordered_unique_range, std::move(ordered));
          inOrder = false;
        }
        params[id] = std::move(param);
      });
  // Leftover bytes are a failure here, as in DeserializeComplete. The command is reset because the
  // map may already have adopted some parameters.
  if (used == 0 || used != length) {
    command = BCommand();
    return false;
  }
  if (inOrder) params.adopt_sequence(boost::container::ordered_unique_range, std::move(ordered));
  command.m_commandType = type;
  return true;
}

BCommand BCommand::FromByteArray(const ByteArrayTuple& bytes) {
  BCommand command;
  // A failed parse may leave parameters in `command`, so a new default command is returned in its
  // place. CreateFromByteArray returns null instead, which lets the caller recognize the failure.
  if (!command.DeserializeComplete(bytes)) return BCommand();
  return command;
}

std::shared_ptr<BCommand> BCommand::CreateFromByteArray(const ByteArrayTuple& bytes) {
  auto command = std::make_shared<BCommand>();
  if (!command->DeserializeComplete(bytes)) return nullptr;
  return command;
}

// Reads a record made of a 4-byte little-endian length and that many command bytes. `size` may be
// larger than the record, and what follows it is ignored; ReadHeaderParam relies on this when more
// fields come after an attached command.
BCommand BCommand::FromBytes(const std::uint8_t* record, std::size_t size) {
  if (record == nullptr || size < 4) throw CException(kNotEnoughData);
  const std::int32_t length = oxplatform::LoadLE<std::int32_t>(record);
  // A length of 0 passes this check, but Deserialize then throws the same error, as a command has
  // at least 2 bytes.
  if (length < 0 || static_cast<std::size_t>(length) > size - 4) throw CException(kNotEnoughData);
  BCommand command;
  command.Deserialize(record + 4, static_cast<std::size_t>(length));
  return command;
}

// ---------------------------------------------------------------------------
// Header envelope

void BCommand::WriteHeaderParam() {
  const bool hasTarget = m_targetParticipant != ParticipantIdentifier();
  // Computed once, then used for the buffer size, the length field and the copy, so the three
  // agree.
  std::uint64_t attachedSize = 0;
  std::uint64_t size = 0;
  if (hasTarget) size += 1 + 8;
  // Fields at their default are left out. Stream type plus flags take 5 + 3 = 8 bytes, and an
  // attached command of 11 bytes takes 1 + 4 + 11 + 4 = 20.
  if (m_streamType != 0) size += 1 + 4;
  if (m_flags != 0) size += 1 + 2;
  if (m_compressionType != 0) size += 1 + 4;
  // The bucket id is optional, not compared with 0, so a bucket id of 0 is written too.
  if (m_bucketId) size += 1 + 4;
  if (m_attachedCommand) {
    // Checked here because the size is about to be relied on and the parameter count must fit the
    // attached command's own count byte.
    m_attachedCommand->CheckSerializable();
    attachedSize = m_attachedCommand->GetSerializedSize();
    size += 1 + 4 + attachedSize + kAttachedPadding;
  }
  // With every field at its default no envelope is added, and one that is already in the map
  // stays.
  if (size == 0) return;
  if (size > kMaxParamLength) throw CException("parameter too long");

  ByteBuffer buffer = AllocateByteBuffer(static_cast<std::size_t>(size));
  std::uint8_t* out = buffer.get();
  if (hasTarget) {
    *out++ = kTagTargetParticipant;
    const auto bytes = m_targetParticipant.ToParamBytes();
    std::memcpy(out, bytes.data(), bytes.size());
    out += bytes.size();
  }
  if (m_streamType != 0) {
    *out++ = kTagStreamType;
    oxplatform::StoreLE(out, m_streamType);
    out += 4;
  }
  if (m_flags != 0) {
    *out++ = kTagFlags;
    oxplatform::StoreLE(out, m_flags);
    out += 2;
  }
  if (m_compressionType != 0) {
    *out++ = kTagCompressionType;
    oxplatform::StoreLE(out, m_compressionType);
    out += 4;
  }
  if (m_bucketId) {
    *out++ = kTagBucketId;
    oxplatform::StoreLE(out, *m_bucketId);
    out += 4;
  }
  if (m_attachedCommand) {
    *out++ = kTagAttachedCommand;
    oxplatform::StoreLE(out, static_cast<std::int32_t>(attachedSize));
    out += 4;
    // Writes straight into the envelope, so the attached command needs no temporary buffer.
    m_attachedCommand->SerializeRange(out, 0, attachedSize);
    out += attachedSize;
    std::memset(out, 0, kAttachedPadding);
  }
  // Replaces an envelope from an earlier call, so calling this again after changing a field is
  // fine as long as one field is still set.
  AddParamByteArray(BCommandParam::HeaderEnvelope, {static_cast<std::uint32_t>(size), std::move(buffer)});
}

// Sets the fields found in the envelope and removes it from the map. Fields that are not in it
// keep their present value, as the writer leaves out defaults. If the data end inside a field this
// throws, with earlier fields already set and the envelope still in place.
void BCommand::ReadHeaderParam() {
  const Param* param = FindParam(BCommandParam::HeaderEnvelope);
  if (!param || param->len == 0 || !param->data) return;
  // Keep the buffer alive while the walk reads it.
  const ByteBuffer buffer = param->data;
  const std::uint8_t* value = buffer.get();
  const std::size_t length = static_cast<std::size_t>(param->len);

  std::size_t position = 0;
  auto require = [&](std::size_t fieldSize) {
    // The extra 1 is the tag byte. The loop guarantees position < length, so the subtraction
    // cannot go below zero.
    if (length - position - 1 < fieldSize) throw CException(kNotEnoughData);
  };
  // Tags are accepted in any order, and a repeated tag overwrites the earlier value.
  while (position < length) {
    const std::uint8_t tag = value[position];
    const std::uint8_t* field = value + position + 1;
    switch (tag) {
      case kTagTargetParticipant:
        require(8);
        m_targetParticipant = ParticipantIdentifier::FromParamValue(8, field);
        position += 9;
        break;
      case kTagStreamType:
        require(4);
        m_streamType = oxplatform::LoadLE<std::uint32_t>(field);
        position += 5;
        break;
      case kTagFlags:
        require(2);
        m_flags = oxplatform::LoadLE<std::uint16_t>(field);
        position += 3;
        break;
      case kTagCompressionType:
        require(4);
        m_compressionType = oxplatform::LoadLE<std::int32_t>(field);
        position += 5;
        break;
      case kTagBucketId:
        require(4);
        m_bucketId = oxplatform::LoadLE<std::int32_t>(field);
        position += 5;
        break;
      case kTagAttachedCommand: {
        require(4);
        // FromBytes checks that the record's length stays inside the value.
        const BCommand attached = FromBytes(field, length - position - 1);
        SetAttachedCommand(attached);
        // FromBytes has already rejected a negative length or one beyond the value, so the cast is
        // sound at this point.
        const std::size_t wireLength = static_cast<std::size_t>(oxplatform::LoadLE<std::int32_t>(field));
        // Steps over tag, length, command and padding. If the padding is cut short, `position`
        // passes `length` and the loop simply ends.
        position += 1 + 4 + wireLength + kAttachedPadding;
        break;
      }
      default:
        // The envelope stores no field widths, so for an unknown tag only its own byte can be
        // stepped over.
        position += 1;
        break;
    }
  }
  // Done last: the envelope's contents now live in the members, and serializing again without
  // WriteHeaderParam sends none of them.
  RemoveParam(BCommandParam::HeaderEnvelope);
}

// ---------------------------------------------------------------------------

std::uint32_t NextCommandId(std::atomic<std::uint32_t>& counter) {
  // fetch_add returns the value before the addition, so adding 1 gives the number this call has
  // claimed, and concurrent callers get different ones.
  std::uint32_t id = counter.fetch_add(1, std::memory_order_seq_cst) + 1;
  // After 0xFFFFFFFF the sum wraps to 0, which GetParamInt also returns for a missing id. A second
  // draw skips it and gives 1, or a higher number if other threads drew in between.
  if (id == 0) id = counter.fetch_add(1, std::memory_order_seq_cst) + 1;
  return id;
}

std::uint32_t NextCommandId() { return NextCommandId(g_commandIdCounter); }

}  // namespace oxhelper
