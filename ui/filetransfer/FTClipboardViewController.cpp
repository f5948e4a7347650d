/*
 * Shows the model's count and action in a bar and turns taps into calls on the model, the delegate
 * or a segue. The nib's builder fills the outlets and ties both buttons to the controller; the
 * observers set up in viewDidLoad then refresh the label and the title. The action is read from
 * the model again at each tap, so the tap follows the model and not the title shown.
 */
#include "ui/filetransfer/FTClipboardViewController.h"

#include <string>
#include <utility>

#include "core/runtime/Logging.h"
#include "core/runtime/NSStringTranslation.h"
#include "platform/Geometry.h"
#include "platform/Image.h"
#include "platform/PlatformString.h"
#include "platform/Screen.h"
#include "platform/ui/Drawing.h"
#include "platform/ui/View.h"

namespace oxgui {

namespace {

using oxplatform::PlatformString;
using oxplatform::PlatformStringRef;

// The count put into the text: a translation may write it "%d" or "%1%".
PlatformStringRef CountText(const char* textId, std::uint32_t count) {
  const std::string number = std::to_string(count);
  const PlatformStringRef formatted =
      oxhelper::StringWithFormatId(PlatformString::StringWithUtf8(textId), {PlatformString::StringWithUtf8(number)});
  // A null result of the formatter becomes an empty text.
  std::string text = formatted ? formatted->ToUtf8() : std::string();
  // The search resumes behind the inserted number: with a count of 12, "%d files" becomes "12
  // files" and the next search starts at position 2.
  for (std::size_t at = text.find("%d"); at != std::string::npos; at = text.find("%d", at + number.size())) {
    text.replace(at, 2, number);
  }
  return PlatformString::StringWithUtf8(text);
}

// The text id of the title for the action and width; null for none.
const char* TitleId(std::uint32_t action, bool regularWidth) {
  switch (action) {
    case FTClipboardViewModel::kActionSend:
      return regularWidth ? "IDS_FT_CB_SEND_IPAD" : "IDS_FT_CB_SEND";
    case FTClipboardViewModel::kActionReceive:
      return regularWidth ? "IDS_FT_CB_RECEIVE_IPAD" : "IDS_FT_CB_RECEIVE";
    case FTClipboardViewModel::kActionDropOnDevice:
    case FTClipboardViewModel::kActionDropOnPartner:
      return "IDS_FT_CB_DROP";
    case FTClipboardViewModel::kActionConnect:
      return regularWidth ? "IDS_FT_CB_CONNECT_IPAD" : "IDS_FT_CB_CONNECT";
    default:
      return nullptr;
  }
}

}  // namespace

FTClipboardViewController::FTClipboardViewController() : OXViewController(kNibName) {
  // A nib already registered under this name is kept, so another layout can be put in its place
  // beforehand.
  if (!oxplatform::Nib::exists(kNibName)) registerNib();
}

void FTClipboardViewController::registerNib() {
  oxplatform::Nib::registerNib(kNibName, [](oxplatform::ViewController& owner) -> std::shared_ptr<oxplatform::View> {
    // The builder fills the outlets of its owner, so an owner of another class gets no view.
    auto* bar = dynamic_cast<FTClipboardViewController*>(&owner);
    if (!bar) return nullptr;
    namespace AutoresizingMask = oxplatform::AutoresizingMask;
    // At a width of 320 the label spans 12 to 132, the action button 140 to 270 and the reset
    // button 276 to 320. In a wider bar the label stretches, while the buttons keep their distance
    // from the right edge.
    const double width = oxplatform::Screen::mainScreen().bounds().width;
    constexpr double kHeight = 44;
    auto root = std::make_shared<oxplatform::View>(oxplatform::Rect{0, 0, width, kHeight});
    root->setAutoresizingMask(AutoresizingMask::kFlexibleWidth);
    root->setBackgroundColor(oxplatform::WhiteColor());

    bar->itemCountLabel = std::make_shared<oxplatform::Label>(oxplatform::Rect{12, 0, width - 200, kHeight});
    bar->itemCountLabel->setAutoresizingMask(AutoresizingMask::kFlexibleWidth);
    root->addSubview(bar->itemCountLabel);

    // A shared_ptr must already own the controller here, so the view must not be loaded from
    // within the constructor.
    const auto self = std::static_pointer_cast<FTClipboardViewController>(bar->shared_from_this());
    bar->clipboardCopyPasteButton = std::make_shared<oxplatform::Button>(
        oxplatform::ButtonType::System, oxplatform::Rect{width - 180, 4, 130, kHeight - 8});
    bar->clipboardCopyPasteButton->setAutoresizingMask(AutoresizingMask::kFlexibleLeftMargin);
    bar->clipboardCopyPasteButton->addTarget(self, &FTClipboardViewController::didTouchCopyPasteButton,
                                             oxplatform::ControlEvent::kTouchUpInside);
    root->addSubview(bar->clipboardCopyPasteButton);

    bar->resetButton = std::make_shared<oxplatform::Button>(oxplatform::ButtonType::Custom,
                                                            oxplatform::Rect{width - 44, 0, 44, kHeight});
    bar->resetButton->setAutoresizingMask(AutoresizingMask::kFlexibleLeftMargin);
    bar->resetButton->setImage(oxplatform::Image::imageNamed("close.png"), oxplatform::ControlState::kNormal);
    bar->resetButton->addTarget(self, &FTClipboardViewController::didTouchResetButton,
                                oxplatform::ControlEvent::kTouchUpInside);
    root->addSubview(bar->resetButton);
    return root;
  });
}

void FTClipboardViewController::viewDidLoad() {
  OXViewController::viewDidLoad();
  // Both handlers capture the bare controller, so the observation must not outlive it. They ignore
  // the model passed in and read viewModel through the update methods.
  m_kvo.observe(viewModel, FTClipboardViewModel::kItemCountKey,
                [this](FTClipboardViewModel&) { updateItemCountLabel(); });
  m_kvo.observe(viewModel, FTClipboardViewModel::kButtonActionKey,
                [this](FTClipboardViewModel&) { updateButtonTitleWithTraitCollection(traitCollection()); });
}

void FTClipboardViewController::willTransitionToTraitCollection(const oxplatform::TraitCollection& collection) {
  OXViewController::willTransitionToTraitCollection(collection);
  // The coming collection is passed on rather than read from traitCollection(), because the change
  // has not happened yet and the title must fit the new width.
  traitCollectionDidChange(collection);
}

void FTClipboardViewController::traitCollectionDidChange(const oxplatform::TraitCollection& collection) {
  updateButtonTitleWithTraitCollection(collection);
}

void FTClipboardViewController::updateItemCountLabel() {
  // The label is empty until the nib has been loaded, so an earlier call does nothing.
  if (!itemCountLabel || !viewModel) return;
  const std::uint32_t count = viewModel->itemCount();
  // Only a count of exactly 1 takes the singular; 0 takes the plural.
  itemCountLabel->setText(
      CountText(count == 1 ? "IDS_FT_SELECTED_ELEMENTS_SINGULAR" : "IDS_FT_SELECTED_ELEMENTS_PLURAL", count));
}

void FTClipboardViewController::updateButtonTitleWithTraitCollection(const oxplatform::TraitCollection& collection) {
  if (!clipboardCopyPasteButton || !viewModel) return;
  const char* id = TitleId(viewModel->buttonAction(), collection.horizontalSizeClass == oxplatform::SizeClass::Regular);
  // An action without a title sets an empty one, so the previous action's title does not stay on
  // the button.
  clipboardCopyPasteButton->setTitle(id ? oxhelper::TLC(id) : PlatformString::StringWithUtf8(""),
                                     oxplatform::ControlState::kNormal);
}

void FTClipboardViewController::didTouchResetButton() {
  // The bar's texts are not touched here; they change when the model announces new values.
  if (viewModel) viewModel->resetClipboard();
}

void FTClipboardViewController::didTouchCopyPasteButton() {
  if (!viewModel) return;
  switch (viewModel->buttonAction()) {
    case FTClipboardViewModel::kActionSend:
    case FTClipboardViewModel::kActionReceive:
      // The delegate is held weakly; the local pointer keeps it alive during the call, and a
      // delegate already gone makes the tap do nothing.
      if (const auto listener = delegate()) listener->showOtherSide();
      break;
    case FTClipboardViewModel::kActionDropOnDevice:
    case FTClipboardViewModel::kActionDropOnPartner:
      if (const auto listener = delegate()) listener->transferFiles();
      break;
    case FTClipboardViewModel::kActionConnect:
      // When the segue is performed, prepareForSegue hands over the factories before the new
      // screen appears.
      if (!performSegueWithIdentifier(kConnectSegue, this)) {
        oxhelper::LogText(L"FTClipboardViewController: no segue showConnect", 300);
      }
      break;
    default:
      break;
  }
}

void FTClipboardViewController::prepareForSegue(oxplatform::StoryboardSegue& segue, const void* sender) {
  OXViewController::prepareForSegue(segue, sender);
  if (segue.identifier() != kConnectSegue) return;
  // The destination is recognised by the interface it implements, not by its class; a screen
  // without it is shown with no factories handed over.
  if (auto* receiver = dynamic_cast<FTConnectViewModelFactoriesReceiver*>(segue.destinationViewController().get())) {
    receiver->setViewModelFactories(connectViewModelFactories);
  }
}

}  // namespace oxgui
