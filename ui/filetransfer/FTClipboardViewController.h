#pragma once
// The clipboard bar at the bottom of every file list (nib "FTClipboardView",
// embedded by the lists): the number of marked entries and one action button
// whose title and tap follow the model's action.
//
// | action | title: regular width / other widths             | tap                |
// | 1      | "IDS_FT_CB_SEND_IPAD" / "IDS_FT_CB_SEND"       | delegate's showOtherSide |
// | 2      | "IDS_FT_CB_RECEIVE_IPAD" / "IDS_FT_CB_RECEIVE" | delegate's showOtherSide |
// | 3, 4   | "IDS_FT_CB_DROP"                               | delegate's transferFiles |
// | 5      | "IDS_FT_CB_CONNECT_IPAD" / "IDS_FT_CB_CONNECT" | segue "showConnect"      |
// Any other action: no title, a tap does nothing. The title follows the
// horizontal size class at once when the device turns. Main thread only.
#include <cstdint>
#include <memory>

#include "platform/ui/Control.h"
#include "platform/ui/Label.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/ViewController.h"
#include "ui/filetransfer/FTClipboardViewModel.h"
#include "ui/filetransfer/FTConnectViewModelFactoriesInterface.h"
#include "ui/support/KVOControllerHelper.h"
#include "ui/widgets/OXViewController.h"

namespace oxgui {

// The list screen that embeds the bar; both operations are optional (the
// base does nothing).
class FTClipboardViewControllerDelegate {
 public:
  virtual ~FTClipboardViewControllerDelegate() = default;
  // Drop the marked entries into the shown folder.
  virtual void transferFiles() {}
  // Switch to the list of the other side.
  virtual void showOtherSide() {}
};

class FTClipboardViewController : public OXViewController {
 public:
  static constexpr char kNibName[] = "FTClipboardView";
  static constexpr char kConnectSegue[] = "showConnect";

  // The bar's view from the nib "FTClipboardView" (registered here when it
  // is not yet).
  FTClipboardViewController();
  // Registers the nib "FTClipboardView": the count label at the left, the
  // action button and the reset button at the right.
  static void registerNib();

  // Set by the embedding list before the bar loads.
  std::shared_ptr<FTClipboardViewModel> viewModel;
  std::shared_ptr<FTConnectViewModelFactoriesInterface> connectViewModelFactories;
  std::shared_ptr<FTClipboardViewControllerDelegate> delegate() const { return m_delegate.lock(); }
  void setDelegate(const std::shared_ptr<FTClipboardViewControllerDelegate>& delegate) { m_delegate = delegate; }

  // Outlets, set by the nib.
  std::shared_ptr<oxplatform::Button> clipboardCopyPasteButton;
  std::shared_ptr<oxplatform::Button> resetButton;
  std::shared_ptr<oxplatform::Label> itemCountLabel;

  void viewDidLoad() override;
  void willTransitionToTraitCollection(const oxplatform::TraitCollection& collection) override;
  void prepareForSegue(oxplatform::StoryboardSegue& segue, const void* sender) override;

  void traitCollectionDidChange(const oxplatform::TraitCollection& collection);
  void updateItemCountLabel();
  void updateButtonTitleWithTraitCollection(const oxplatform::TraitCollection& collection);
  void didTouchResetButton();
  void didTouchCopyPasteButton();

 private:
  std::weak_ptr<FTClipboardViewControllerDelegate> m_delegate;
  KVOControllerHelper m_kvo;
};

}  // namespace oxgui
