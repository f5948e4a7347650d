#pragma once
// A file of random bytes for the file benchmarks: 64 MiB, or 1 GiB when
// OX_BENCH_LARGE=1 (on demand: it takes a while to write), in a folder of
// its own under the temporary directory, removed at the end.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace oxbench {

inline std::uint64_t LargeBenchFileSize() {
  const char* large = std::getenv("OX_BENCH_LARGE");
  return large && std::string(large) == "1" ? (std::uint64_t{1} << 30) : (std::uint64_t{64} << 20);
}

class LargeBenchFile {
 public:
  explicit LargeBenchFile(const std::string& name, std::uint64_t size = LargeBenchFileSize())
      : directory_(std::filesystem::temp_directory_path() / ("ox-bench-" + name + "-" + std::to_string(::getpid()))),
        path_(directory_ / "data"),
        size_(size) {
    std::filesystem::create_directories(directory_);
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(size);
    std::vector<std::uint64_t> block(1 << 16);
    for (std::uint64_t written = 0; written < size;) {
      for (std::uint64_t& word : block) word = random();
      const std::uint64_t chunk = std::min<std::uint64_t>(size - written, block.size() * sizeof block[0]);
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(chunk));
      written += chunk;
    }
  }
  ~LargeBenchFile() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  LargeBenchFile(const LargeBenchFile&) = delete;
  LargeBenchFile& operator=(const LargeBenchFile&) = delete;

  const std::filesystem::path& Directory() const { return directory_; }
  const std::filesystem::path& Path() const { return path_; }
  std::uint64_t Size() const { return size_; }

 private:
  std::filesystem::path directory_;
  std::filesystem::path path_;
  std::uint64_t size_;
};

}  // namespace oxbench
