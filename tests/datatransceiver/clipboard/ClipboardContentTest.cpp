/*
 * Checks the byte layout of a clipboard content and the handling of its row list. The wire tests
 * compare against fixed hex texts in both directions: Bytes turns such a text into input for the
 * parsing constructor, and Hex turns Serialize's result back into text. Odd but acceptable input
 * must read into plain fields and be written in one normal form, while broken input must throw
 * with an error that tells content framing from row fields. The last test leaves the wire aside
 * and covers adding, removing and copying rows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/ByteArrayTuple.h"
#include "core/runtime/CException.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "datatransceiver/clipboard/ClipboardContent.h"
#include "datatransceiver/clipboard/ClipboardContentRow.h"
#include "support/HexText.h"

namespace oxtest::datatransceiver::clipboard {
namespace {

using oxdatatransceiver::ClipboardContent;
using oxdatatransceiver::ClipboardContentRow;
using oxhelper::ParticipantIdentifier;

// The expected wire forms were written with Python's struct module from the
// layout of the content and row tables, not by the writer under test:
//   def text(s): return s.encode('utf-16-le')
//   def row(v1, name, v2, v3, v4, size, data, aux, v5):
//       return (pack('<II', v1, len(name)) + name + pack('<IIIQI', v2, v3, v4, size, len(data)) + data
//               + pack('<I', len(aux)) + aux + pack('<I', v5))
//   def content(sid, origin, rows):
//       return (pack('<II', sid, len(origin)) + origin + pack('<I', len(rows))
//               + b''.join(pack('<I', len(r)) + r for r in rows))
// kTwoRows: content(0x11223344, pack('<II', 5, 7), [row(1, text("Text"), 2, 3, 4, 0x100000005, b"hello",
//           text("aux"), 9), row(0, text("\U0001F600"), 0, 0, 0, 0, b"", b"", 0)])
constexpr const char* kTwoRows =
    "44332211080000000500000007000000020000003b0000000100000008000000540065007800740002000000030000000400000005"
    "000000010000000500000068656c6c6f06000000610075007800090000002c00000000000000040000003dd800de00000000000000"
    "00000000000000000000000000000000000000000000000000";
// kReserved: content(0x11223344, bytes(8), [row(0, text("OXClipboard"), 0, 1, 1, 13,
//            pack('<BIII', 8, 1, 2, 0x11223344), b"", 1)])
constexpr const char* kReserved =
    "44332211080000000000000000000000010000004b00000000000000160000004f00580043006c006900700062006f006100720064"
    "000000000001000000010000000d000000000000000d000000080100000002000000443322110000000001000000";
// kUnusual: origin length 4, three entries (empty, one row, empty), a name of
// 5 bytes, an auxiliary text with a lone surrogate, bytes after value 5 and
// after the last entry:
//   r = row(7, b"A\0B\0C", 0, 0, 0, 3, b"xyz", b"\x00\xd8A\x00", 5) + b"\xee" * 3
//   pack('<II', 42, 4) + b"\x01\x02\x03\x04" + pack('<I', 3) + pack('<I', 0) + pack('<I', len(r)) + r
//   + pack('<I', 0) + b"\xff\xff"
constexpr const char* kUnusual =
    "2a00000004000000010203040300000000000000370000000700000005000000410042004300000000000000000000000003000000"
    "000000000300000078797a0400000000d8410005000000eeeeee00000000ffff";
// kUnusualWritten: kUnusual as the writer puts it: origin of 8 zero bytes, the
// one row, the name's 4 bytes, the lone surrogate kept.
constexpr const char* kUnusualWritten =
    "2a000000080000000000000000000000010000003300000007000000040000004100420000000000000000000000000003000000"
    "000000000300000078797a0400000000d8410005000000";

// Reads two digits per byte, so "2a00" gives the bytes 42 and 0. A last single digit is dropped
// silently, so keep the hex texts at an even length.
std::string Bytes(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string Hex(const std::string& bytes) { return HexText(oxhelper::MakeByteArrayTuple(bytes)); }

// Fills the fields that the list test does not look at with fixed values. The size is passed
// separately from the data, so a row can announce a size while carrying no bytes.
std::shared_ptr<ClipboardContentRow> Row(std::uint32_t value1, std::wstring name, std::uint64_t size,
                                         const std::string& data, std::wstring auxiliary = L"") {
  return std::make_shared<ClipboardContentRow>(value1, std::move(name), 2, 3, 4, size,
                                               oxhelper::MakeByteArrayTuple(data), std::move(auxiliary), 9);
}

// Builds the content behind kTwoRows. The size 0x100000005 needs more than 32 bits, so cutting it
// short would leave 5 and show up in the comparison; it also differs from the five bytes of data,
// which proves that the two are stored apart.
ClipboardContent TwoRows() {
  ClipboardContent content(0x11223344, ParticipantIdentifier(5, 7));
  content.AddRow(std::make_shared<ClipboardContentRow>(1, L"Text", 2, 3, 4, 0x100000005ull,
                                                       oxhelper::MakeByteArrayTuple("hello"), L"aux", 9));
  // One character outside the 16-bit range: on the wire it is a surrogate pair, so the name length
  // is 4 bytes and the entry is 40 + 4 = 44 (0x2c) bytes long.
  content.AddRow(std::make_shared<ClipboardContentRow>(0, L"\U0001F600", 0, 0, 0, 0, oxhelper::ByteArrayTuple(),
                                                       L"", 0));
  return content;
}

TEST(ClipboardContentWire, WritesAndReadsTheTablesLayout) {
  const ClipboardContent content = TwoRows();
  // Writer and reader are each checked against the fixed text, not only against each other, since
  // a mistake made the same way in both would survive a mere round trip.
  EXPECT_EQ(Hex(content.Serialize()), kTwoRows);

  const ClipboardContent read(Bytes(kTwoRows));
  EXPECT_EQ(read, content);
  EXPECT_EQ(read.GetSnapshotId(), 0x11223344u);
  EXPECT_EQ(read.GetOrigin(), ParticipantIdentifier(5, 7));
  ASSERT_EQ(read.GetRowCount(), 2u);
  const ClipboardContentRow& text = *read.GetRows()[0];
  EXPECT_EQ(text.GetFormatName(), L"Text");
  EXPECT_EQ(text.GetSize(), 0x100000005ull);
  EXPECT_TRUE(text.HasData());
  EXPECT_EQ(oxhelper::ByteArrayView(text.GetData()), "hello");
  EXPECT_EQ(text.GetAuxiliaryText(), L"aux");
  EXPECT_EQ(read.GetRows()[1]->GetFormatName(), L"\U0001F600");
  // A row with zero data bytes counts as having no data.
  EXPECT_FALSE(read.GetRows()[1]->HasData());
}

TEST(ClipboardContentWire, TheReservedRowCarriesTheSenderRecordAndANullOriginIsWrittenWithLengthEight) {
  const auto reserved = ClipboardContentRow::CreateReservedRow(ParticipantIdentifier(1, 2), 0x11223344);
  // The record is 13 bytes: one byte of 8, then 1, 2 and the snapshot id as little-endian 32-bit
  // values. That 13 is also the size the row announces.
  EXPECT_EQ(HexText(reserved->GetData()), "08010000000200000044332211");
  EXPECT_EQ(*reserved, ClipboardContentRow(0, L"OXClipboard", 0, 1, 1, 13, reserved->GetData(), L"", 1));

  ClipboardContent content(0x11223344);
  content.AddRow(reserved);
  EXPECT_EQ(Hex(content.Serialize()), kReserved);
  const ClipboardContent read(Bytes(kReserved));
  EXPECT_EQ(read, content);
  // The eight zero bytes written for the missing origin read back as the default identifier, so
  // both forms compare equal.
  EXPECT_EQ(read.GetOrigin(), ParticipantIdentifier());
}

// Each input is parsed, compared field by field, then written and parsed again. The second parse
// must equal the first, which shows that normalising loses nothing the reader had kept.
TEST(ClipboardContentWire, UnusualButValidInputsReadAsTheirFieldsAndAreWrittenInTheOneForm) {
  struct Case {
    const char* name;
    std::string hex;
    std::uint32_t snapshotId;
    std::vector<ClipboardContentRow> rows;
  };
  // Eighty digits are 40 bytes, the smallest possible row: 4 + 4 + 12 + 8 + 4 + 4 + 4 with name,
  // data and auxiliary text empty. Hence the entry length 0x28 in the cases below.
  const std::string fortyZeros(80, '0');
  const ClipboardContentRow empty(0, L"", 0, 0, 0, 0, {}, L"", 0);
  const std::vector<Case> cases = {
      {"twelve bytes", "000000000000000000000000", 0, {}},
      {"origin of four bytes skipped", "2a000000" "04000000" "01020304" "00000000", 42, {}},
      {"a row of forty zero bytes", "000000000000000001000000" "28000000" + fortyZeros, 0, {empty}},
      {"an empty entry and a row", "000000000000000002000000" "00000000" "28000000" + fortyZeros, 0, {empty}},
      {"odd name length, lone surrogate, trailing bytes", kUnusual, 42,
       {ClipboardContentRow(7, L"AB", 0, 0, 0, 3, oxhelper::MakeByteArrayTuple("xyz"),
                            std::wstring{wchar_t(0xD800), L'A'}, 5)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ClipboardContent read(Bytes(c.hex));
    EXPECT_EQ(read.GetSnapshotId(), c.snapshotId);
    EXPECT_EQ(read.GetOrigin(), ParticipantIdentifier());
    // An entry of length 0 is counted on the wire but yields no row, so a content announcing two
    // entries may hold one.
    ASSERT_EQ(read.GetRowCount(), c.rows.size());
    for (std::size_t i = 0; i < c.rows.size(); ++i) EXPECT_EQ(*read.GetRows()[i], c.rows[i]);
    EXPECT_EQ(ClipboardContent(read.Serialize()), read);
  }
  // Pins the normal form itself. The row shrinks from 55 (0x37) to 51 (0x33) bytes: the odd fifth
  // name byte and the three trailing bytes are gone.
  EXPECT_EQ(Hex(ClipboardContent(Bytes(kUnusual)).Serialize()), kUnusualWritten);
}

// Lengths that do not fit the content around the rows give the content error; a length or size
// that fails inside an entry gives the row error. Several values sit on an overflow edge: a count
// of 0x40000000 times 4 is 0 in 32 bits, so a bounds check done in that width would let it pass.
TEST(ClipboardContentWire, MalformedInputsFailWithTheTextOfTheirLevel) {
  const std::string content = ClipboardContent::kContentParseError;
  const std::string row = ClipboardContent::kRowParseError;
  // The cases move one field off the 40-byte minimum. Entry length 0x29 asks for 41 bytes where 40
  // follow, and 0x27 with 78 digits gives a row one byte too short.
  const std::string fortyZeros(80, '0');
  struct Case {
    const char* name;
    std::string hex;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"eleven bytes", "0000000000000000000000", content},
      {"origin length 0xFFFFFFFF", "00000000ffffffff00000000", content},
      {"row count 0x40000000", "000000000000000000000040", content},
      {"more rows announced than entries", "000000000000000002000000" "28000000" + fortyZeros, content},
      {"row length past the end", "000000000000000001000000" "29000000" + fortyZeros, content},
      {"row length 0xFFFFFFFF", "000000000000000001000000" "ffffffff" + fortyZeros, content},
      {"a row of 39 bytes", "000000000000000001000000" "27000000" + std::string(78, '0'), row},
      {"name length past the row", "000000000000000001000000" "28000000" "00000000" "01000000" + std::string(64, '0'),
       row},
      {"data length 0xFFFFFFF0",
       "000000000000000001000000" "28000000" + std::string(56, '0') + "f0ffffff" + std::string(16, '0'), row},
      {"auxiliary length past the row",
       "000000000000000001000000" "28000000" + std::string(64, '0') + "01000000" + std::string(8, '0'), row},
      {"a bad second row aborts the content",
       "000000000000000002000000" "28000000" + fortyZeros + "27000000" + std::string(78, '0'), row},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const ClipboardContent read(Bytes(c.hex));
      // Without this, an input that parses by mistake would leave the loop body without any
      // failure.
      ADD_FAILURE() << "parsed " << read.GetRowCount() << " rows";
    } catch (const oxhelper::CException& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

// Removal takes out all rows of exactly that name: both "OXClipboard" rows go, while the
// lower-case name and the longer "OXClipboard2" stay, in their old order.
TEST(ClipboardContent, RowsAreAddedRemovedByExactNameAndSharedByCopies) {
  ClipboardContent content(7);
  EXPECT_FALSE(content.AddRow(nullptr));
  EXPECT_EQ(content.GetRowCount(), 0u);
  for (const wchar_t* name : {L"OXClipboard", L"Text", L"oxclipboard", L"OXClipboard2", L"OXClipboard"}) {
    EXPECT_TRUE(content.AddRow(Row(0, name, 1, "")));
  }
  // Copied before the removal, so it must still have all five rows afterwards.
  const ClipboardContent copy = content;
  content.RemoveRows(L"OXClipboard");
  std::vector<std::wstring> names;
  for (const auto& row : content.GetRows()) names.push_back(row->GetFormatName());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Text", L"oxclipboard", L"OXClipboard2"}));

  // The copy keeps its own list, of the same row objects.
  ASSERT_EQ(copy.GetRowCount(), 5u);
  // Compares pointers, not values: the "Text" row is at index 1 in the copy and at 0 in the
  // shortened list, yet is the same object. A change to a row would therefore be seen through both
  // contents.
  EXPECT_EQ(copy.GetRows()[1], content.GetRows()[0]);

  // Replaces whatever reserved rows came along by one new one: 5 rows, less 2, plus 1 makes 4,
  // with the new row last.
  ClipboardContent sent = copy;
  sent.RemoveRows(ClipboardContentRow::kReservedFormatName);
  sent.AddRow(ClipboardContentRow::CreateReservedRow(ParticipantIdentifier(1, 2), 7));
  ASSERT_EQ(sent.GetRowCount(), 4u);
  EXPECT_EQ(sent.GetRows().back()->GetFormatName(), L"OXClipboard");
  EXPECT_EQ(std::count_if(sent.GetRows().begin(), sent.GetRows().end(),
                          [](const auto& row) { return row->GetFormatName() == L"OXClipboard"; }),
            1);
}

}  // namespace
}  // namespace oxtest::datatransceiver::clipboard
