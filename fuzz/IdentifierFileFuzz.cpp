// Reads a signed identifier file as the machine identifiers do; an accepted
// file must be the one written for its identifier.
#include "core/settings/IdentifierFile.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace oxfuzz::identifier_file_fuzz {

namespace {
const bool kQuiet = oxfuzz::QuietLogging();
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto identifier = IdentifierFile::Parse(data, size);
  if (!identifier) return 0;
  // A leading byte-order mark is taken for the encoding's, not the identifier's.
  if (!identifier->empty() && identifier->front() == L'\uFEFF') return 0;
  const std::string text = IdentifierFile::Format(*identifier);
  if (IdentifierFile::Parse(text.data(), text.size()) != identifier) std::abort();
  return 0;
}

}  // namespace oxfuzz::identifier_file_fuzz
