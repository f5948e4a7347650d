#pragma once
// Where the device side's navigation starts: the first list's model, the
// starts and ends of file-transfer sessions, and the folder to show after
// another application handed over a file. Main thread.
#include <functional>
#include <memory>

#include "ui/filetransfer/FTLocalFilesViewModel.h"

namespace oxgui {

// The model of a session screen (made with the session screens).
class FTSessionViewModel;

class FTLocalRootViewModel {
 public:
  // A session's model when one started, null when it ended.
  using SessionChangedBlock = std::function<void(std::shared_ptr<FTSessionViewModel> sessionViewModel)>;
  using NewSandboxFileBlock = std::function<void(std::shared_ptr<FTLocalFilesViewModel> folderViewModel)>;

  virtual ~FTLocalRootViewModel() = default;
  virtual std::shared_ptr<FTLocalFilesViewModel> getLocalRootListViewModel() = 0;
  virtual void registerForSessionChanges(SessionChangedBlock block) = 0;
  virtual void registerForNewSandboxFile(NewSandboxFileBlock block) = 0;
};

}  // namespace oxgui
