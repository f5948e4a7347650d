/*
 * Points the process-wide logger at a real file in its own log directory, and parks it on a sink
 * that drops every line whenever that file has to be let go.
 */
#include "tests/support/HomeLogFile.h"

#include "core/runtime/CLogging.h"
#include "core/runtime/FileLogFile.h"

#include <fstream>
#include <memory>

namespace oxtest {
namespace {

class NullLogFile final : public oxhelper::LogFile {
 public:
  bool Open(const std::wstring&) override { return true; }
  bool Write(const std::wstring&) override { return true; }
  int64_t Tell() override { return -1; }
  void Close() override {}
};

}  // namespace

HomeLogFile::HomeLogFile() {
  oxhelper::CLogging& logger = oxhelper::CLogging::Instance();
  logger.SetLogLevel(0);
  logger.SetLoggerState(oxhelper::CLogging::kStateWriting);
  directory_ = std::filesystem::path(logger.GetLogDirectory());
  // Made first because a file stream, as Replace uses, does not create missing parent directories.
  std::filesystem::create_directories(directory_);
  path_ = directory_ / oxhelper::GetLogFileName();
  oldPath_ = directory_ / oxhelper::GetOldLogFileName();
  logger.SetLogFile(std::make_unique<oxhelper::FileLogFile>(), path_.wstring());
}

HomeLogFile::~HomeLogFile() { oxhelper::CLogging::Instance().SetLogFile(std::make_unique<NullLogFile>(), L""); }

void HomeLogFile::Replace(const std::string& bytes) const {
  oxhelper::CLogging& logger = oxhelper::CLogging::Instance();
  logger.SetLogFile(std::make_unique<NullLogFile>(), L"");
  // The temporary stream is flushed and closed at the end of this statement, so the bytes are
  // written before the logger gets the path again.
  std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
  logger.SetLogFile(std::make_unique<oxhelper::FileLogFile>(), path_.wstring());
}

}  // namespace oxtest
