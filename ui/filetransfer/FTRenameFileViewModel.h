#pragma once
// What the rename dialog of a row needs: the item, its current name (the
// address's last component) and the manipulator that renames it. A name that
// is no single path component (FTFileNameCheck) is refused with the error
// callback and asks nothing of the manipulator; the unchanged name is passed
// on like any other. Main thread.
#include <memory>
#include <string>

#include "ui/filetransfer/FTError.h"
#include "ui/filetransfer/FTFileManipulator.h"
#include "ui/filetransfer/FTURL.h"

namespace oxgui {

class FTRenameFileViewModel {
 public:
  FTRenameFileViewModel(std::shared_ptr<FTFileManipulator> fileManipulator, FTURL initialUrl);

  const std::shared_ptr<FTFileManipulator>& fileManipulator() const { return m_fileManipulator; }
  const FTURL& initialUrl() const { return m_initialUrl; }
  const std::string& initialFileName() const { return m_initialFileName; }

  // The error callback may be empty.
  void renameFile(const std::string& newFileName, const FTErrorBlock& errorBlock);

 private:
  std::shared_ptr<FTFileManipulator> m_fileManipulator;
  FTURL m_initialUrl;
  std::string m_initialFileName;
};

}  // namespace oxgui
