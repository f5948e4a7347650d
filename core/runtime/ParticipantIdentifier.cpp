/*
 * Moves participant identifiers between memory, their wire bytes and printed text. Sets are
 * written through ToParamBytes and read back through FromParamValue, so both directions share the
 * layout of the single identifier. Reading a set is lenient about the size of an entry but strict
 * about the framing around it.
 */
#include "core/runtime/ParticipantIdentifier.h"

#include "core/runtime/CException.h"
#include "platform/LittleEndian.h"

#include <sstream>

namespace oxhelper {

namespace {
}  // namespace

std::array<uint8_t, ParticipantIdentifier::kWireSize> ParticipantIdentifier::ToParamBytes() const {
  std::array<uint8_t, kWireSize> bytes{};
  oxplatform::PutUInt32LE(bytes.data(), static_cast<uint32_t>(m_sessionNumber));
  oxplatform::PutUInt32LE(bytes.data() + 4, static_cast<uint32_t>(m_clientNumber));
  return bytes;
}

ParticipantIdentifier ParticipantIdentifier::FromParamValue(size_t length, const uint8_t* bytes) {
  if (length != kWireSize || !bytes) return ParticipantIdentifier();
  return ParticipantIdentifier(static_cast<int32_t>(oxplatform::GetUInt32LE(bytes)), static_cast<int32_t>(oxplatform::GetUInt32LE(bytes + 4)));
}

std::wstring ParticipantIdentifier::ToString() const {
  std::wostringstream out;
  out << *this;
  return out.str();
}

std::wostream& operator<<(std::wostream& stream, const ParticipantIdentifier& id) {
  // Formatting in a stream of its own keeps the target's flags, such as hex, away from the
  // numbers. A client number of -1 prints as 4294967295.
  std::wostringstream text;
  text << L'[' << static_cast<uint32_t>(id.GetClientNumber()) << L',' << id.GetSessionNumber() << L']';
  return stream << text.str();
}

std::string ParticipantIdentifierSetToBytes(const ParticipantIdentifierSet& set) {
  std::string out;
  // Each entry takes 4 length bytes and 8 identifier bytes.
  out.reserve(set.size() * 12);
  for (const auto& id : set) {
    uint8_t length[4];
    oxplatform::PutUInt32LE(length, ParticipantIdentifier::kWireSize);
    out.append(reinterpret_cast<const char*>(length), 4);
    const auto bytes = id.ToParamBytes();
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  return out;
}

ParticipantIdentifierSet ParticipantIdentifierSetFromBytes(const uint8_t* bytes, size_t size) {
  ParticipantIdentifierSet set;
  size_t position = 0;
  while (position < size) {
    if (size - position < 4) throw CException("ByteArrayHelper::ByteArrayTupleToVector(): length could not be read");
    const uint32_t length = oxplatform::GetUInt32LE(bytes + position);
    position += 4;
    // Comparing with the bytes left avoids a sum of position and length that could wrap.
    if (length > size - position) {
      throw CException("ByteArrayHelper::ByteArrayTupleToVector(): length is larger than bytes left in buffer");
    }
    // Wrongly sized entries all become (0, 0), of which the set keeps one. The position still
    // moves by the stated length, so the next entry is found.
    set.insert(ParticipantIdentifier::FromParamValue(length, bytes + position));
    position += length;
  }
  return set;
}

}  // namespace oxhelper
