// Any bytes into the clipboard content's constructor from bytes, as a
// partner's clipboard command carries them. A finding: an exception other
// than the two parse failures, a read past the input (the sanitizer), or a
// parsed content whose written form does not read back to the same fields.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "core/runtime/CException.h"
#include "datatransceiver/clipboard/ClipboardContent.h"
#include "fuzz/FuzzSupport.h"

namespace oxfuzz::clipboard_content_fuzz {

bool IsParseFailure(const oxhelper::CException& e) {
  return std::strcmp(e.what(), oxdatatransceiver::ClipboardContent::kContentParseError) == 0 ||
         std::strcmp(e.what(), oxdatatransceiver::ClipboardContent::kRowParseError) == 0;
}

void Run(const std::uint8_t* data, std::size_t size) {
  std::optional<oxdatatransceiver::ClipboardContent> content;
  try {
    content.emplace(data, size);
  } catch (const oxhelper::CException& e) {
    Check(IsParseFailure(e));
    return;
  }
  const std::string written = content->Serialize();
  // Read back from its own buffer, so that a read past the written form is seen too.
  const oxdatatransceiver::ClipboardContent reread(written);
  Check(reread == *content);
  Check(reread.Serialize() == written);
}

}  // namespace oxfuzz::clipboard_content_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(50, [&] { oxfuzz::clipboard_content_fuzz::Run(data, size); });
}
