#pragma once
// oxpartner's file transfer in remote support (--upload FILE, --download
// NAME): once the device has started its file-transfer module, the partner's
// file-transfer client (the full partner of the tests) uploads FILE into the
// device's shared folder and then downloads NAME from there into the current
// directory, printing "uploaded NAME BYTES CRC" and "downloaded NAME BYTES
// CRC" (the CRC-32 of the file as eight hex digits). Each transfer is framed
// by lines of its own ("upload started"; "download started", "download
// ended" before the file's CRC-32 is taken), which time them.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::peers {
class RsMeetingTransport;
}

namespace oxpartner {

struct FileTransferOptions {
  // The file to upload, made absolute against the working folder; as the
  // user typed it for the messages.
  std::optional<std::filesystem::path> upload;
  std::string uploadAsTyped;
  std::optional<std::string> download;

  bool Any() const { return upload || download; }
};

// Takes --upload and --download (the option's name and value): false when the
// name is neither; `error` is set when the value is unusable.
bool ParseFileTransferOption(const std::string& name, const std::string& value, FileTransferOptions& options,
                             std::string& error);
// The options' help lines.
extern const char kFileTransferHelp[];

// Empty when the file to upload (if any) can be read; else its name as typed
// and the system's reason ("up.bin: No such file or directory").
std::string UploadUnreadable(const FileTransferOptions& options);

// The CRC-32 of the file's bytes as eight hex digits; none when it cannot be read.
std::optional<std::string> FileCrc32(const std::filesystem::path& file);

// After the set-up: the upload, then the download, each bounded by `bound`;
// `startedModules` is the device's RS 50 list (the file-transfer module, 2,
// must be in it). Lines go to `line`. `stop` is asked while a transfer is
// awaited: a text it gives (the session ended) ends the wait at once. The
// failure, or empty.
std::string TransferFiles(oxtest::peers::RsMeetingTransport& transport, const FileTransferOptions& options,
                          const std::vector<std::int32_t>& startedModules, std::chrono::milliseconds bound,
                          const std::function<void(const std::string&)>& line,
                          const std::function<std::string()>& stop);

}  // namespace oxpartner
