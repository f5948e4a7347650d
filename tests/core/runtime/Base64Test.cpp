/*
 * Checks the Base64 functions, the byte array wrapper and the UUID text conversions against
 * literal results. Byte arrays travel as a pair of size and shared buffer, so the wrapper tests
 * tell sharing from copying by changing a byte or comparing buffer pointers. Bad input to the
 * decoder or the UUID parser shows in the result, a shorter string or the nil UUID, not in an
 * exception. The tests share no state and can run in any order.
 */
#include "core/runtime/Base64.h"
#include "core/runtime/CByteArrayWrapper.h"
#include "core/runtime/Uuid.h"

#include <gtest/gtest.h>

#include <boost/uuid/nil_generator.hpp>

#include <set>

namespace oxtest::base64_test {

using namespace oxhelper;

TEST(Base64Test, Rfc4648Vectors) {
  // Lengths 0 to 6 cover each padding case twice: one byte over a multiple of three gives "==",
  // two bytes give "=", none gives no padding.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(Base64Encode(plain.data(), plain.size()), encoded);
    EXPECT_EQ(Base64EncodeW(plain.data(), plain.size()), std::wstring(encoded.begin(), encoded.end()));
    EXPECT_EQ(Base64DecodeToString(encoded), plain);
    EXPECT_EQ(Base64DecodeToString(std::wstring(encoded.begin(), encoded.end())), plain);
  }
  // The 24 bits split into the values 62, 63, 62, 63, so both symbols outside letters and digits
  // appear.
  const uint8_t high[] = {0xFB, 0xFF, 0xBF};
  EXPECT_EQ(Base64Encode(high, 3), "+/+/");
}

TEST(Base64Test, DecodingStopsSilently) {
  EXPECT_EQ(Base64DecodeToString("Zm9v\nYmFy"), "foobar");           // white space is skipped
  EXPECT_EQ(Base64DecodeToString(" Z m\t9\rv\v\f"), "foo");
  EXPECT_EQ(Base64DecodeToString(L"Zm9v\x3000YmFy"), "foobar");      // wide white space
  // Z is 25 and g is 32, together twelve bits: the first eight are 0x66, "f", and the last four
  // are dropped.
  EXPECT_EQ(Base64DecodeToString("Zg#v"), "f");                       // third character ends it
  EXPECT_EQ(Base64DecodeToString("Z"), "");                           // a single value gives nothing
  EXPECT_EQ(Base64DecodeToString("Zm9vYmFy=Zm9v"), "foobar");         // "=" ends it
  EXPECT_EQ(Base64DecodeToString("Zm9v-Zm9v"), "foo");
  // The explicit length keeps the text going past the NUL, which then ends the decoding like any
  // foreign character.
  EXPECT_EQ(Base64DecodeToString(std::string("Zm\0v", 4)), "f");
  EXPECT_EQ(Base64DecodeToString(L"Zm9v\x10FFFFZm"), "foo");
  const ByteArrayTuple decoded = Base64Decode("Zm9vYg==");
  // The size counts decoded bytes, not the six that eight characters could hold without padding.
  ASSERT_EQ(decoded.first, 4u);
  EXPECT_EQ(ByteArrayView(decoded), "foob");
  EXPECT_EQ(Base64Decode("").first, 0u);
  EXPECT_EQ(Base64Encode(decoded), "Zm9vYg==");
}

TEST(Base64Test, ByteArrayWrapperSharingAndCopying) {
  ByteArrayTuple pair = MakeByteArrayTuple("abcd", 4);
  // The last argument decides ownership: 1 keeps the caller's buffer, 0 copies it. The write
  // through the pair below shows which is which.
  CByteArrayWrapper shared(pair, 1);
  CByteArrayWrapper copied(pair, 0);
  CByteArrayWrapper copiedToo(pair.second, 4, 2);
  pair.second[0] = 'z';
  EXPECT_EQ(shared.GetBuffer()[0], 'z');
  EXPECT_EQ(copied.GetBuffer()[0], 'a');
  EXPECT_EQ(copiedToo.GetBuffer()[0], 'a');
  EXPECT_TRUE(shared == pair);
  EXPECT_TRUE(copied != pair);

  // Copies always copy; the conversion to a pair shares.
  CByteArrayWrapper copy(shared);
  EXPECT_NE(copy.GetBuffer().get(), shared.GetBuffer().get());
  const ByteArrayTuple view = shared;
  EXPECT_EQ(view.second.get(), shared.GetBuffer().get());
  const ByteArrayTuple detached = shared.ToByteArrayTuple();
  EXPECT_NE(detached.second.get(), shared.GetBuffer().get());
  // Equality compares bytes, not pointers: the two buffers were just shown to differ.
  EXPECT_TRUE(shared == detached);

  CByteArrayWrapper self(copy);
  // Self-assignment must not drop the bytes before they are copied.
  self = self;
  EXPECT_EQ(self.GetSize(), 4);

  CByteArrayWrapper moved(std::move(copy));
  EXPECT_EQ(moved.GetSize(), 4);
  EXPECT_EQ(copy.GetSize(), 0);  // NOLINT(bugprone-use-after-move)
  EXPECT_FALSE(copy.GetBuffer());
}

TEST(Base64Test, ByteArrayWrapperAppendAndBase64) {
  CByteArrayWrapper wrapper("ab", 2);
  const CByteArrayWrapper joined = wrapper + MakeByteArrayTuple("cd", 2);
  EXPECT_TRUE(joined == MakeByteArrayTuple("abcd", 4));
  EXPECT_EQ(wrapper.GetSize(), 2);
  wrapper += MakeByteArrayTuple("xyz", 3);
  EXPECT_TRUE(wrapper == MakeByteArrayTuple("abxyz", 5));
  // An empty pair has no buffer to read from, so appending it must leave the five bytes alone.
  wrapper += ByteArrayTuple();
  EXPECT_EQ(wrapper.GetSize(), 5);

  EXPECT_EQ(CByteArrayWrapper("foobar", 6).ToBase64(), "Zm9vYmFy");
  EXPECT_EQ(CByteArrayWrapper("foobar", 6).ToBase64W(), L"Zm9vYmFy");
  // A string argument is read as Base64 and decoded, while a pointer with a size is taken as raw
  // bytes.
  EXPECT_TRUE(CByteArrayWrapper(std::string("Zm9vYg==")) == MakeByteArrayTuple("foob", 4));

  CByteArrayWrapper empty(size_t{0});
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_FALSE(empty.GetBuffer());
  EXPECT_TRUE(empty == ByteArrayTuple());
  EXPECT_EQ(CByteArrayWrapper(size_t{16}).GetSize(), 16);
}

TEST(Base64Test, UuidTextForms) {
  const auto nil = boost::uuids::nil_uuid();
  EXPECT_EQ(UuidToString(nil, kUuidFormatBraces), L"{00000000-0000-0000-0000-000000000000}");
  const auto uuid = StringToUuid(L"0123ABCD-4567-89ab-cdef-0123456789AB");
  EXPECT_EQ(UuidToString(uuid, 0), L"{0123abcd-4567-89ab-cdef-0123456789ab}");
  EXPECT_EQ(UuidToString(uuid, 1), L"0123abcd456789abcdef0123456789ab");
  EXPECT_EQ(UuidToString(uuid, 2), L"0123abcd-4567-89ab-cdef-0123456789ab");
  // A format outside the known ones falls back to dashes without braces, as for 2.
  EXPECT_EQ(UuidToString(uuid, 7), L"0123abcd-4567-89ab-cdef-0123456789ab");
  EXPECT_EQ(StringToUuid(L"0123abcd-4567-89ab-cdef-0123456789ab"), uuid);
  EXPECT_EQ(StringToUuid("{0123abcd456789abcdef0123456789ab}"), uuid);

  // In turn: empty, 31 digits, an unclosed brace, a digit that is not hexadecimal, and plain text.
  // A caller cannot tell these from the text of the nil UUID.
  for (const wchar_t* bad : {L"", L"0123abcd456789abcdef0123456789a", L"{0123abcd-4567-89ab-cdef-0123456789ab",
                             L"0123abcd-4567-89ab-cdef-0123456789ag", L"xyz"}) {
    EXPECT_EQ(StringToUuid(bad), nil) << bad;
  }
}

TEST(Base64Test, GeneratedUuidsAreRandomVersion4) {
  std::set<std::wstring> seen;
  for (int i = 0; i < 32; ++i) {
    const auto uuid = GenerateUuid();
    EXPECT_EQ(uuid.version(), boost::uuids::uuid::version_random_number_based);
    EXPECT_EQ(uuid.variant(), boost::uuids::uuid::variant_rfc_4122);
    seen.insert(UuidToString(uuid, 0));
  }
  EXPECT_EQ(seen.size(), 32u);
  const std::wstring text = GenerateUuidString(0);
  // 32 digits, four dashes and two braces.
  EXPECT_EQ(text.size(), 38u);
  EXPECT_EQ(StringToUuid(text).version(), boost::uuids::uuid::version_random_number_based);
}

}  // namespace oxtest::base64_test
