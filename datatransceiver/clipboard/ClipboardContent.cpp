/*
 * Translates clipboard contents between objects and their little-endian wire form. Parsing walks
 * the content header, then the entries, and hands the bytes of a non-empty entry to the row
 * parser; a length that runs past the bytes present ends it with an exception. Serializing appends
 * to one string through a writer that fills in the row lengths afterwards. The list holds no null
 * rows, which removal, comparison and serializing rely on when they dereference them.
 */
#include "datatransceiver/clipboard/ClipboardContent.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/runtime/CException.h"
#include "platform/LittleEndian.h"

namespace oxdatatransceiver {

namespace {

// Fixed part of a row: value 1, the three lengths, values 2 to 5 and the size.
constexpr std::uint64_t kClipboardRowFixedBytes = 40;
// Fixed part of a content: snapshot id, origin length and row count.
constexpr std::uint64_t kClipboardContentFixedBytes = 12;
constexpr char16_t kClipboardReplacementCharacter = 0xFFFD;

bool IsClipboardHighSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsClipboardLowSurrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// UTF-16LE of `size` bytes (an odd last byte is ignored): pairs become one
// character, a surrogate without its partner stays the code unit it is.
std::wstring DecodeClipboardText(const std::uint8_t* bytes, std::uint64_t size) {
  // Two bytes make a unit, so 5 bytes give 2 units and the fifth is not read.
  const std::uint64_t units = size / 2;
  std::wstring text;
  text.reserve(units);
  for (std::uint64_t i = 0; i < units; ++i) {
    const std::uint32_t unit = oxplatform::GetUInt16LE(bytes + 2 * i);
    if (IsClipboardHighSurrogate(unit) && i + 1 < units) {
      const std::uint32_t next = oxplatform::GetUInt16LE(bytes + 2 * (i + 1));
      if (IsClipboardLowSurrogate(next)) {
        // Example: the units D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
        // value needs a wchar_t wider than 16 bits, as on Apple platforms.
        text.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00)));
        // The low surrogate was consumed with the high one; without this step it would be added a
        // second time as a lone unit.
        ++i;
        continue;
      }
    }
    text.push_back(static_cast<wchar_t>(unit));
  }
  return text;
}

// The text's UTF-16 code units: characters beyond the basic plane as pairs,
// a lone surrogate as itself; a value beyond Unicode (no text decoded here
// has one) as the replacement character.
std::u16string EncodeClipboardText(const std::wstring& text) {
  std::u16string units;
  // A lower bound: a character beyond 0xFFFF adds two units, and the string then grows by itself.
  units.reserve(text.size());
  for (const wchar_t character : text) {
    const auto value = static_cast<std::uint32_t>(character);
    if (value <= 0xFFFF) {
      units.push_back(static_cast<char16_t>(value));
    } else if (value <= 0x10FFFF) {
      // The reverse of the decoding: 0x1F600 leaves the offset 0xF600, whose upper bits 0x3D give
      // D83D and whose lower ten bits 0x200 give DE00.
      const std::uint32_t offset = value - 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
    } else {
      units.push_back(kClipboardReplacementCharacter);
    }
  }
  return units;
}

[[noreturn]] void FailClipboardContent() { throw oxhelper::CException(ClipboardContent::kContentParseError); }
[[noreturn]] void FailClipboardRow() { throw oxhelper::CException(ClipboardContent::kRowParseError); }

// A row of `size` bytes. Every check adds the lengths in 64 bits, so that no
// length can wrap a sum below the bytes there are.
std::shared_ptr<ClipboardContentRow> ParseClipboardRow(const std::uint8_t* row, std::uint64_t size) {
  if (size < kClipboardRowFixedBytes) FailClipboardRow();
  const std::uint32_t value1 = oxplatform::GetUInt32LE(row);
  const std::uint64_t nameSize = oxplatform::GetUInt32LE(row + 4);
  // Because the fixed 40 bytes are counted along with the name, this check also covers the reads
  // up to the data length, which end at 32 + nameSize.
  if (size < nameSize + kClipboardRowFixedBytes) FailClipboardRow();
  std::wstring formatName = DecodeClipboardText(row + 8, nameSize);

  const std::uint8_t* fields = row + 8 + nameSize;
  const std::uint32_t value2 = oxplatform::GetUInt32LE(fields);
  const std::uint32_t value3 = oxplatform::GetUInt32LE(fields + 4);
  const std::uint32_t value4 = oxplatform::GetUInt32LE(fields + 8);
  // The announced size of the data is stored as received and not compared with the number of bytes
  // that follow; a row may announce a size and carry no data.
  const auto dataSize = oxplatform::LoadLE<std::uint64_t>(fields + 12);
  const std::uint64_t dataLength = oxplatform::GetUInt32LE(fields + 20);
  // Also covers the auxiliary length read next, which ends at 36 + nameSize + dataLength.
  if (size < nameSize + dataLength + kClipboardRowFixedBytes) FailClipboardRow();
  oxhelper::ByteArrayTuple data = oxhelper::MakeByteArrayTuple(fields + 24, dataLength);

  const std::uint8_t* tail = fields + 24 + dataLength;
  const std::uint64_t auxiliarySize = oxplatform::GetUInt32LE(tail);
  if (size < nameSize + dataLength + auxiliarySize + kClipboardRowFixedBytes) FailClipboardRow();
  std::wstring auxiliaryText = DecodeClipboardText(tail + 4, auxiliarySize);
  const std::uint32_t value5 = oxplatform::GetUInt32LE(tail + 4 + auxiliarySize);
  return std::make_shared<ClipboardContentRow>(value1, std::move(formatName), value2, value3, value4, dataSize,
                                               std::move(data), std::move(auxiliaryText), value5);
}

// Appends little-endian integers and 32-bit lengths to a wire form.
class ClipboardWireWriter {
 public:
  explicit ClipboardWireWriter(std::string& out) : m_out(out) {}

  template <class T>
  void Put(T value) {
    std::uint8_t bytes[sizeof(T)];
    oxplatform::StoreLE(bytes, value);
    m_out.append(reinterpret_cast<const char*>(bytes), sizeof(T));
  }
  void PutLength(std::uint64_t length) {
    if (length > std::numeric_limits<std::uint32_t>::max()) {
      throw oxhelper::CException("ClipboardContent: a length does not fit in 32 bits");
    }
    Put(static_cast<std::uint32_t>(length));
  }
  void PutText(const std::wstring& text) {
    const std::u16string units = EncodeClipboardText(text);
    // The length counts bytes, not characters: "abc" gives 6, and a single character beyond 0xFFFF
    // gives 4.
    PutLength(std::uint64_t{units.size()} * 2);
    for (const char16_t unit : units) Put(static_cast<std::uint16_t>(unit));
  }
  void PutBytes(std::string_view bytes) { m_out.append(bytes); }
  // Writes a row entry: its length, then the row.
  void PutRow(const ClipboardContentRow& row) {
    // An offset is kept and not a pointer, since appending the row can move the string's buffer.
    const std::size_t lengthAt = m_out.size();
    Put(std::uint32_t{0});
    Put(row.GetValue1());
    PutText(row.GetFormatName());
    Put(row.GetValue2());
    Put(row.GetValue3());
    Put(row.GetValue4());
    Put(row.GetSize());
    const std::string_view data = oxhelper::ByteArrayView(row.GetData());
    PutLength(data.size());
    PutBytes(data);
    PutText(row.GetAuxiliaryText());
    Put(row.GetValue5());
    // The 4 bytes of the length field itself do not count. The sum needs its own range check,
    // because parts that each fit in 32 bits can exceed them together.
    const std::uint64_t rowSize = m_out.size() - lengthAt - 4;
    if (rowSize > std::numeric_limits<std::uint32_t>::max()) {
      throw oxhelper::CException("ClipboardContent: a length does not fit in 32 bits");
    }
    oxplatform::PutUInt32LE(reinterpret_cast<std::uint8_t*>(m_out.data()) + lengthAt,
                            static_cast<std::uint32_t>(rowSize));
  }

 private:
  std::string& m_out;
};

}  // namespace

ClipboardContent::ClipboardContent(std::uint32_t snapshotId, oxhelper::ParticipantIdentifier origin)
    : m_snapshotId(snapshotId), m_origin(origin) {}

ClipboardContent::ClipboardContent(std::string_view bytes)
    : ClipboardContent(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) {}

ClipboardContent::ClipboardContent(const std::uint8_t* bytes, std::size_t size) {
  const std::uint64_t total = size;
  if (total < kClipboardContentFixedBytes) FailClipboardContent();
  m_snapshotId = oxplatform::GetUInt32LE(bytes);
  const std::uint64_t originSize = oxplatform::GetUInt32LE(bytes + 4);
  if (total < originSize + kClipboardContentFixedBytes) FailClipboardContent();
  // With another length the origin keeps its default value, but its bytes are still stepped over
  // below.
  if (originSize == oxhelper::ParticipantIdentifier::kWireSize) {
    m_origin = oxhelper::ParticipantIdentifier::FromParamValue(originSize, bytes + 8);
  }
  const std::uint64_t rowCount = oxplatform::GetUInt32LE(bytes + 8 + originSize);
  // The running total counts every entry's length field ahead, so that each
  // entry's field lies within it.
  std::uint64_t running = originSize + 4 * rowCount + kClipboardContentFixedBytes;
  if (total < running) FailClipboardContent();
  // The first entry follows the 12 fixed bytes and the origin, at offset 20 for an 8-byte origin.
  std::uint64_t at = 12 + originSize;
  for (std::uint64_t i = 0; i < rowCount; ++i) {
    const std::uint64_t rowSize = oxplatform::GetUInt32LE(bytes + at);
    at += 4;
    if (total < running + rowSize) FailClipboardContent();
    running += rowSize;
    // An empty entry adds nothing, so the list can be shorter than rowCount. A length from 1 to 39
    // makes the row parser throw.
    if (rowSize > 0) m_rows.push_back(ParseClipboardRow(bytes + at, rowSize));
    at += rowSize;
  }
}

bool ClipboardContent::AddRow(std::shared_ptr<ClipboardContentRow> row) {
  if (!row) return false;
  m_rows.push_back(std::move(row));
  return true;
}

void ClipboardContent::RemoveRows(const std::wstring& formatName) {
  std::erase_if(m_rows, [&](const std::shared_ptr<ClipboardContentRow>& row) {
    return row->GetFormatName() == formatName;
  });
}

std::string ClipboardContent::Serialize() const {
  std::string out;
  ClipboardWireWriter writer(out);
  writer.Put(m_snapshotId);
  const auto origin = m_origin.ToParamBytes();
  writer.PutLength(origin.size());
  writer.PutBytes(std::string_view(reinterpret_cast<const char*>(origin.data()), origin.size()));
  writer.PutLength(m_rows.size());
  for (const std::shared_ptr<ClipboardContentRow>& row : m_rows) writer.PutRow(*row);
  return out;
}

bool ClipboardContent::operator==(const ClipboardContent& other) const {
  // The four-iterator form also compares the row counts. Rows are compared through their pointers,
  // so separate rows with the same fields are equal.
  return m_snapshotId == other.m_snapshotId && m_origin == other.m_origin &&
         std::equal(m_rows.begin(), m_rows.end(), other.m_rows.begin(), other.m_rows.end(),
                    [](const auto& a, const auto& b) { return *a == *b; });
}

}  // namespace oxdatatransceiver
