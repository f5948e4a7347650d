#pragma once
// Whole files and made-up file contents for the tests that move files.
//
// Test code is compiled without optimisation: a file read through stream
// iterators, or bytes drawn from the generator one at a time, cost a test
// of some MiB seconds of processor time (a 40 MiB download's test spent more
// on reading its file back than the device spent sending it). These move
// the bytes in blocks.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace oxtest {

// The file's bytes; empty when it cannot be read, as a stream that fails
// reads nothing.
inline std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  if (in) out << in.rdbuf();
  return out.str();
}

// `size` bytes of no pattern a transfer could get right by chance, the same
// for the same seed: each draw of the generator gives four of them.
inline std::string RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  char* out = bytes.data();
  for (std::size_t i = 0; i < size; i += 4) {
    const std::uint32_t word = static_cast<std::uint32_t>(random());
    std::memcpy(out + i, &word, std::min<std::size_t>(4, size - i));
  }
  return bytes;
}

}  // namespace oxtest
