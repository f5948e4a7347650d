/*
 * Turns the photo library's contents into list records and writes photos out as files. A request
 * opens a library, gathers what it needs in the library's callbacks and posts the outcome to the
 * main queue. copyAssetForURL only chooses the target and reports the result; the writing is left
 * to copyAssetRepresentation, which works at once and returns an error code instead of calling
 * back. Library failures pass through errorOfLibrary, which keeps their codes in a category apart
 * from errno values.
 */
#include "ui/filetransfer/FTAssetFileLoader.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "platform/AtomicFile.h"
#include "platform/MainQueue.h"
#include "platform/PlatformException.h"
#include "ui/filetransfer/FTLocalFilesManipulator.h"
#include "ui/filetransfer/FTPathHelper.h"

namespace oxgui {

namespace {

class PhotoLibraryCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "photo library"; }
  std::string message(int code) const override {
    switch (code) {
      case oxplatform::PhotoLibrary::kErrorAccessDenied:
        return "access to the photo library was denied";
      case oxplatform::PhotoLibrary::kErrorAccessRestricted:
        return "access to the photo library is restricted";
      default:
        return "photo library error " + std::to_string(code);
    }
  }
};

// An error_code holds only a pointer to its category, and categories are equal only when they are
// the same object. So there must be a single instance, and it has to outlive the codes made with
// it.
const PhotoLibraryCategory& TheCategory() {
  static const PhotoLibraryCategory category;
  return category;
}

// Watching is switched off because the callers hold the library for one request only. Its log
// lines go to the program's log with their level unchanged.
std::shared_ptr<oxplatform::PhotoLibrary> OwnLibrary() {
  oxplatform::PhotoLibrary::Options options;
  options.watch = false;
  options.log = [](int level, const std::string& text) { oxhelper::LogText(oxhelper::StringToWString(text), level); };
  return oxplatform::PhotoLibrary::Create(std::move(options));
}

// The task owns a copy of the block and the error itself, because the caller's locals may be gone
// when the main queue runs it.
void PostFailure(const FTErrorBlock& failure, FTError error) {
  if (!failure) return;
  oxplatform::PostToMainQueue([failure, error = std::move(error)] { failure(error); });
}

void LogCopyFailure(const std::string& url, const std::error_code& error) {
  oxhelper::LogText(L"FTAssetFileLoader: copy of " + oxhelper::StringToWString(url) + L" failed: " +
                        oxhelper::StringToWString(error.message()),
                    300);
}

// errno as an error; an input/output error when a call failed without one.
std::error_code ErrnoOrIoError() {
  return errno != 0 ? std::error_code(errno, std::generic_category()) : std::make_error_code(std::errc::io_error);
}

}  // namespace

FTError FTAssetFileLoader::errorOfLibrary(const oxplatform::PhotoLibrary::Error& error) {
  return FTError::withCode(std::error_code(static_cast<int>(error.code), TheCategory()));
}

void FTAssetFileLoader::loadAssetGroupListWithSuccessBlock(ElementsBlock success, FTErrorBlock failure) {
  // The callbacks below capture locals and parameters by reference, so they must have run before
  // this function returns. The same holds for the other two requests; only what is posted to the
  // main queue owns its data.
  const auto library = OwnLibrary();
  std::vector<std::shared_ptr<FTElement>> albums;
  library->enumerateGroupsWithTypes(
      oxplatform::PhotoLibrary::kGroupAll,
      [&](const std::shared_ptr<oxplatform::AssetsGroup>& group, bool&) {
        // A null group is taken as the end of the list, and only then is the array posted: two
        // albums give two appends and one delivery of both.
        if (group) {
          albums.push_back(FTElement::elementWithAssetGroup(group->name()));
        } else if (success) {
          oxplatform::PostToMainQueue([success, albums = std::move(albums)] { success(albums); });
        }
      },
      [&](const oxplatform::PhotoLibrary::Error& error) { PostFailure(failure, errorOfLibrary(error)); });
}

void FTAssetFileLoader::loadAssetListForGroup(const std::string& groupName, ElementsBlock success,
                                              FTErrorBlock failure) {
  const auto library = OwnLibrary();
  library->enumerateGroupsWithTypes(
      oxplatform::PhotoLibrary::kGroupAll,
      [&](const std::shared_ptr<oxplatform::AssetsGroup>& group, bool&) {
        // This also skips the null group at the end. The stop flag is left alone, so the search
        // goes on after a match.
        if (!group || group->name() != groupName) return;
        std::vector<std::shared_ptr<FTElement>> photos;
        photos.reserve(group->numberOfAssets());
        group->enumerateAssetsWithOptions(0, [&](const oxplatform::Asset& asset, std::size_t, bool&) {
          const oxplatform::AssetRepresentation& representation = asset.defaultRepresentation();
          photos.push_back(FTElement::elementWithAssetRepresentation(representation.filename(), representation.url(),
                                                                     representation.size()));
        });
        if (success) oxplatform::PostToMainQueue([success, photos = std::move(photos)] { success(photos); });
      },
      [&](const oxplatform::PhotoLibrary::Error& error) { PostFailure(failure, errorOfLibrary(error)); });
}

void FTAssetFileLoader::copyAssetForURL(const oxplatform::URL& url, CopyBlock success, FTErrorBlock failure) {
  const auto library = OwnLibrary();
  library->assetForURL(
      url.absoluteString(),
      [&](const std::shared_ptr<oxplatform::Asset>& asset) {
        // The photo is gone: nothing more.
        if (!asset) return;
        const oxplatform::AssetRepresentation& representation = asset->defaultRepresentation();
        std::error_code error;
        // Only a placeholder: below, either a real target replaces it or an error is set, so it
        // does not reach the success block.
        oxplatform::URL target = oxplatform::URL::FileURLWithPath(std::string());
        // The file name becomes part of a path, so a refused name must not be joined to the
        // folder; that case ends as an invalid argument with no file touched.
        if (FTLocalFilesManipulator::isValidName(representation.filename())) {
          target = oxplatform::URL::FileURLWithPath(
              FTPathHelper::getHiddenDir().URLByAppendingPathComponent(representation.filename()).path());
          error = copyAssetRepresentation(representation, target);
        } else {
          error = std::make_error_code(std::errc::invalid_argument);
          LogCopyFailure(representation.url(), error);
        }
        if (error) {
          PostFailure(failure, FTError::withCode(error));
        } else if (success) {
          oxplatform::PostToMainQueue([success, target] { success(target); });
        }
      },
      [&](const oxplatform::PhotoLibrary::Error& libraryError) {
        FTError error = errorOfLibrary(libraryError);
        // The line has to be written before the error is moved into the posted failure.
        oxplatform::ReportPlatformWarning("Error transfering asset to sandbox: " + error.localizedDescription);
        PostFailure(failure, std::move(error));
      });
}

// The order matters: write the temporary, sync it, close it, rename it, sync the folder. The
// rename swaps the name in one step, so a reader finds either the earlier copy or the complete new
// one, and the bytes are synced before the name leads to them.
std::error_code FTAssetFileLoader::copyAssetRepresentation(const oxplatform::AssetRepresentation& representation,
                                                           const oxplatform::URL& toURL) {
  const std::string target = toURL.isFileURL() ? toURL.path() : std::string();
  // A URL that is no file URL arrives here as an empty path; a path ending in a slash would leave
  // no file name.
  if (target.empty() || target.back() == '/') {
    const std::error_code error = std::make_error_code(std::errc::invalid_argument);
    LogCopyFailure(representation.url(), error);
    return error;
  }
  // "/a/b/x.jpg" gives the folder "/a/b/" and the name "x.jpg", so the temporary starts as
  // "/a/b/.x.jpg.XXXXXX". A bare "x.jpg" gives an empty folder, meaning the working directory.
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  // Hidden beside the target: no list shows it while it is written.
  std::string temporary = folder + "." + name + ".XXXXXX";
  // mkostemp replaces the X's in place, so the string then holds the real name needed for the
  // rename and the unlink. It creates the file for the owner alone, hence the wider mode set
  // afterwards.
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  std::error_code error;
  if (fd < 0) {
    error = ErrnoOrIoError();
    LogCopyFailure(representation.url(), error);
    return error;
  }
  ::fchmod(fd, 0644);
  const std::uint64_t size = representation.size();
  // A photo of size 0 gives an empty buffer and no loop pass, and ends as an empty file.
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(size, kPieceBytes)));
  // A photo of 2.5 MiB is asked for in pieces of 1, 1 and 0.5 MiB. The offset moves by what was
  // read, not by what was wanted, so a short read just continues where it ended.
  for (std::uint64_t offset = 0; offset < size && !error;) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, kPieceBytes));
    const std::size_t got = representation.getBytes(piece.data(), offset, wanted, error);
    if (error) break;
    if (got == 0) {
      // The file is shorter than the library said: the copy would be cut.
      error = std::make_error_code(std::errc::io_error);
      break;
    }
    // Cleared first so that a failed write that sets no errno is reported as an input/output
    // error, not with a stale code.
    errno = 0;
    if (!oxplatform::WriteAll(fd, reinterpret_cast<const char*>(piece.data()), got)) {
      error = ErrnoOrIoError();
      break;
    }
    offset += got;
  }
  if (!error && ::fsync(fd) != 0) error = ErrnoOrIoError();
  // Closed even after an error, so the descriptor does not leak; a failure here counts only when
  // there was none before.
  if (::close(fd) != 0 && !error) error = ErrnoOrIoError();
  if (!error && ::rename(temporary.c_str(), target.c_str()) != 0) error = ErrnoOrIoError();
  if (error) {
    ::unlink(temporary.c_str());
    LogCopyFailure(representation.url(), error);
    return error;
  }
  // Syncing the folder makes the rename itself durable. The copy is already in place, so a failure
  // here is ignored.
  const int directory = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    ::fsync(directory);
    ::close(directory);
  }
  return {};
}

}  // namespace oxgui
