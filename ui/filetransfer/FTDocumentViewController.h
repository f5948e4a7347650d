#pragma once
// The document screen (initial scene of the storyboard "FTDocument"): one
// file of the device, or a photo, in a web view (what is loaded is
// FTDocumentPage's choice; a photo is first copied into the hidden folder),
// titled with the element's name (none for a bare address). Its actions
// sheet mails the file as an attachment (MIME type "unknown", named by the
// last path component) or hands it to another application; with no taker an
// alert says so. The connect item switches to the partner's files within a
// session, else runs "showConnect", which has no scene here: that logs
// "FTDocumentViewController: no segue showConnect" (300). A text page that
// shows only the head of a long file logs "FTDocumentViewController: %1%
// shown up to %2% bytes" (200). Blocks hold the screen weakly. Main thread.
#include <memory>
#include <string>

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/DocumentInteractionController.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/WebView.h"
#include "ui/filetransfer/FTConnectBarButtonItem.h"
#include "ui/filetransfer/FTConnectViewModelFactoriesInterface.h"
#include "ui/filetransfer/FTDocumentViewModel.h"
#include "ui/filetransfer/FTSessionContainerViewControllerDelegate.h"
#include "ui/screens/IDocumentFileReceiver.h"
#include "ui/widgets/OXViewController.h"

namespace oxgui {

class FTDocumentViewController : public OXViewController,
                                 public IDocumentFileReceiver,
                                 public oxplatform::MailComposeViewControllerDelegate {
 public:
  static constexpr char kStoryboardName[] = "FTDocument";
  static constexpr char kConnectSegue[] = "showConnect";

  std::shared_ptr<FTDocumentViewModel> viewModel;
  std::shared_ptr<FTConnectViewModelFactoriesInterface> connectViewModelFactories;
  std::shared_ptr<FTSessionContainerViewControllerDelegate> containerDelegate() const {
    return m_containerDelegate.lock();
  }
  void setContainerDelegate(const std::shared_ptr<FTSessionContainerViewControllerDelegate>& delegate) {
    m_containerDelegate = delegate;
  }

  // Outlets (made by loadView).
  std::shared_ptr<oxplatform::WebView> webView;
  std::shared_ptr<FTConnectBarButtonItem> connectItem;
  std::shared_ptr<oxplatform::BarButtonItem> actionItem;
  // Kept while its menu is shown.
  std::shared_ptr<oxplatform::DocumentInteractionController> documentInteractionController;

  // A model of a "local" address, no element and no title (before the view loads).
  void setFileUrl(const std::string& localPath) override;

  void loadView() override;
  void viewDidLoad() override;
  void willTransitionToTraitCollection(const oxplatform::TraitCollection& collection) override;
  void prepareForSegue(oxplatform::StoryboardSegue& segue, const void* sender) override;

  void didTouchShowRemoteFilesButton(oxplatform::BarButtonItem& sender);
  void didToucActionButton(oxplatform::BarButtonItem& sender);
  void loadGivenFile();
  void showMailComposeView();
  void showShareFileDialog();

  void mailComposeControllerDidFinish(oxplatform::MailComposeViewController& controller,
                                      oxplatform::MailComposeResult result, const std::string& error) override;

 private:
  void ShowLocalFile(const std::string& path);
  void MailFile(const std::string& path);
  void ShareFile(const oxplatform::URL& url);
  // The address's path, or for a photo the path of its copy, to `next`.
  void WithLocalPath(std::function<void(FTDocumentViewController& screen, const std::string& path)> next);

  std::weak_ptr<FTSessionContainerViewControllerDelegate> m_containerDelegate;
};

}  // namespace oxgui
