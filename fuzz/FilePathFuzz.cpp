// Feeds partner-given names and texts through the file model: Files added to
// groups with and without a base (their paths made relative), the joined
// paths, the path text helpers, file-time texts, permission entries and the
// extended-attribute text of a received entry into the record a sink
// applies. The input is a list of records: one byte picks what the next
// length-prefixed text (one byte of length, or two when the byte is 255) is
// fed to. Traps on an escaping exception, a mode above 0777 or an attribute
// outside "user." in the record, and on a File whose relative path does not
// rejoin to the path it was added with.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/runtime/StringConversion.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileControllerDarwin.h"
#include "datatransceiver/files/FileGroup.h"
#include "datatransceiver/files/FileGroups.h"
#include "datatransceiver/files/FileHelpers.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/LengthPrefixedText.h"

namespace oxfuzz::file_path_fuzz {

namespace {

using namespace oxdatatransceiver;

constexpr int kMaxRecords = 64;

class Stepper {
 public:
  bool Step(const std::uint8_t*& next, const std::uint8_t* end) {
    const std::uint8_t what = *next++;
    std::string text;
    if (!ReadLengthPrefixedText(next, end, text)) return false;
    switch (what % 7) {
      case 0:
        base_ = text;
        group_ = std::make_shared<FileGroup>(base_);
        groups_.AddFileGroup(group_);
        break;
      case 1: {
        const auto file = MakeFile(text);
        group_->AddFile(file);
        // A path made relative rejoins to the one it was added with.
        const std::string joined = group_->GetFilePath(file);
        if (file->GetPath() != text) Check(MakeRelativePath(base_, text) == file->GetPath() || joined == text);
        (void)groups_.GetFilePath(groups_.GetFileCount() - 1);
        break;
      }
      case 2:
        (void)GetFileNamePart(text);
        (void)GetDirectoryPart(text);
        (void)ContainsSlash(text);
        (void)IsNetworkPath(text);
        (void)ToForwardSlashes(text);
        (void)AppendPath(base_, text);
        (void)MakeRelativePath(base_, text);
        break;
      case 3: {
        const FileTime time = FileTime::FromText(oxhelper::StringToWString(text));
        // What was read writes a text that reads back the same.
        const FileTime again = FileTime::FromText(time.GetText());
        Check(again.GetSeconds() == time.GetSeconds() && again.GetNanoseconds() == time.GetNanoseconds());
        break;
      }
      case 4: {
        const std::size_t split = text.empty() ? 0 : static_cast<std::uint8_t>(text[0]) % text.size();
        FilePermissionEntry entry{oxhelper::StringToWString(text.substr(split)), text.empty() ? 0 : text[0] % 3};
        permissions_.AddEntry(oxhelper::StringToWString(text.substr(0, split)), entry);
        break;
      }
      case 5:
      case 6: {
        auto file = MakeFile("entry");
        FileAttributes attributes;
        attributes.Set(FileAttributeNames::kDarwinExtendedAttributes, oxhelper::StringToWString(text));
        if (what & 0x80) attributes.Set(what & 0x40 ? FileAttributeNames::kDirectory : FileAttributeNames::kPosixSymLink, L"");
        file->SetAttributes(attributes);
        FilePermissions permissions = permissions_;
        permissions.SetMode(permissions_.GetMode() | (static_cast<std::uint32_t>(what) << 4));
        file->SetPermissions(permissions);
        const FileAttributeDictionary dictionary = FileControllerDarwin::BuildFileAttributeDictionary(file);
        Check(!dictionary.mode || *dictionary.mode <= 0777u);
        for (const auto& [name, value] : dictionary.extendedAttributes)
          Check(name.size() > 5 && name.compare(0, 5, "user.") == 0 && name.find('\0') == std::string::npos);
        break;
      }
    }
    return true;
  }

 private:
  std::string base_;
  std::shared_ptr<FileGroup> group_ = std::make_shared<FileGroup>();
  FileGroups groups_{group_};
  FilePermissions permissions_;
};

}  // namespace

}  // namespace oxfuzz::file_path_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(200, [&] {
    oxfuzz::file_path_fuzz::Stepper stepper;
    oxfuzz::RunSteps(stepper, data, size, oxfuzz::file_path_fuzz::kMaxRecords);
  });
}
