/*
 * Derives the file-transfer folders from the application's documents folder, creating two of them
 * on request through MadeFolder.
 */
#include "ui/filetransfer/FTPathHelper.h"

#include <filesystem>
#include <system_error>

#include "platform/AppHome.h"

namespace oxgui {

namespace {

FTURL MadeFolder(const std::filesystem::path& folder) {
  // The error_code overload does not throw when the file system refuses, and a folder that already
  // exists is no error, so repeated requests are fine.
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return FTURL::localURLWithPath(folder.string());
}

}  // namespace

FTURL FTPathHelper::getAppDocumentDir() { return FTURL::localURLWithPath(oxplatform::AppHome::Documents().string()); }

FTURL FTPathHelper::getUserDataPath() {
  return FTURL::localURLWithPath((oxplatform::AppHome::Documents() / "UserFiles").string());
}

FTURL FTPathHelper::getHiddenDir() { return MadeFolder(oxplatform::AppHome::Documents() / "ox_Hidden_dir"); }

FTURL FTPathHelper::getUserTempDir() {
  return MadeFolder(oxplatform::AppHome::Documents() / "UserFiles" / "FilesFromOtherApps");
}

}  // namespace oxgui
