#include "ui/widgets/ProgressViewController.h"

#include <functional>
#include <utility>

namespace oxgui {

void ProgressViewController::setViewModel(std::shared_ptr<ProgressViewModel> viewModel) {
  willChangeValueForKey("viewModel");
  viewModel_ = std::move(viewModel);
  didChangeValueForKey("viewModel");
  // A binding follows a new model by itself; the first one is made here.
  if (!bound_) Bind();
}

void ProgressViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  if (contentView_) {
    contentView_->layer().setCornerRadius(20);
    contentView_->layer().setMasksToBounds(true);
  }
  // Made again now that the label is there; it replaces an earlier one.
  if (viewModel_) Bind();
}

void ProgressViewController::Bind() {
  bound_ = true;
  const std::weak_ptr<ProgressViewController> weak = SharedAs<ProgressViewController>();
  observations_.bindKeyPath<ProgressViewController, ProgressViewModel, oxplatform::PlatformStringRef>(
      SharedAs<ProgressViewController>(), "viewModel",
      [](ProgressViewController& controller) { return controller.viewModel(); }, "message",
      [](ProgressViewModel& model) { return model.message(); }, "connectionListLabel.text",
      [weak](const oxplatform::PlatformStringRef* message) {
        const auto self = weak.lock();
        if (!self || !self->connectionListLabel_) return;
        self->connectionListLabel_->setText(message ? *message : nullptr);
      });
}

}  // namespace oxgui

