#pragma once
// A target's checks with their findings in words, and the texts it draws.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fuzzer/FuzzedDataProvider.h>

namespace oxfuzz {

// A failed check is a finding: the target's name and what failed go to the
// error output before the abort.
inline void Require(bool condition, const char* target, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "%s: %s\n", target, what);
  std::abort();
}

// At most `most` bytes of the input, each byte one character.
inline std::wstring ByteText(FuzzedDataProvider& in, std::size_t most) {
  const std::string bytes = in.ConsumeRandomLengthString(most);
  std::wstring text;
  for (const char c : bytes) text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return text;
}

// An HTTP field's value of at most 24 characters the input picks from those
// a value may hold, without the blanks around it (they are not part of it).
inline std::string FieldValue(FuzzedDataProvider& in) {
  static constexpr std::string_view kValueBytes =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 !#$%&'*+-.^_`|~()/:;<=>?@[]{}\"";
  std::string value(in.ConsumeIntegralInRange<std::size_t>(0, 24), 'v');
  for (char& c : value) c = kValueBytes[in.ConsumeIntegralInRange<std::size_t>(0, kValueBytes.size() - 1)];
  while (!value.empty() && value.back() == ' ') value.pop_back();
  while (!value.empty() && value.front() == ' ') value.erase(0, 1);
  return value;
}

}  // namespace oxfuzz
