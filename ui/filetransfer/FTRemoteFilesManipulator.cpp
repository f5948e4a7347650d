/*
 * Turns requests on lists and files into messages to the operations object. A transfer takes its
 * direction from the target folder, then groups the paths by parent, since the source folder is
 * set once per batch. Create, remove and rename send bare names, so selectFolderOf runs before
 * them and relies on the path requestDirWithPath remembers. Photos take a detour: uploadAssets
 * posts one main-queue block per photo, answerPhoto gathers the copies in a shared PhotoBatch, and
 * the last answer sends them through transferFiles again.
 */
#include "ui/filetransfer/FTRemoteFilesManipulator.h"

#include <boost/format.hpp>

#include <string_view>
#include <utility>

#include "core/runtime/CFRefHolder.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "platform/MainQueue.h"
#include "platform/PhotoLibrary.h"
#include "platform/PlatformException.h"
#include "platform/PlatformString.h"
#include "platform/UserDefaults.h"
#include "ui/filetransfer/FTAssetFileLoader.h"
#include "ui/filetransfer/FTLocalFilesManipulator.h"
#include "ui/filetransfer/FTPathHelper.h"

namespace oxgui {

// The photos of one upload: the copies made so far, in the order the photos
// answered, and how many have answered.
struct FTRemoteFilesManipulator::PhotoBatch {
  std::shared_ptr<FTElement> target;
  std::size_t expected = 0;
  // Counts failed photos too; otherwise one missing photo would keep the batch from ever reaching
  // expected.
  std::size_t answered = 0;
  std::vector<FTURL> copies;
};

namespace {

std::shared_ptr<oxplatform::PhotoLibrary> UploadLibrary() {
  oxplatform::PhotoLibrary::Options options;
  options.watch = false;
  options.log = [](int level, const std::string& text) { oxhelper::LogText(oxhelper::StringToWString(text), level); };
  return oxplatform::PhotoLibrary::Create(std::move(options));
}

void LogPhotoLeftOut(const FTURL& photo) {
  oxhelper::LogFormatted(
      boost::wformat(L"FTRemoteFilesManipulator: photo %1% was not copied") % oxhelper::StringToWString(photo.path()),
      300);
}

// The name's length as the platform's strings count it.
std::size_t PlatformLength(const std::string& name) {
  // Falls back to the byte count when the platform makes no string of the name.
  const oxplatform::PlatformStringRef text = oxhelper::StringWithStdString(name);
  return text ? text->Length() : name.size();
}

}  // namespace

FTRemoteFilesManipulator::FTRemoteFilesManipulator(std::shared_ptr<FTOperations> fileTransferOperations)
    : m_fileTransferOperations(std::move(fileTransferOperations)) {}

// Cuts at the last slash once trailing ones are gone, then drops slashes left at the new end:
// "/a//b/" becomes "/a//b", then "/a/", then "/a". Both loops stop at one character, so "/"
// survives.
std::string FTRemoteFilesManipulator::parentPath(const std::string& path) {
  std::string_view rest = path;
  while (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
  const std::size_t slash = rest.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  if (slash == 0) return "/";
  rest = rest.substr(0, slash);
  while (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
  return std::string(rest);
}

void FTRemoteFilesManipulator::requestDirWithPath(const std::string& path) {
  // Remembered even when there is no operations object, so it tells what was asked for, not what
  // was answered.
  m_lastRequestedPath = path;
  if (m_fileTransferOperations) m_fileTransferOperations->requestDirWithPath(path, false);
}

void FTRemoteFilesManipulator::requestDirectoryContent(const FTURL& url) {
  std::string path = url.path();
  // "C:/" becomes "C:" and "/a/" becomes "/a", while "/" and "a/" stay as they are.
  if (path.size() >= 3 && path.back() == '/') path.pop_back();
  requestDirWithPath(path);
}

void FTRemoteFilesManipulator::selectFolderOf(const FTURL& entry) {
  const std::string path = parentPath(entry.path());
  // An unset optional differs from every string, the empty root path included, so the first call
  // lists in any case.
  if (m_lastRequestedPath != path) requestDirWithPath(path);
}

void FTRemoteFilesManipulator::transferFiles(const std::vector<FTURL>& items,
                                             const std::shared_ptr<FTElement>& targetDir,
                                             const Block& transferStartedBlock, const Block& invalidTargetBlock) {
  // The target's scheme decides the direction. The partner's root is ruled out by its kind,
  // because its scheme alone would not tell it from a folder.
  const bool hasURL = targetDir && targetDir->url();
  if (hasURL && targetDir->url()->hasLocalScheme()) {
    downloadFiles(items, *targetDir);
  } else if (hasURL && targetDir->url()->hasRemoteScheme() && targetDir->fileType() != FTElement::kRemoteRoot) {
    uploadFiles(items, targetDir);
  } else {
    if (invalidTargetBlock) invalidTargetBlock();
    return;
  }
  // Photos may still be waiting for their main-queue turns here. Their blocks own copies of the
  // URLs, so the callback may empty the list the items came from.
  if (transferStartedBlock) transferStartedBlock();
}

void FTRemoteFilesManipulator::downloadFiles(const std::vector<FTURL>& items, const FTElement& targetDir) {
  if (!m_fileTransferOperations || !targetDir.url()) return;
  FTOperations& operations = *m_fileTransferOperations;
  operations.setLocalPath(targetDir.url()->path());
  std::vector<std::string> batch;
  std::optional<std::string> current;
  // Needs current to be set: both calls below run only after an item has been seen.
  const auto flush = [&] {
    operations.setRemotePath(*current);
    operations.downloadFiles(batch);
    batch.clear();
  };
  for (const FTURL& item : items) {
    std::string parent = parentPath(item.path());
    // Sent before current changes, so the batch goes out under its own folder. Items /a/1, /a/2,
    // /b/3, /a/4 give three batches: two paths from /a, one from /b, one from /a.
    if (current && *current != parent) flush();
    current = std::move(parent);
    batch.push_back(item.path());
  }
  if (!batch.empty()) flush();
}

void FTRemoteFilesManipulator::uploadFiles(const std::vector<FTURL>& items,
                                           const std::shared_ptr<FTElement>& targetDir) {
  if (!m_fileTransferOperations || !targetDir || !targetDir->url()) return;
  FTOperations& operations = *m_fileTransferOperations;
  operations.setRemotePath(targetDir->url()->path());
  std::vector<std::string> batch;
  std::vector<FTURL> photos;
  std::optional<std::string> current;
  const auto flush = [&] {
    operations.setLocalPath(*current);
    operations.uploadFiles(batch);
    batch.clear();
  };
  for (const FTURL& item : items) {
    // A photo leaves current and batch untouched, so /a/1, a photo and /a/2 still send both files
    // in one batch.
    if (item.hasAssetScheme()) {
      photos.push_back(item);
      continue;
    }
    std::string parent = parentPath(item.path());
    if (current && *current != parent) flush();
    current = std::move(parent);
    batch.push_back(item.path());
  }
  if (!batch.empty()) flush();
  if (!photos.empty()) uploadAssets(photos, targetDir);
}

void FTRemoteFilesManipulator::uploadAssets(const std::vector<FTURL>& photos,
                                            const std::shared_ptr<FTElement>& targetDir) {
  if (photos.empty()) return;
  // Shared by the posted blocks, which keep it alive until the last one has run.
  auto batch = std::make_shared<PhotoBatch>();
  batch->target = targetDir;
  batch->expected = photos.size();
  // Empty unless a shared_ptr owns the manipulator, and then no photo is handled. If the session's
  // manipulator goes away midway, the remaining blocks do nothing and no upload follows.
  const std::weak_ptr<FTRemoteFilesManipulator> weak = weak_from_this();
  // The library answers each photo in a later turn of the main queue.
  for (const FTURL& photo : photos) {
    oxplatform::PostToMainQueue([weak, batch, photo] {
      if (const auto self = weak.lock()) self->answerPhoto(batch, photo);
    });
  }
}

void FTRemoteFilesManipulator::answerPhoto(const std::shared_ptr<PhotoBatch>& batch, const FTURL& photo) {
  std::optional<FTURL> copy;
  // The blocks write to the local copy by reference and it is read right after the call, so this
  // relies on the library running them before assetForURL returns.
  UploadLibrary()->assetForURL(
      // The photo's address is its representation's URL text.
      oxplatform::URL::URLWithString(photo.path()).absoluteString(),
      [&](const std::shared_ptr<oxplatform::Asset>& asset) {
        if (!asset) return;
        const oxplatform::AssetRepresentation& representation = asset->defaultRepresentation();
        // A file name that is no plain name would leave the hidden folder.
        if (!FTLocalFilesManipulator::isValidName(representation.filename())) return;
        const FTURL target = FTPathHelper::getHiddenDir().URLByAppendingPathComponent(representation.filename());
        // A false result means the copy worked; only then is the target kept.
        if (!FTAssetFileLoader::copyAssetRepresentation(representation, target.fileURL())) copy = target;
      },
      [&](const oxplatform::PhotoLibrary::Error& error) {
        oxplatform::ReportPlatformWarning("Error transfering asset to sandbox: " +
                                          FTAssetFileLoader::errorOfLibrary(error).localizedDescription);
      });
  ++batch->answered;
  if (copy) {
    batch->copies.push_back(*copy);
  } else {
    LogPhotoLeftOut(photo);
  }
  // Only the last answer goes on, and only with something to send: of three photos with one gone,
  // the third answer finds answered 3 and two copies, and uploads those two.
  if (batch->answered < batch->expected || batch->copies.empty()) return;
  // The copies are device files: an upload of them.
  transferFiles(batch->copies, batch->target, {}, {});
}

void FTRemoteFilesManipulator::requestNewDirectory(const FTURL& url, const FTErrorBlock&) {
  const std::string name = url.lastPathComponent();
  // Tested before selectFolderOf, so a refused name triggers no listing either. A length of
  // exactly 255 passes.
  if (PlatformLength(name) > kMaxFolderNameLength) return;
  selectFolderOf(url);
  if (m_fileTransferOperations) m_fileTransferOperations->remoteCreateDirWithName(name);
}

void FTRemoteFilesManipulator::requestRemoveItem(const FTURL& url, const FTErrorBlock&) {
  selectFolderOf(url);
  if (m_fileTransferOperations) m_fileTransferOperations->remoteDelete(url.lastPathComponent());
}

void FTRemoteFilesManipulator::requestRenameItem(const FTURL& url, const std::string& newFileName,
                                                 const FTErrorBlock&) {
  selectFolderOf(url);
  if (m_fileTransferOperations) m_fileTransferOperations->remoteRenameFrom(url.lastPathComponent(), newFileName);
}

}  // namespace oxgui
