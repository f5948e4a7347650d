#pragma once
// The three changes a file list offers on the items it shows: make a folder,
// remove an item, rename an item. Implemented on the device's files and on
// the partner's; the lists and the dialogs talk only to this. Each error
// callback may be empty.
#include <string>

#include "ui/filetransfer/FTError.h"
#include "ui/filetransfer/FTURL.h"

namespace oxgui {

class FTFileManipulator {
 public:
  virtual ~FTFileManipulator() = default;

  // The folder at the address.
  virtual void requestNewDirectory(const FTURL& url, const FTErrorBlock& errorBlock) = 0;
  virtual void requestRemoveItem(const FTURL& url, const FTErrorBlock& errorBlock) = 0;
  // The new name is a name, not a path.
  virtual void requestRenameItem(const FTURL& url, const std::string& newFileName,
                                 const FTErrorBlock& errorBlock) = 0;
};

}  // namespace oxgui
