/*
 * Builds clipboard rows and compares them. Construction stores the values without checking them
 * against each other, so the announced size may differ from the length of the data held. The
 * reserved row goes through the same constructor, with a small binary record as its data.
 */
#include "datatransceiver/clipboard/ClipboardContentRow.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/LittleEndian.h"

namespace oxdatatransceiver {

ClipboardContentRow::ClipboardContentRow(std::uint32_t value1, std::wstring formatName, std::uint32_t value2,
                                         std::uint32_t value3, std::uint32_t value4, std::uint64_t size,
                                         oxhelper::ByteArrayTuple data, std::wstring auxiliaryText,
                                         std::uint32_t value5)
    : m_value1(value1),
      m_formatName(std::move(formatName)),
      m_value2(value2),
      m_value3(value3),
      m_value4(value4),
      m_size(size),
      m_data(std::move(data)),
      m_auxiliaryText(std::move(auxiliaryText)),
      m_value5(value5) {}

std::shared_ptr<ClipboardContentRow> ClipboardContentRow::CreateReservedRow(
    const oxhelper::ParticipantIdentifier& sender, std::uint32_t snapshotId) {
  // The layout is 1 + 8 + 4 = 13 bytes: the identifier's length at offset 0, the identifier at 1
  // to 8 and the snapshot id at 9 to 12. An id of 0x01020304 is stored as 04 03 02 01.
  std::array<std::uint8_t, kSenderRecordSize> record{};
  record[0] = static_cast<std::uint8_t>(oxhelper::ParticipantIdentifier::kWireSize);
  const auto identifier = sender.ToParamBytes();
  std::copy(identifier.begin(), identifier.end(), record.begin() + 1);
  oxplatform::PutUInt32LE(record.data() + 1 + identifier.size(), snapshotId);
  return std::make_shared<ClipboardContentRow>(0, kReservedFormatName, 0, 1, 1, kSenderRecordSize,
                                               oxhelper::MakeByteArrayTuple(record.data(), record.size()),
                                               std::wstring(), 1);
}

// The data is compared through views, so equal bytes in different buffers match, while a row with
// its data differs from the same row without it.
bool ClipboardContentRow::operator==(const ClipboardContentRow& other) const {
  return m_value1 == other.m_value1 && m_formatName == other.m_formatName && m_value2 == other.m_value2 &&
         m_value3 == other.m_value3 && m_value4 == other.m_value4 && m_size == other.m_size &&
         oxhelper::ByteArrayView(m_data) == oxhelper::ByteArrayView(other.m_data) &&
         m_auxiliaryText == other.m_auxiliaryText && m_value5 == other.m_value5;
}

}  // namespace oxdatatransceiver
