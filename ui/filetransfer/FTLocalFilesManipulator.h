#pragma once
// The file-list changes on the device's own files ("local" addresses). Each
// call is done when it returns; an error callback runs inside the call. An
// address whose item does not exist makes a removal or a rename do nothing
// (no callback).
//
// Names are checked here, not only by the dialogs: a rename to a name that
// is empty, "." or ".." or holds "/", and a new folder outside the documents
// folder or with an empty, "." or ".." component below it, are refused with
// std::errc::invalid_argument and change nothing (such a name would move an
// item out of the folders the lists show). A rename never replaces an item
// of the new name. Holds no state. Main thread.
#include <string>
#include <system_error>

#include "ui/filetransfer/FTFileManipulator.h"

namespace oxgui {

class FTLocalFilesManipulator : public FTFileManipulator {
 public:
  // Without intermediate folders: a missing parent is an error, as is an
  // item at the address.
  void requestNewDirectory(const FTURL& url, const FTErrorBlock& errorBlock) override;
  // A folder with all its contents.
  void requestRemoveItem(const FTURL& url, const FTErrorBlock& errorBlock) override;
  // Into the same folder under the new name.
  void requestRenameItem(const FTURL& url, const std::string& newFileName, const FTErrorBlock& errorBlock) override;

  // A name a rename accepts: not empty, ".", ".." and without "/".
  static bool isValidName(const std::string& name);
};

}  // namespace oxgui

namespace oxgui {

// Moves the item (a file, a link or a folder with its contents) to `to`,
// never replacing an item there (std::errc::file_exists then); across file
// systems by copying and removing. The error; none on success.
std::error_code MoveItemWithoutReplacing(const std::string& from, const std::string& to);

}  // namespace oxgui
