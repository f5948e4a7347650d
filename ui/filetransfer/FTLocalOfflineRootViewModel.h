#pragma once
// The root of the device's file browser without a session: it owns the one
// file clipboard of the browser and of every session screen started from
// it, and follows the process-wide session handler's activeSession: each
// change hands the registered callback a session screen's model over the
// handler and the clipboard (a session started) or null (ended). The
// observation holds the root weakly and ends with it. Main thread (the
// handler's changes must be made there).
#include <functional>
#include <memory>

#include "ui/filetransfer/FTClipboard.h"
#include "ui/filetransfer/FTLocalRootViewModel.h"
#include "ui/filetransfer/FTLocalRootViewModelHelper.h"
#include "ui/filetransfer/FTSessionHandler.h"
#include "ui/support/KVOControllerHelper.h"

namespace oxgui {

class FTLocalOfflineRootViewModel : public FTLocalRootViewModel,
                                    public std::enable_shared_from_this<FTLocalOfflineRootViewModel> {
 public:
  // Makes a session screen's model over the handler and the clipboard; an
  // empty maker (the default) makes the session screen's own model
  // (FTSessionViewModel).
  using SessionViewModelMaker = std::function<std::shared_ptr<FTSessionViewModel>(
      const std::shared_ptr<FTSessionHandler>& handler, const std::shared_ptr<FTClipboard>& clipboard)>;
  static void setSessionViewModelMaker(SessionViewModelMaker maker);

  static std::shared_ptr<FTLocalOfflineRootViewModel> create();

  const std::shared_ptr<FTClipboard>& clipboard() const { return m_clipboard; }
  const std::shared_ptr<FTLocalRootViewModelHelper>& viewModelHelper() const { return m_viewModelHelper; }

  std::shared_ptr<FTLocalFilesViewModel> getLocalRootListViewModel() override;
  void registerForSessionChanges(SessionChangedBlock block) override { m_sessionChangedBlock = std::move(block); }
  void registerForNewSandboxFile(NewSandboxFileBlock block) override;

 private:
  FTLocalOfflineRootViewModel() = default;
  void sessionDidChange(FTSessionHandler& handler);

  std::shared_ptr<FTClipboard> m_clipboard;
  std::shared_ptr<FTLocalRootViewModelHelper> m_viewModelHelper;
  SessionChangedBlock m_sessionChangedBlock;
  // Last: its observations end before the members above go.
  KVOControllerHelper m_kvo;
};

}  // namespace oxgui
