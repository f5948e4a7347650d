// The partner's listings and new-folder notices as the lists of its files
// take them: any base path, entry names, sizes and attributes, delivered to
// the root list and to a folder list. Nothing may throw; every list stays
// sorted by name (letter case aside), and no row's name or address's last
// component is "", "." or "..".
//
// Input: fields separated by zero bytes. The first is the folder list's path
// (as a partner path, "\" read as "/"), the second the listing's base path;
// each further field is an entry: its first byte gives the kind (low two
// bits: file, folder, drive, special folder) and the size (the rest), the
// remaining bytes its name. A field starting with "+" is a new-folder notice
// of the path that follows, sent after the listing.
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/StringConversion.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileGroup.h"
#include "platform/NotificationCenter.h"
#include "ui/bridges/SharedPointerContainer.h"
#include "ui/filetransfer/FTClipboard.h"
#include "ui/filetransfer/FTNameOrder.h"
#include "ui/filetransfer/FTOperations.h"
#include "ui/filetransfer/FTRemoteFilesViewModel.h"
#include "ui/filetransfer/FTSession.h"

namespace oxfuzz::remote_listing_fuzz {

namespace {

namespace names = oxdatatransceiver::FileAttributeNames;

class Silent : public oxgui::FTOperations {
 public:
  void requestDirWithPath(const std::string&, bool) override {}
  void remoteCreateDirWithName(const std::string&) override {}
  void remoteDelete(const std::string&) override {}
  void remoteRenameFrom(const std::string&, const std::string&) override {}
  void setLocalPath(const std::string&) override {}
  void setRemotePath(const std::string&) override {}
  void downloadFiles(const std::vector<std::string>&) override {}
  void uploadFiles(const std::vector<std::string>&) override {}
  void cancelFiletransfer() override {}
  void closeSession() override {}
};

std::vector<std::string> Fields(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      fields.emplace_back();
    } else {
      fields.back().push_back(static_cast<char>(data[i]));
    }
  }
  return fields;
}

bool IsNoName(const std::string& name) { return name.empty() || name == "." || name == ".."; }

void CheckList(const oxgui::FTRemoteFilesViewModel& model) {
  const auto compare = oxgui::FTNameOrder::comparer();
  const auto& list = model.fileList();
  Check(model.getNumberOfFiles() == list.size());
  std::string previous;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& element = list[i];
    Check(element && element->url());
    Check(!IsNoName(element->fileName()));
    Check(!IsNoName(element->url()->lastPathComponent()));
    std::string key = compare->SortKeyIgnoringCase(oxhelper::StringToWString(element->fileName()));
    Check(i == 0 || !(key < previous));
    previous = std::move(key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return RunQuietly(1000, [&] {
    const std::vector<std::string> fields = Fields(data, size);
    const std::string folderPath = oxgui::FTRemoteFilesViewModel::convertBackendPath(fields[0]);
    const std::string basePath = fields.size() > 1 ? fields[1] : std::string();

    auto session = std::make_shared<oxgui::FTSession>(std::make_shared<Silent>());
    auto clipboard = std::make_shared<oxgui::FTClipboard>();
    const auto root = oxgui::FTRemoteFilesViewModel::initRootWithSession(session, clipboard);
    const auto folder = oxgui::FTRemoteFilesViewModel::initWithPath(
        oxgui::FTElement::elementWithRemotePath(oxgui::FTURL::remoteURLWithPath(folderPath), oxgui::FTElement::kFolder,
                                                0),
        session, clipboard);

    auto group = std::make_shared<oxdatatransceiver::FileGroup>(basePath);
    std::vector<std::string> newFolders;
    for (std::size_t i = 2; i < fields.size(); ++i) {
      const std::string& field = fields[i];
      if (!field.empty() && field[0] == '+') {
        newFolders.push_back(field.substr(1));
        continue;
      }
      const unsigned head = field.empty() ? 0u : static_cast<unsigned char>(field[0]);
      const std::string name = field.empty() ? std::string() : field.substr(1);
      auto file = oxdatatransceiver::MakeFile(name);
      file->SetSize(static_cast<std::uint64_t>(head >> 2) << 30);
      oxdatatransceiver::FileAttributes attributes;
      switch (head & 3u) {
        case 1:
          attributes.Set(names::kDirectory, L"");
          break;
        case 2:
          attributes.Set(names::kDirectory, names::kDirectoryRoot);
          break;
        case 3:
          attributes.Set(names::kDirectory, L"");
          attributes.Set(names::kWindowsSpecialDir, L"");
          break;
        default:
          break;
      }
      file->SetAttributes(attributes);
      group->AddFile(file);
      // The name exactly as the partner sent it.
      file->SetPath(name);
    }

    oxplatform::NotificationCenter& center = oxplatform::NotificationCenter::DefaultCenter();
    oxplatform::UserInfo listing;
    listing[oxgui::kFTRecFolderKey] =
        oxplatform::Object(oxgui::SharedPointerContainer::sharedPointerContainerWithSharedPointer(group));
    center.PostNotification(oxgui::kFTRecFolderNotification, nullptr, listing);
    CheckList(*root);
    CheckList(*folder);
    for (const std::string& path : newFolders) {
      oxplatform::UserInfo notice;
      notice[oxgui::kFTReceivedNewFolderNotificationKey] = oxplatform::Object(path);
      center.PostNotification(oxgui::kFTReceivedNewFolderNotification, nullptr, notice);
      CheckList(*root);
      CheckList(*folder);
    }
  });
}

}  // namespace oxfuzz::remote_listing_fuzz
