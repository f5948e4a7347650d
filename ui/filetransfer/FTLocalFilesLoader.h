#pragma once
// One local folder read into element records: its direct children, hidden
// ones (names beginning with ".") left out, sorted by name as the user's
// language sorts regardless of case (folders and files together; names that
// compare equal keep the folder's order). A folder that cannot be read
// (missing, not a folder, no permission) lists nothing. A name that is no
// UTF-8 is left out with a line. Main thread.
#include <memory>
#include <vector>

#include "ui/filetransfer/FTElement.h"
#include "ui/filetransfer/FTURL.h"

namespace oxgui {

class FTLocalFilesLoader {
 public:
  // Lists the folder at once.
  explicit FTLocalFilesLoader(const FTURL& url);

  // Replaces the list with the folder's listing.
  void loadFileListFromPath(const FTURL& url);

  const std::vector<std::shared_ptr<FTElement>>& fileList() const { return m_fileList; }

 private:
  std::vector<std::shared_ptr<FTElement>> m_fileList;
};

}  // namespace oxgui
