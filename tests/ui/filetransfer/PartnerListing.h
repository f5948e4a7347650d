#pragma once
// A partner folder's listing as the operations side posts it with
// "FTRecFolderV2": a file group in a shared-pointer box, each entry a file
// ("file"), a folder ("dir"), a drive ("root") or a special folder
// ("special") under the name the partner sent.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileGroup.h"
#include "platform/UserDefaults.h"
#include "ui/bridges/SharedPointerContainer.h"

namespace oxtest {

struct PartnerEntry {
  std::string name;
  std::string kind = "file";
  std::uint64_t size = 0;
};

inline oxplatform::Object PartnerListing(const std::string& basePath, const std::vector<PartnerEntry>& entries) {
  namespace names = oxdatatransceiver::FileAttributeNames;
  auto group = std::make_shared<oxdatatransceiver::FileGroup>(basePath);
  for (const PartnerEntry& entry : entries) {
    auto file = oxdatatransceiver::MakeFile(entry.name);
    file->SetSize(entry.size);
    oxdatatransceiver::FileAttributes attributes;
    if (entry.kind != "file") attributes.Set(names::kDirectory, entry.kind == "root" ? names::kDirectoryRoot : L"");
    if (entry.kind == "special") attributes.Set(names::kWindowsSpecialDir, L"");
    file->SetAttributes(attributes);
    group->AddFile(file);
    file->SetPath(entry.name);
  }
  return oxplatform::Object(oxgui::SharedPointerContainer::sharedPointerContainerWithSharedPointer(group));
}

}  // namespace oxtest
