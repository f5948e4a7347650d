#pragma once
// Unicode code points in UTF-8 and UTF-16: the single-step encoders and the
// decoder of one UTF-8 sequence that the string conversions build on.

#include <cstdint>
#include <string>
#include <string_view>

namespace oxplatform {

constexpr std::uint32_t kMaxCodePoint = 0x10FFFF;

inline bool IsSurrogateCodePoint(std::uint32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }
// A Unicode scalar value: at most kMaxCodePoint and no surrogate.
inline bool IsScalarValue(std::uint32_t cp) { return cp <= kMaxCodePoint && !IsSurrogateCodePoint(cp); }

// Appends the UTF-8 form of `cp`, which the caller has checked to be a scalar
// value.
void AppendUtf8(std::string& out, std::uint32_t cp);

// Appends the UTF-16 form of `cp` (a surrogate pair above U+FFFF), which the
// caller has checked to be a scalar value.
void AppendUtf16(std::u16string& out, std::uint32_t cp);

// Reads one UTF-8 sequence at `p` (before `end`) and advances `p` past it.
// True with `cp` set for a well-formed sequence; false for a malformed one
// (a bad lead byte, a missing or bad trail byte, an overlong form, a
// surrogate, a value above kMaxCodePoint), with `p` advanced past the byte at
// which the sequence turned out to be malformed.
bool ReadUtf8(const unsigned char*& p, const unsigned char* end, std::uint32_t& cp);

// The bytes read as UTF-8: each sequence that is no UTF-8 (as ReadUtf8 finds
// it) becomes U+FFFD, everything else stays as it is.
std::string ValidUtf8(std::string_view bytes);

}  // namespace oxplatform
