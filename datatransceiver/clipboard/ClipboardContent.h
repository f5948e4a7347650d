#pragma once
// The announcement of one state of a participant's clipboard, as the
// extended clipboard protocol sends it: the sender's snapshot, the
// participant the data first came from, and one row per data format.
//
// Wire form (all integers unsigned little-endian, texts UTF-16LE without a
// terminator and their lengths in bytes):
//   content: snapshot id (4), origin length L (4), origin (L; an identifier
//            when L is 8, else skipped), row count N (4), N entries of a row
//            length R (4) and R bytes of row (R = 0: no row);
//   row:     value 1 (4), name length F (4), format name (F), values 2, 3, 4
//            (4 each), size (8), data length D (4), data (D), auxiliary-text
//            length A (4), auxiliary text (A), value 5 (4).
// Bytes after the last entry of a content, or after value 5 inside an entry,
// are ignored. UTF-16 text is carried unit by unit: a surrogate without its
// partner reads as that code unit and is written back as it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/ParticipantIdentifier.h"
#include "datatransceiver/clipboard/ClipboardContentRow.h"

namespace oxdatatransceiver {

class ClipboardContent {
 public:
  // The exception texts of the constructor from bytes (oxhelper::CException).
  static constexpr const char* kContentParseError = "not enough data available to parse ClipboardContent";
  static constexpr const char* kRowParseError = "not enough data available to parse ClipboardContentRow";

  // A content without rows.
  explicit ClipboardContent(std::uint32_t snapshotId = 0, oxhelper::ParticipantIdentifier origin = {});
  // The content of its wire form. Throws oxhelper::CException with one of the
  // two texts above when a length runs past the bytes it has; a failing row
  // fails the whole content.
  ClipboardContent(const std::uint8_t* bytes, std::size_t size);
  explicit ClipboardContent(std::string_view bytes);

  // A copy has the snapshot id, the origin and the row list; the rows are shared.
  ClipboardContent(const ClipboardContent&) = default;
  ClipboardContent& operator=(const ClipboardContent&) = default;

  std::uint32_t GetSnapshotId() const { return m_snapshotId; }
  // The participant the data came from; the null identifier when not known or local.
  const oxhelper::ParticipantIdentifier& GetOrigin() const { return m_origin; }
  void SetOrigin(const oxhelper::ParticipantIdentifier& origin) { m_origin = origin; }

  const std::vector<std::shared_ptr<ClipboardContentRow>>& GetRows() const { return m_rows; }
  std::size_t GetRowCount() const { return m_rows.size(); }
  // Appends the row; a null row is refused (false) and nothing is appended.
  bool AddRow(std::shared_ptr<ClipboardContentRow> row);
  // Removes every row whose format name is exactly this text; the others keep their order.
  void RemoveRows(const std::wstring& formatName);

  // The wire form; the origin is always written with length 8 (a null origin
  // as eight zero bytes). Throws oxhelper::CException when a row or a text is
  // too long for its 32-bit length.
  std::string Serialize() const;

  // Equal snapshot ids, origins and rows (rows compared by their fields).
  bool operator==(const ClipboardContent& other) const;

 private:
  std::uint32_t m_snapshotId = 0;
  oxhelper::ParticipantIdentifier m_origin;
  std::vector<std::shared_ptr<ClipboardContentRow>> m_rows;
};

}  // namespace oxdatatransceiver
