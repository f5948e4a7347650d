#pragma once
// Base64 with the standard alphabet and "=" padding, no line breaks.
// Decoding never fails: white space is skipped, "=" or any other character
// that is not in the alphabet ends the decoding, and what was decoded so far
// is the result.
#include "core/runtime/ByteArrayTuple.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace oxhelper {

std::string Base64Encode(const void* data, size_t size);
std::string Base64Encode(const ByteArrayTuple& bytes);
std::wstring Base64EncodeW(const void* data, size_t size);
std::wstring Base64EncodeW(const ByteArrayTuple& bytes);

std::string Base64DecodeToString(std::string_view text);
std::string Base64DecodeToString(std::wstring_view text);
ByteArrayTuple Base64Decode(std::string_view text);
ByteArrayTuple Base64Decode(std::wstring_view text);

}  // namespace oxhelper
