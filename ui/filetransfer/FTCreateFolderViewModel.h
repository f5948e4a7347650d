#pragma once
// What the create-folder dialog of a list needs: the folder in which the new
// folder is made, the rows shown in it and the manipulator that makes it.
// The proposed name is the first "IDS_FT_NAME_FOR_NEW_FOLDER" text (N = 1,
// 2, ...) that no row's name equals exactly (letter case counts). A name
// that is no single path component (FTFileNameCheck) is refused with the
// error callback and asks nothing of the manipulator. Main thread.
#include <memory>
#include <string>
#include <vector>

#include "ui/filetransfer/FTElement.h"
#include "ui/filetransfer/FTError.h"
#include "ui/filetransfer/FTFileManipulator.h"
#include "ui/filetransfer/FTURL.h"

namespace oxgui {

class FTCreateFolderViewModel {
 public:
  FTCreateFolderViewModel(std::shared_ptr<FTFileManipulator> fileManipulator, FTURL url,
                          std::vector<std::shared_ptr<FTElement>> fileList);

  const std::shared_ptr<FTFileManipulator>& fileManipulator() const { return m_fileManipulator; }
  const FTURL& url() const { return m_url; }
  const std::vector<std::shared_ptr<FTElement>>& fileList() const { return m_fileList; }
  const std::string& proposedFolderName() const { return m_proposedFolderName; }

  // The folder of that name in url(); the error callback may be empty.
  void createFolder(const std::string& name, const FTErrorBlock& errorBlock);

 private:
  std::string proposeFolderName() const;

  std::shared_ptr<FTFileManipulator> m_fileManipulator;
  FTURL m_url;
  std::vector<std::shared_ptr<FTElement>> m_fileList;
  std::string m_proposedFolderName;
};

}  // namespace oxgui
