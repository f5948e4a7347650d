#pragma once
// One data format of a clipboard content: the format's name, the size of its
// data on the sender and, when the sender included it, the data itself.
// Values 1 to 5 and the auxiliary text belong to the platform's clipboard
// parts; everything else only stores, copies and sends them. A row is not
// changed after construction, so copies of a content share their rows.
#include <cstdint>
#include <memory>
#include <string>

#include "core/runtime/ByteArrayTuple.h"
#include "core/runtime/ParticipantIdentifier.h"

namespace oxdatatransceiver {

class ClipboardContentRow {
 public:
  // The format name of the row by which a sender names itself and the snapshot.
  static constexpr const wchar_t* kReservedFormatName = L"OXClipboard";
  // Size of the sender record that the reserved row carries as its data.
  static constexpr std::uint32_t kSenderRecordSize = 13;

  ClipboardContentRow(std::uint32_t value1, std::wstring formatName, std::uint32_t value2, std::uint32_t value3,
                      std::uint32_t value4, std::uint64_t size, oxhelper::ByteArrayTuple data,
                      std::wstring auxiliaryText, std::uint32_t value5);

  // The reserved row: (0, "OXClipboard", 0, 1, 1, 13, record, "", 1), whose
  // 13-byte record is the length 8, the sender's identifier in its 8-byte
  // form and the snapshot id (32-bit little-endian).
  static std::shared_ptr<ClipboardContentRow> CreateReservedRow(const oxhelper::ParticipantIdentifier& sender,
                                                                std::uint32_t snapshotId);

  std::uint32_t GetValue1() const { return m_value1; }
  const std::wstring& GetFormatName() const { return m_formatName; }
  std::uint32_t GetValue2() const { return m_value2; }
  std::uint32_t GetValue3() const { return m_value3; }
  std::uint32_t GetValue4() const { return m_value4; }
  std::uint64_t GetSize() const { return m_size; }
  const oxhelper::ByteArrayTuple& GetData() const { return m_data; }
  const std::wstring& GetAuxiliaryText() const { return m_auxiliaryText; }
  std::uint32_t GetValue5() const { return m_value5; }
  // The data counts as included when it has at least one byte.
  bool HasData() const { return m_data.first != 0; }

  // Equal fields; the data is compared by its bytes.
  bool operator==(const ClipboardContentRow& other) const;

 private:
  std::uint32_t m_value1;
  std::wstring m_formatName;
  std::uint32_t m_value2;
  std::uint32_t m_value3;
  std::uint32_t m_value4;
  std::uint64_t m_size;
  oxhelper::ByteArrayTuple m_data;
  std::wstring m_auxiliaryText;
  std::uint32_t m_value5;
};

}  // namespace oxdatatransceiver
