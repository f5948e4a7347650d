#pragma once
// A target's checks with their findings in words, and the texts it draws.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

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

}  // namespace oxfuzz
