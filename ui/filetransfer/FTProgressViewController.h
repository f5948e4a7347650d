#pragma once
// The transfer progress dialog (nib "FTProgressView"): the progress bar and
// text line of the file in transfer, those of the whole transfer, and a
// cancel button. Bound to its model when the view loads: each bar follows
// its progress, each label its text, at once and on every change. Cancel
// asks the model to cancel; the dialog stays until the operations side
// closes it. Main thread.
#include <memory>

#include "platform/ui/Control.h"
#include "platform/ui/Label.h"
#include "platform/ui/ProgressView.h"
#include "ui/filetransfer/FTProgressDialogViewModel.h"
#include "ui/support/KVOControllerHelper.h"
#include "ui/widgets/OXViewController.h"

namespace oxgui {

class FTProgressViewController : public OXViewController {
 public:
  static constexpr char kNibName[] = "FTProgressView";

  // The view from the nib "FTProgressView" (registered here when it is not
  // yet).
  FTProgressViewController();
  // Registers the nib "FTProgressView": the file's label and bar, the whole
  // transfer's label and bar, and the cancel button ("IDS_CANCEL") under them.
  static void registerNib();

  // Set before the view loads.
  std::shared_ptr<FTProgressDialogViewModel> viewModel;

  // Outlets, set by the nib.
  std::shared_ptr<oxplatform::ProgressView> fileProgressView;
  std::shared_ptr<oxplatform::ProgressView> totalProgressView;
  std::shared_ptr<oxplatform::Label> fileLabel;
  std::shared_ptr<oxplatform::Label> totalLabel;
  std::shared_ptr<oxplatform::Button> cancelButton;

  void viewDidLoad() override;
  void didTouchCancelButton();

 private:
  KVOControllerHelper m_kvo;
};

}  // namespace oxgui
