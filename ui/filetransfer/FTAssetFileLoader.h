#pragma once
// The file lists' only reader of the photo library: the albums, the photos
// of an album, and copies of photos into the hidden folder ("ox_Hidden_dir")
// so that they can be shown, sent or opened as files. Every request reads a
// library of its own; every result is posted to the main queue, so it comes
// after the request has returned. Failure callbacks may be empty.
//
// Albums come as kind-2 records in the library's order (the saved photos,
// then the albums by name), photos as kind-6 records in the album's order.
// Albums are found by name: each album of the name delivers its own array,
// a name of no album delivers nothing.
//
// A copy holds the photo's stored bytes unchanged, under its file name; it
// replaces an earlier copy of that name. It is written to a temporary beside
// the target in pieces of at most 1 MiB and renamed over the target; a read
// or write failure (or a file name that is no plain name) removes the
// temporary, logs "FTAssetFileLoader: copy of <URL> failed: <why>" (300) and
// calls the failure callback. A photo the library no longer has calls
// nothing. A library failure (access denied) writes the platform line "Error
// transfering asset to sandbox: <error>" and calls the failure callback.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/PhotoLibrary.h"
#include "platform/UserDefaults.h"
#include "ui/filetransfer/FTElement.h"
#include "ui/filetransfer/FTError.h"

namespace oxgui {

class FTAssetFileLoader {
 public:
  using ElementsBlock = std::function<void(const std::vector<std::shared_ptr<FTElement>>& elements)>;
  using CopyBlock = std::function<void(const oxplatform::URL& fileURL)>;

  // The largest piece read and written at a time.
  static constexpr std::size_t kPieceBytes = 1024 * 1024;

  static void loadAssetGroupListWithSuccessBlock(ElementsBlock success, FTErrorBlock failure);
  static void loadAssetListForGroup(const std::string& groupName, ElementsBlock success, FTErrorBlock failure);
  // The URL of a photo (its "assets-library" address's path as a URL).
  static void copyAssetForURL(const oxplatform::URL& url, CopyBlock success, FTErrorBlock failure);
  // Writes the copy to the file URL's path now; the error (logged), none on
  // success.
  static std::error_code copyAssetRepresentation(const oxplatform::AssetRepresentation& representation,
                                                 const oxplatform::URL& toURL);

  // The error of a library failure (its code in the library's own category).
  static FTError errorOfLibrary(const oxplatform::PhotoLibrary::Error& error);
};

}  // namespace oxgui
