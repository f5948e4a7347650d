/*
 * Shows one transfer's progress in a view built in code. The constructor registers a builder under
 * the nib name, the builder creates the controls and stores them in the controller's fields, and
 * viewDidLoad then ties each control to one key of the view model. The cancel button leads back to
 * the model.
 */
#include "ui/filetransfer/FTProgressViewController.h"

#include <memory>

#include "platform/Geometry.h"
#include "platform/PlatformString.h"
#include "platform/Screen.h"
#include "platform/ui/Control.h"
#include "platform/ui/Drawing.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/View.h"

namespace oxgui {

FTProgressViewController::FTProgressViewController() : OXViewController(kNibName) {
  // The registration is shared by all instances, so it is skipped when the name is already known.
  // The builder therefore captures nothing and works on the owner it is given.
  if (!oxplatform::Nib::exists(kNibName)) registerNib();
}

void FTProgressViewController::registerNib() {
  oxplatform::Nib::registerNib(kNibName, [](oxplatform::ViewController& owner) -> std::shared_ptr<oxplatform::View> {
    auto* dialog = dynamic_cast<FTProgressViewController*>(&owner);
    // An owner of another class has none of the fields filled below, so it gets no view.
    if (!dialog) return nullptr;
    namespace AutoresizingMask = oxplatform::AutoresizingMask;
    const oxplatform::Rect screen = oxplatform::Screen::mainScreen().bounds();
    constexpr double kMargin = 20;
    constexpr double kLine = 24;
    const double width = screen.width - 2 * kMargin;
    auto root = std::make_shared<oxplatform::View>(screen);
    root->setAutoresizingMask(AutoresizingMask::kFlexibleWidth | AutoresizingMask::kFlexibleHeight);
    root->setBackgroundColor(oxplatform::WhiteColor());

    // Starts two lines above the middle. On a screen 480 high, y is 240 - 48 = 192; the rows then
    // start at 192, 224, 234, 266 and 276.
    double y = screen.height / 2 - 2 * kLine;
    // Each call moves y down by the row's height plus a gap of 8, so the order of the calls is the
    // order on screen. The flexible top and bottom margins let the rows shift when the height
    // changes.
    const auto place = [&](const std::shared_ptr<oxplatform::View>& view, double height) {
      view->setFrame(oxplatform::Rect{kMargin, y, width, height});
      view->setAutoresizingMask(AutoresizingMask::kFlexibleWidth | AutoresizingMask::kFlexibleTopMargin |
                                AutoresizingMask::kFlexibleBottomMargin);
      root->addSubview(view);
      y += height + 8;
    };
    dialog->fileLabel = std::make_shared<oxplatform::Label>();
    place(dialog->fileLabel, kLine);
    dialog->fileProgressView = std::make_shared<oxplatform::ProgressView>();
    place(dialog->fileProgressView, 2);
    dialog->totalLabel = std::make_shared<oxplatform::Label>();
    place(dialog->totalLabel, kLine);
    dialog->totalProgressView = std::make_shared<oxplatform::ProgressView>();
    place(dialog->totalProgressView, 2);

    // Needs the controller to be owned by a shared pointer by the time its view is built; in the
    // constructor this would fail.
    const auto self = std::static_pointer_cast<FTProgressViewController>(dialog->shared_from_this());
    dialog->cancelButton = std::make_shared<oxplatform::Button>(oxplatform::ButtonType::System);
    dialog->cancelButton->setTitle(oxplatform::PlatformString::StringWithUtf8("IDS_CANCEL"),
                                   oxplatform::ControlState::kNormal);
    dialog->cancelButton->addTarget(self, &FTProgressViewController::didTouchCancelButton,
                                    oxplatform::ControlEvent::kTouchUpInside);
    place(dialog->cancelButton, 44);
    return root;
  });
}

void FTProgressViewController::viewDidLoad() {
  OXViewController::viewDidLoad();
  // viewModel must be set before the view loads, as the observations are attached here, to the
  // object it holds now. The blocks capture a bare this, so they must not outlive the controller.
  m_kvo.observe(viewModel, FTProgressDialogViewModel::kProgressFileKey, [this](FTProgressDialogViewModel& model) {
    if (fileProgressView) fileProgressView->setProgress(model.progressFile());
  });
  m_kvo.observe(viewModel, FTProgressDialogViewModel::kProgressTotalKey, [this](FTProgressDialogViewModel& model) {
    if (totalProgressView) totalProgressView->setProgress(model.progressTotal());
  });
  m_kvo.observe(viewModel, FTProgressDialogViewModel::kFileTextKey, [this](FTProgressDialogViewModel& model) {
    if (fileLabel) fileLabel->setText(model.fileText());
  });
  m_kvo.observe(viewModel, FTProgressDialogViewModel::kTotalTextKey, [this](FTProgressDialogViewModel& model) {
    if (totalLabel) totalLabel->setText(model.totalText());
  });
}

// Only passes the request on and leaves the dialog open; without a model the touch does nothing.
void FTProgressViewController::didTouchCancelButton() {
  // The model stays while its own call runs.
  if (const std::shared_ptr<FTProgressDialogViewModel> model = viewModel) model->cancelDialog();
}

}  // namespace oxgui
