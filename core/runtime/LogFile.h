#pragma once
// What the logger needs of its log file: open, write a line, position, close.

#include <cstdint>
#include <string>

namespace oxhelper {

class LogFile {
 public:
  virtual ~LogFile() = default;
  // Opens the path for appending when no file is open; an open file stays
  // open whatever the path. True when a file is open afterwards.
  virtual bool Open(const std::wstring& path) = 0;
  // Appends the line (encoded as UTF-8) as one block and flushes. False when
  // no file is open or the block was not written whole.
  virtual bool Write(const std::wstring& line) = 0;
  // The current position, -1 when it cannot be read.
  virtual int64_t Tell() = 0;
  // Closes the file when one is open.
  virtual void Close() = 0;
};

}  // namespace oxhelper
