#pragma once
// Lists of the core (vectors) and the platform's arrays of objects, both
// ways. Towards the core, elements of another kind are skipped (a number in a
// list of strings is no string); towards the platform, strings go through
// StringWithWString (cut at a NUL, "" for what is no text).
#include "platform/UserDefaults.h"

#include <cstdint>
#include <string>
#include <vector>

namespace oxhelper {

oxplatform::Object::Array ArrayWithStringVector(const std::vector<std::wstring>& vector);
// The strings of the array through WStringFrom.
std::vector<std::wstring> StringVector(const oxplatform::Object::Array& array);
// The same for any object: nil (and anything but an array) gives an empty vector.
std::vector<std::wstring> StringVectorFrom(const oxplatform::Object& array);

oxplatform::Object::Array ArrayWithIntegerVector(const std::vector<std::int32_t>& vector);
// The numbers of the array as intValue.
std::vector<std::int32_t> IntegerVector(const oxplatform::Object::Array& array);

oxplatform::Object::Array ArrayWithUnsignedIntegerVector(const std::vector<std::uint32_t>& vector);
// The numbers of the array as unsignedIntValue.
std::vector<std::uint32_t> UnsignedIntegerVectorWithArray(const oxplatform::Object::Array& array);

oxplatform::Object::Array ArrayWithBoolVector(const std::vector<bool>& vector);
// The numbers of the array as boolValue (any non-zero number is true).
std::vector<bool> BoolVector(const oxplatform::Object::Array& array);

// The paths of file URLs in their precomposed form (WStringFromDecomposed),
// one per URL; a URL that is no file URL has an empty path.
std::vector<std::wstring> StringVectorFromFileURLs(const std::vector<oxplatform::URL>& urls);

}  // namespace oxhelper
