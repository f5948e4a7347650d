#pragma once
// A file opened for reading that computes the CRC-32 of its first bytes, for
// the check before a transfer resumes: the partner's and the device's CRC of
// the part already transferred must agree.
#include <cstdint>
#include <memory>
#include <string>

#include "datatransceiver/files/DataSize.h"

namespace oxhelper {
class CEvent;
}

namespace oxdatatransceiver {

// The CRC of the bytes read, and whether they were all the bytes asked for
// (a cancel, a short file or a read error leave it false: such a value must
// not be taken as the file's).
struct Crc32Result {
  std::uint32_t value = 0;
  bool complete = false;

  friend bool operator==(const Crc32Result& a, const Crc32Result& b) {
    return a.value == b.value && a.complete == b.complete;
  }
};

class ChecksumFileStream {
 public:
  static constexpr std::size_t kBlockSize = 65536;

  ChecksumFileStream() = default;
  ~ChecksumFileStream();
  ChecksumFileStream(const ChecksumFileStream&) = delete;
  ChecksumFileStream& operator=(const ChecksumFileStream&) = delete;

  // Closes first, then opens the path for reading (never blocking, also on a
  // FIFO) and remembers it.
  bool Open(const std::string& path);
  // Closes first, then takes an open descriptor as the file of the path; it
  // is closed with the stream. False (and the descriptor closed) for -1.
  bool Adopt(int fd, const std::string& path);
  // Clears the path and the position.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& GetPath() const { return path_; }
  DataSize GetPosition() const { return position_; }

  // The CRC-32 of the first `count` bytes (0: the whole file), read in blocks
  // of 64 KiB (a long count in parts of whole blocks, summed on up to four
  // threads and joined); stops when the cancel event (may be empty) has the
  // state 1.
  // A short read logs "CRC32(): trying to read %1% bytes, but only %2% read"
  // (300). The position afterwards is the one before.
  Crc32Result Crc32(DataSize count, const std::shared_ptr<oxhelper::CEvent>& cancel);

 private:
  int fd_ = -1;
  std::string path_;
  DataSize position_ = 0;
};

}  // namespace oxdatatransceiver
