#pragma once
// Writing a file so that a crash leaves either the old or the new content,
// never a broken file: the bytes go to a temporary file beside it, which is
// synced and renamed over the file; the directory is then synced so that the
// rename itself is durable.

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace oxplatform {

// Writes all `size` bytes to the descriptor, again after an interrupted call;
// false on any error.
bool WriteAll(int fd, const char* data, std::size_t size);

struct AtomicWriteOptions {
  // Refuse a symbolic link at the temporary path, and give a temporary that
  // was left behind by an earlier attempt the mode 0600 as well.
  bool privateTemporary = false;
};

// Writes `bytes` to `temporary` (created with mode 0600, truncated when it
// exists) and renames it over `file`. False when any step fails; the temporary
// is then removed and `file` is unchanged. The directory must exist.
bool WriteFileAtomically(const std::filesystem::path& file, const std::filesystem::path& temporary,
                         std::string_view bytes, const AtomicWriteOptions& options = {});

}  // namespace oxplatform
