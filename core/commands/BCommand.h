#pragma once
// The parameter command: a command type byte and numbered parameters, each a
// one-byte id with a byte string. Every request between the GUI side and the
// network side, inside sessions and over the network is one of these.
//
// Wire form (little-endian, nothing aligned): type byte, parameter count byte,
// then per parameter in ascending id order the id byte, an int32 length and the
// bytes. Besides its parameters a command carries an in-memory stream header
// (target participant, stream type, flags, compression type, bucket id,
// attached command) that is not part of the wire form; the command channel
// carries it in the header envelope, parameter 247.
//
// A command is a value owned by one thread at a time. Parameter buffers are
// never changed once filled, so copies of a command share them.

#include "core/runtime/ByteArrayTuple.h"
#include "core/runtime/CByteArrayWrapper.h"
#include "core/commands/StreamType.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "core/runtime/SettingsValue.h"

#include <boost/container/flat_map.hpp>
#include <boost/uuid/uuid.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oxhelper {

class IStreamData;


// Reserved parameter ids (238 to 255); the same in every command class.
namespace BCommandParam {
constexpr std::uint8_t CommandId = 255;          // int32, unique in the process, never 0
constexpr std::uint8_t CommandClass = 254;       // uint8
constexpr std::uint8_t ProcessTypeMask = 253;    // uint32 on the command channel
constexpr std::uint8_t OuterCommandKind = 253;   // uint8 in an attached command
constexpr std::uint8_t ChannelSessionId = 252;   // int32
constexpr std::uint8_t PseudoSocket = 251;       // int32
constexpr std::uint8_t AnsweredCommandId = 250;  // int32, parameter 255 of the answered command
constexpr std::uint8_t EncryptionMode = 249;     // int32
constexpr std::uint8_t SourceParticipant = 248;  // 8 bytes
constexpr std::uint8_t HeaderEnvelope = 247;     // tagged stream header
constexpr std::uint8_t StreamId = 246;           // int32
constexpr std::uint8_t SenderProcessType = 243;  // uint32
constexpr std::uint8_t CallbackNumber = 242;     // int32
constexpr std::uint8_t WaitsForAnswer = 241;     // bool
constexpr std::uint8_t DispatchConsumedAnswer = 240;  // bool
constexpr std::uint8_t FirstReserved = 238;
}  // namespace BCommandParam

class BCommand {
 public:
  // One parameter value. `data` is absent for length 0 and never changed once filled.
  struct Param {
    std::int32_t len = 0;
    ByteBuffer data;
  };
  // Sorted by id in one block: a command costs one allocation for its
  // parameters, not one per parameter.
  using ParamMap = boost::container::flat_map<std::uint8_t, Param>;

  // Largest parameter length; a length of 2^31 or more is refused.
  static constexpr std::uint64_t kMaxParamLength = 0x7FFFFFFF;
  // The wire form counts parameters in one byte.
  static constexpr std::size_t kMaxSerializableParams = 255;

  BCommand();
  explicit BCommand(std::uint8_t commandType);
  // Parameter 254 = the class when it is not 0; when `answered` is not empty,
  // parameter 250 = its parameter 255 (0 when that is missing or not 4 bytes).
  BCommand(std::uint8_t commandType, std::uint8_t commandClass, const std::shared_ptr<const BCommand>& answered);
  // As above; parameter 250 is always written.
  BCommand(std::uint8_t commandType, std::uint8_t commandClass, const BCommand& answered);
  // Class 4 on the given stream type (1 private, 2 to 8 standard streams).
  BCommand(std::uint8_t commandType, StreamType streamType);
  // Class 4 on the private stream (type 1) to the participant.
  BCommand(std::uint8_t commandType, const ParticipantIdentifier& target);
  // Class 4 with parameter 246 = the stream id.
  BCommand(std::uint8_t commandType, std::int32_t streamId);

  // Copies share the parameter buffers and the stream header but never the
  // attached command; the destination of an assignment keeps its own.
  BCommand(const BCommand& other);
  BCommand(BCommand&& other) noexcept;
  BCommand& operator=(const BCommand& other);
  BCommand& operator=(BCommand&& other) noexcept;
  virtual ~BCommand();

  // Same type and pairwise equal parameters; the stream header is not compared.
  bool operator==(const BCommand& other) const;
  bool operator!=(const BCommand& other) const { return !(*this == other); }

  // "CC=<class> CT=<type>", both decimal.
  std::wstring ToString() const;

  // Generic parameters. A null pointer or length 0 adds nothing and leaves an
  // existing value alone; 2^31 bytes or more throws CException "parameter too long".
  void AddParam(std::uint8_t id, const void* bytes, std::uint64_t length);
  // Copies the wrapper's bytes into a new buffer.
  void AddParam(std::uint8_t id, const CByteArrayWrapper& bytes);
  void AddEmptyParam(std::uint8_t id);
  // Stores the given buffer itself, without copying.
  void AddParamByteArray(std::uint8_t id, const ByteArrayTuple& bytes);
  // (length, buffer); (0, none) when missing.
  ByteArrayTuple GetParam(std::uint8_t id) const;
  // The buffer through `out` and its length; 0 and `out` untouched when missing.
  std::uint32_t GetParamData(std::uint8_t id, ByteBuffer& out) const;
  // A wrapper with a copy of the bytes; an empty wrapper when missing.
  CByteArrayWrapper GetParamByteArrayWrapper(std::uint8_t id) const;
  bool HasParam(std::uint8_t id) const;
  bool RemoveParam(std::uint8_t id);
  // Removes ids 238 and above except the command class (254).
  void RemoveReservedParams();
  std::uint8_t GetCommandType() const { return m_commandType; }
  const ParamMap& GetParams() const { return m_params; }

  // Typed scalars, little-endian. Getters give (width, value) when a value of
  // exactly that width exists, else (0, zero value).
  void AddParamByte(std::uint8_t id, std::uint8_t value);
  void AddParamBool(std::uint8_t id, bool value);
  void AddParamInt16(std::uint8_t id, std::int16_t value);
  void AddParamUInt16(std::uint8_t id, std::uint16_t value);
  void AddParamInt(std::uint8_t id, std::int32_t value);
  void AddParamUInt(std::uint8_t id, std::uint32_t value);
  void AddParamInt64(std::uint8_t id, std::int64_t value);
  void AddParamUInt64(std::uint8_t id, std::uint64_t value);
  void AddParamUuid(std::uint8_t id, const boost::uuids::uuid& value);
  std::pair<std::uint32_t, std::uint8_t> GetParamByte(std::uint8_t id) const;
  std::pair<std::uint32_t, bool> GetParamBool(std::uint8_t id) const;
  std::pair<std::uint32_t, std::int16_t> GetParamInt16(std::uint8_t id) const;
  std::pair<std::uint32_t, std::int32_t> GetParamInt(std::uint8_t id) const;
  std::pair<std::uint32_t, std::uint32_t> GetParamUInt(std::uint8_t id) const;
  std::pair<std::uint32_t, std::int64_t> GetParamInt64(std::uint8_t id) const;
  std::pair<std::uint32_t, std::uint64_t> GetParamUInt64(std::uint8_t id) const;
  std::pair<std::uint32_t, boost::uuids::uuid> GetParamUuid(std::uint8_t id) const;

  // Wide strings travel as UTF-16LE with a two-byte zero terminator.
  void AddParamString(std::uint8_t id, std::wstring_view value);
  // (size, text): size is the value's length in bytes for size mode 1, else the
  // number of characters. An unterminated value gives (0, "") and a level-400 line.
  std::pair<std::uint32_t, std::wstring> GetParamString(std::uint8_t id, int sizeMode = 0) const;
  // Byte strings as they are, without terminator. An empty string adds nothing.
  void AddParamStringA(std::uint8_t id, std::string_view value);
  // As AddParamStringA, but an empty string stores a zero-length value.
  void AddParamStringAOrEmpty(std::uint8_t id, std::string_view value);
  std::pair<std::uint32_t, std::string> GetParamStringA(std::uint8_t id) const;

  // Lists in the element list form (ByteArrayHelper.h): per element a uint32
  // length and the bytes; an empty list writes no parameter. Strings travel as
  // UTF-16LE without terminator, int64 values as 8-byte elements.
  void AddParamVectorOfInt(std::uint8_t id, const std::vector<std::int32_t>& values);
  void AddParamVectorOfString(std::uint8_t id, const std::vector<std::wstring>& values);
  void AddParamVectorOfByteArray(std::uint8_t id, const std::vector<ByteArrayTuple>& values);
  void AddParamVectorOfINT64(std::uint8_t id, const std::vector<std::int64_t>& values);
  // (bytes of the parameter the list took, list); (0, empty) when the
  // parameter is missing. A malformed list gives (0, empty) and a level-400
  // line "BCommand::GetParamVectorOf...(): Caught exception: " with the reason.
  std::pair<std::uint32_t, std::vector<std::int32_t>> GetParamVectorOfInt(std::uint8_t id) const;
  std::pair<std::uint32_t, std::vector<std::wstring>> GetParamVectorOfString(std::uint8_t id) const;
  std::pair<std::uint32_t, std::vector<std::int64_t>> GetParamVectorOfINT64(std::uint8_t id) const;
  std::pair<std::uint32_t, std::vector<ByteArrayTuple>> GetParamVectorOfByteArray(std::uint8_t id) const;

  // A file-system path as the element list of its UTF-8 components
  // (PathComponentList.h); an empty path stores a zero-length value. Read it
  // back with PathFromComponentList(GetParam(id)).
  void AddParamPath(std::uint8_t id, const std::filesystem::path& path);

  // Typed setting values: the value under `valueId` and an 8-byte type
  // descriptor under `descriptorId` (bytes 0-3 zero, bytes 4-7 the type flags
  // of SettingsValueTypeFlags, little-endian). A list of int64 travels packed
  // (8 bytes per value, no lengths); an empty list writes only the descriptor;
  // EVariantUndefined writes nothing.
  void AddParamAny(std::uint8_t valueId, const SettingsValue& value, std::uint8_t descriptorId);
  // (found size, value): the width of a scalar, the characters of a string,
  // the length of a byte array, the elements of a list; (0, EVariantUndefined)
  // without a valid descriptor. Throws CException for a list descriptor
  // without element type ("AddParamAny F_Vector unknown type") and for a
  // malformed element list.
  std::pair<std::uint32_t, SettingsValue> GetParamAny(std::uint8_t valueId, std::uint8_t descriptorId) const;

  // Reserved ids.
  void SetCommandClass(std::uint8_t commandClass);
  std::uint8_t GetCommandClass() const;
  void SetEncryptionMode(std::int32_t mode);
  std::int32_t GetEncryptionMode() const;
  bool IsEncrypted() const { return GetEncryptionMode() != 0; }
  void SetSourceParticipant(const ParticipantIdentifier& participant);
  ParticipantIdentifier GetSourceParticipant() const;
  void SetStreamId(std::int32_t streamId);
  std::int32_t GetStreamId() const;

  // Stream header (not part of the wire form).
  void SetTargetParticipant(const ParticipantIdentifier& participant) { m_targetParticipant = participant; }
  const ParticipantIdentifier& GetTargetParticipant() const { return m_targetParticipant; }
  void SetStreamType(std::uint32_t streamType) { m_streamType = streamType; }
  std::uint32_t GetStreamType() const { return m_streamType; }
  void SetFlags(std::uint16_t flags) { m_flags = flags; }
  std::uint16_t GetFlags() const { return m_flags; }
  void SetCompressionType(std::int32_t compressionType) { m_compressionType = compressionType; }
  std::int32_t GetCompressionType() const { return m_compressionType; }
  void SetBucketId(std::int32_t bucketId) { m_bucketId = bucketId; }
  const std::optional<std::int32_t>& GetBucketId() const { return m_bucketId; }
  // Stores a new copy of the command (itself without an attached command).
  void SetAttachedCommand(const BCommand& command);
  std::shared_ptr<BCommand>& GetAttachedCommand() { return m_attachedCommand; }
  const std::shared_ptr<BCommand>& GetAttachedCommand() const { return m_attachedCommand; }

  // Writing. Each throws CException for a command of more than 255 parameters.
  // A parameter with a length but no buffer is logged at level 400 and written
  // as that many zero bytes, so the form keeps GetSerializedSize.
  ByteArrayTuple Serialize() const;
  void SerializeTo(std::streambuf& out) const;
  // Appends the wire form piece by piece to the stream buffer (no copy of the
  // whole form), then flushes the buffer.
  void SerializeToStreamData(IStreamData& stream) const;
  // Writes the bytes [offset, offset + count) of the wire form, cut at its end,
  // to `destination`; returns the number of bytes written.
  std::uint64_t SerializeRange(std::uint8_t* destination, std::uint64_t offset, std::uint64_t count) const;
  std::uint64_t GetSerializedSize() const;

  // Reading. Deserialize clears the type and the parameters (not the stream
  // header) and throws CException "not enough data" for short data or a
  // negative length; the command then holds what was read before. Bytes after
  // the wire form are accepted; non-zero or more than 15 of them are logged.
  void Deserialize(const std::uint8_t* bytes, std::size_t length);
  void Deserialize(const ByteArrayTuple& bytes);
  // Does not throw: the number of bytes the wire form took, or 0 when the data
  // end too early; what follows the wire form is not looked at.
  std::size_t TryDeserialize(const std::uint8_t* bytes, std::size_t length);
  // True only when TryDeserialize took exactly all the bytes.
  bool DeserializeComplete(const ByteArrayTuple& bytes);
  // An empty command when the bytes are not exactly one wire form.
  static BCommand FromByteArray(const ByteArrayTuple& bytes);
  // An empty pointer when the bytes are not exactly one wire form.
  static std::shared_ptr<BCommand> CreateFromByteArray(const ByteArrayTuple& bytes);
  // From a record of an int32 length followed by that many bytes of wire form,
  // within `size` readable bytes; throws "not enough data" like Deserialize,
  // also when the record's length is negative or reaches past `size`.
  static BCommand FromBytes(const std::uint8_t* record, std::size_t size);

  // Header envelope: the stream header as tagged entries in parameter 247.
  // Nothing is written when no header field is set (an old 247 then stays).
  void WriteHeaderParam();
  // Reads parameter 247 into the stream header and removes it. An entry that
  // reaches past the end of the value throws CException "not enough data".
  void ReadHeaderParam();

 private:
  // Fills the parameters in place, each pointing into the parsed bytes.
  friend bool DeserializeCompleteSharing(BCommand& command, const ByteArrayTuple& bytes);

  void SetParam(std::uint8_t id, std::int32_t length, ByteBuffer data);
  const Param* FindParam(std::uint8_t id) const;
  template <std::size_t N>
  bool ReadFixed(std::uint8_t id, std::uint8_t (&out)[N]) const;
  void CopyStreamHeaderFrom(const BCommand& other);
  void CheckSerializable() const;

  std::uint8_t m_commandType = 0;
  ParamMap m_params;
  ParticipantIdentifier m_targetParticipant;
  std::uint32_t m_streamType = 0;
  std::uint16_t m_flags = 0;
  std::int32_t m_compressionType = 0;
  std::optional<std::int32_t> m_bucketId;
  std::shared_ptr<BCommand> m_attachedCommand;
};

// Next process-wide command id: one atomic increment that skips 0, so the first
// id is 1 and 4294967295 is followed by 1.
std::uint32_t NextCommandId();
// The same step on a given counter.
std::uint32_t NextCommandId(std::atomic<std::uint32_t>& counter);

}  // namespace oxhelper
