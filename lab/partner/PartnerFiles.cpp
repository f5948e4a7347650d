/*
 * Parses the two file-transfer options, checks the file to upload before a session exists, and
 * later moves the files over a remote-support session that is already set up.
 * ParseFileTransferOption fills the FileTransferOptions that UploadUnreadable and TransferFiles
 * read. TransferFiles uses one client for both directions and returns at the first failure, so a
 * failed upload leaves the download untried. Failures are reported as text, with an empty string
 * for success; FileCrc32 alone gives none instead.
 */
#include "lab/partner/PartnerFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <utility>

#include "tests/peers/partner/FtPartnerClient.h"
#include "tests/peers/partner/RsMeetingTransport.h"

namespace oxpartner {

namespace {

// The file-transfer module's type in the device's module lists.
constexpr std::int32_t kPartnerFilesModule = 2;

}  // namespace

const char kFileTransferHelp[] =
    "  --upload FILE  in remote support, before RS 12 (and after the options above): once the\n"
    "                 device started its file-transfer module, send FILE into the device's shared\n"
    "                 folder (its Documents) and print \"uploaded NAME BYTES CRC\" (CRC: the file's\n"
    "                 CRC-32, eight hex digits)\n"
    "  --download NAME  in remote support, after --upload: fetch the file NAME of the device's shared\n"
    "                 folder into the current directory (where no NAME may exist yet) and print\n"
    "                 \"downloaded NAME BYTES CRC\"\n";

// True means only that the name was recognised, even when its value was bad. `error` is not
// cleared here, so it must be empty on entry for the caller to tell the two apart.
bool ParseFileTransferOption(const std::string& name, const std::string& value, FileTransferOptions& options,
                             std::string& error) {
  if (name == "--upload") {
    if (value.empty()) {
      error = "--upload: no file named";
      return true;
    }
    // As every command-line program does: a relative path is the working
    // folder's, fixed now (the transfer names the file by its folder and name).
    std::error_code failure;
    const std::filesystem::path absolute = std::filesystem::absolute(value, failure);
    if (failure) {
      error = value + ": " + failure.message();
      return true;
    }
    options.upload = absolute;
    options.uploadAsTyped = value;
    return true;
  }
  if (name == "--download") {
    std::error_code failure;
    // TransferFiles joins this name to the current directory, so it must be a bare name:
    // "sub/a.txt" or ".." would lead elsewhere.
    if (value.empty() || value == "." || value == ".." || value.find('/') != std::string::npos ||
        value.find('\\') != std::string::npos) {
      error = "--download: '" + value + "' is no file name";
    } else if (std::filesystem::exists(std::filesystem::path(value), failure) || failure) {
      error = "--download: '" + value + "' exists in the current directory";
    } else {
      options.download = value;
    }
    return true;
  }
  return false;
}

std::string UploadUnreadable(const FileTransferOptions& options) {
  if (!options.upload) return {};
  const int descriptor = ::open(options.upload->c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return options.uploadAsTyped + ": " + std::strerror(errno);
  struct stat status {};
  const int statted = ::fstat(descriptor, &status);
  // Saved before the close, which may overwrite errno.
  const int statError = errno;
  ::close(descriptor);
  if (statted != 0) return options.uploadAsTyped + ": " + std::strerror(statError);
  // Opening a directory for reading only succeeds, so it has to be refused by its type.
  if (S_ISDIR(status.st_mode)) return options.uploadAsTyped + ": " + std::strerror(EISDIR);
  if (!S_ISREG(status.st_mode)) return options.uploadAsTyped + ": not a regular file";
  return {};
}

std::optional<std::string> FileCrc32(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // The starting value of zlib's checksum; an empty file keeps it and gives "00000000".
  uLong crc = crc32(0L, Z_NULL, 0);
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually falls short and sets the fail bit, yet its bytes count: 70000 bytes
    // come as 65536, then 4464.
    const std::streamsize got = in.gcount();
    if (got > 0) crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(got));
  }
  // Reaching the end also leaves the stream failed; only the bad bit tells a real read error.
  if (in.bad()) return std::nullopt;
  // Eight digits and the terminator; the mask below keeps a 64-bit uLong from needing more.
  char text[9];
  std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(crc & 0xFFFFFFFFul));
  return std::string(text);
}

std::string TransferFiles(oxtest::peers::RsMeetingTransport& transport, const FileTransferOptions& options,
                          const std::vector<std::int32_t>& startedModules, std::chrono::milliseconds bound,
                          const std::function<void(const std::string&)>& line,
                          const std::function<std::string()>& stop) {
  if (std::find(startedModules.begin(), startedModules.end(), kPartnerFilesModule) == startedModules.end()) {
    return "the device started no file-transfer module";
  }
  // Gives the "NAME BYTES CRC" text, read from the disk: a file a.txt holding "abc" gives "a.txt 3
  // 352441c2".
  const auto described = [](const std::filesystem::path& file) -> std::optional<std::string> {
    std::error_code failure;
    const std::uintmax_t size = std::filesystem::file_size(file, failure);
    const std::optional<std::string> crc = FileCrc32(file);
    if (failure || !crc) return std::nullopt;
    return file.filename().string() + " " + std::to_string(size) + " " + *crc;
  };
  // The client's instance ends its session with the device when it goes.
  oxtest::peers::FtPartnerClient client(transport, std::filesystem::current_path());
  client.SetStop(stop);
  // The start and each transfer get the whole `bound`, not what an earlier step left of it.
  if (!client.Start(bound)) return "file transfer did not start: " + client.Failure();
  if (options.upload) {
    // What is sent is described before it goes: the device holds these bytes.
    const std::optional<std::string> sent = described(*options.upload);
    if (!sent) return options.uploadAsTyped + " could not be read";
    line("upload started");
    if (!client.Upload(*options.upload, "", bound)) return client.Failure();
    line("uploaded " + *sent);
  }
  if (options.download) {
    line("download started");
    if (!client.Download("", *options.download, bound)) return client.Failure();
    line("download ended");
    // The client was given the current directory as its folder, so the file is looked for there.
    const std::optional<std::string> received = described(std::filesystem::current_path() / *options.download);
    if (!received) return *options.download + " was not written";
    line("downloaded " + *received);
  }
  return {};
}

}  // namespace oxpartner
