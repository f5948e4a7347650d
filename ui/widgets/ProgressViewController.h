#pragma once
// A small progress screen: a content view with round corners (radius 20)
// holding a label bound to its model's message ("viewModel.message" onto
// "connectionListLabel.text"): the label shows the message at once and
// follows every change of the message and every new model; no message shows
// no text. Observable by the key "viewModel".

#include <memory>

#include "platform/UserDefaults.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "ui/support/KVOControllerHelper.h"
#include "ui/widgets/ProgressViewModel.h"

namespace oxgui {

class ProgressViewController : public oxplatform::ViewController, public oxplatform::KeyValueObservable {
 public:
  const std::shared_ptr<ProgressViewModel>& viewModel() const { return viewModel_; }
  void setViewModel(std::shared_ptr<ProgressViewModel> viewModel);

  // The outlets (a storyboard's, or set by the screen's maker).
  const std::shared_ptr<oxplatform::Label>& connectionListLabel() const { return connectionListLabel_; }
  void setConnectionListLabel(std::shared_ptr<oxplatform::Label> label) { connectionListLabel_ = std::move(label); }
  const std::shared_ptr<oxplatform::View>& contentView() const { return contentView_; }
  void setContentView(std::shared_ptr<oxplatform::View> view) { contentView_ = std::move(view); }

  void viewDidLoad() override;

 private:
  void Bind();

  std::shared_ptr<ProgressViewModel> viewModel_;
  std::shared_ptr<oxplatform::Label> connectionListLabel_;
  std::shared_ptr<oxplatform::View> contentView_;
  KVOControllerHelper observations_;
  bool bound_ = false;
};

}  // namespace oxgui
