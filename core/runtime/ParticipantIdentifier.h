#pragma once
// The name of a participant of a session or meeting: the session number (the
// session ID under which both sides of the command channel know the session)
// and the client number (the participant's numeric device ID). Valid only when
// both words are non-zero; (0, 0) is the invalid identifier.
//
// Wire form: 8 bytes, the session number then the client number, each 32-bit
// little-endian. Printed form: "[" client (unsigned) "," session (signed) "]".
#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <string_view>

namespace oxhelper {

class ParticipantIdentifier {
 public:
  // Tag of the constructor that takes the client number first.
  struct ClientFirst {};
  static constexpr size_t kWireSize = 8;

  constexpr ParticipantIdentifier() = default;
  constexpr ParticipantIdentifier(int32_t sessionNumber, int32_t clientNumber)
      : m_sessionNumber(sessionNumber), m_clientNumber(clientNumber) {}
  constexpr ParticipantIdentifier(ClientFirst, int32_t clientNumber, int32_t sessionNumber)
      : m_sessionNumber(sessionNumber), m_clientNumber(clientNumber) {}
  // The constructor that session code uses: client number first.
  static constexpr ParticipantIdentifier FromClientAndSession(int32_t clientNumber, int32_t sessionNumber) {
    return ParticipantIdentifier(sessionNumber, clientNumber);
  }

  constexpr bool IsValid() const { return m_sessionNumber != 0 && m_clientNumber != 0; }
  // Session number in the low 32 bits, client number in the high 32 bits.
  constexpr uint64_t ToUInt64() const {
    return static_cast<uint64_t>(static_cast<uint32_t>(m_sessionNumber)) |
           (static_cast<uint64_t>(static_cast<uint32_t>(m_clientNumber)) << 32);
  }
  constexpr int32_t GetSessionNumber() const { return m_sessionNumber; }
  constexpr int32_t GetClientNumber() const { return m_clientNumber; }

  constexpr bool operator==(const ParticipantIdentifier& other) const {
    return m_sessionNumber == other.m_sessionNumber && m_clientNumber == other.m_clientNumber;
  }
  constexpr bool operator!=(const ParticipantIdentifier& other) const { return !(*this == other); }
  // Client number first (signed), then session number (unsigned).
  constexpr bool operator<(const ParticipantIdentifier& other) const {
    if (m_clientNumber != other.m_clientNumber) return m_clientNumber < other.m_clientNumber;
    return static_cast<uint32_t>(m_sessionNumber) < static_cast<uint32_t>(other.m_sessionNumber);
  }

  // The 8-byte wire form.
  std::array<uint8_t, kWireSize> ToParamBytes() const;
  // The identifier of an 8-byte parameter value; (0, 0) for any other length.
  static ParticipantIdentifier FromParamValue(size_t length, const uint8_t* bytes);
  static ParticipantIdentifier FromParamValue(std::string_view bytes) {
    return FromParamValue(bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  }

  // Adds the wire form as a byte parameter of a command (anything with
  // AddParam(id, bytes, length)).
  template <class Command>
  void WriteParam(Command& command, uint8_t id) const {
    const auto bytes = ToParamBytes();
    command.AddParam(id, bytes.data(), bytes.size());
  }

  std::wstring ToString() const;

 private:
  int32_t m_sessionNumber = 0;
  int32_t m_clientNumber = 0;
};

std::wostream& operator<<(std::wostream& stream, const ParticipantIdentifier& id);

using ParticipantIdentifierSet = std::set<ParticipantIdentifier>;

// Identifier sets travel as one parameter: entries of a 32-bit little-endian
// length and that many bytes, no count. An empty set gives an empty string
// (callers write no parameter for it).
std::string ParticipantIdentifierSetToBytes(const ParticipantIdentifierSet& set);
// Throws CException on a length that cannot be read or that runs past the end;
// an entry that is not 8 bytes reads as the invalid identifier.
ParticipantIdentifierSet ParticipantIdentifierSetFromBytes(const uint8_t* bytes, size_t size);

}  // namespace oxhelper
