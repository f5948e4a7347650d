#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferIncoming.h"

#include <utility>

#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferSerialization.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileDataSinkFileListDarwin.h"
#include "datatransceiver/files/FileGroups.h"
#include "datatransceiver/files/FileHelpers.h"

namespace oxdatatransceiver {

namespace {

// Backslashes become "/" in a text that has no "/".
std::string SlashesOf(const std::string& path) { return ContainsSlash(path) ? path : ToForwardSlashes(path); }

}  // namespace

ClassicalFileTransferIncoming::~ClassicalFileTransferIncoming() = default;

std::shared_ptr<FileDataSinkFileListDarwin> ClassicalFileTransferIncoming::GetSink() const {
  std::lock_guard lock(mutex_);
  return sink_;
}

void ClassicalFileTransferIncoming::CloseSink() const {
  if (const auto sink = GetSink()) sink->CloseFile();
}

std::shared_ptr<FileDataSinkFileListDarwin> ClassicalFileTransferIncoming::CreateSink(
    const std::shared_ptr<FileGroups>& groups, const std::filesystem::path& root) {
  // The entries are created when the transfer says so, one at a time, and
  // the transfer ends them itself; an incomplete one stays for a resume.
  std::shared_ptr<FileDataSinkFileListDarwin> sink =
      groups ? std::make_shared<FileDataSinkFileListDarwin>(groups, false, true, false, root) : nullptr;
  std::lock_guard lock(mutex_);
  // The replaced sink goes after the lock (declared before it).
  sink_.swap(sink);
  return sink_;
}

std::string ClassicalFileTransferIncoming::PlaceBelow(const std::string& root, const std::string& announced) {
  if (!root.empty() && announced.compare(0, root.size(), root) == 0) return announced;
  return AppendPath(root, announced);
}

std::shared_ptr<File> ClassicalFileTransferIncoming::CreateDirectoryFile(const oxhelper::BCommand& command,
                                                                         const std::string& root,
                                                                         bool directoryOnly) const {
  const std::shared_ptr<IClassicalFileTransferSerialization> serialization = GetSerialization();
  std::shared_ptr<File> file = serialization ? serialization->GetFile(command) : nullptr;
  // A record the reader refused is not replaced by the bare path.
  if (!file && command.HasParam(ClassicalFileTransferParam::FileRecord)) return nullptr;
  std::string announced = file ? file->GetPath() : std::string();
  if (announced.empty()) {
    announced = GetClassicalFileTransferPath(
        command, directoryOnly ? ClassicalFileTransferPath::Target : ClassicalFileTransferPath::Directory);
    if (!directoryOnly) announced = SlashesOf(announced);
  }
  if (!file) {
    file = std::make_shared<File>();
    FileAttributes attributes;
    attributes.Set(FileAttributeNames::kDirectory, L"");
    file->SetAttributes(attributes);
  }
  file->SetPath(PlaceBelow(root, announced));
  return file;
}

std::shared_ptr<File> ClassicalFileTransferIncoming::CreateFileFromCommand(const oxhelper::BCommand& command,
                                                                           const std::string& root) const {
  const std::string announced = GetClassicalFileTransferPath(command, ClassicalFileTransferPath::Item);
  const std::string name = GetFileNamePart(announced);
  const std::string directory = announced.size() > name.size() ? SlashesOf(GetDirectoryPart(announced)) : std::string();
  const std::shared_ptr<IClassicalFileTransferSerialization> serialization = GetSerialization();
  std::shared_ptr<File> file = serialization ? serialization->GetFile(command) : nullptr;
  // A record the reader refused is not replaced by the bare path.
  if (!file && command.HasParam(ClassicalFileTransferParam::FileRecord)) return nullptr;
  if (!file) file = std::make_shared<File>();
  file->SetPath(AppendPath(AppendPath(root, directory), name));
  return file;
}

}  // namespace oxdatatransceiver
