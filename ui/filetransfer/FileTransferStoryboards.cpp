/*
 * Builds the file-transfer screens' two storyboards in memory, registers them by name and installs
 * the maker of the document screen's model. A scene is a maker function under an identifier, and a
 * segue joins two identifiers. Makers that need another scene look its storyboard up by name when
 * they run, so registration has to come before the first of those scenes is asked for.
 */
#include "ui/filetransfer/FileTransferStoryboards.h"

#include <memory>

#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "ui/filetransfer/FTClipboardViewController.h"
#include "ui/filetransfer/FTDocumentViewController.h"
#include "ui/filetransfer/FTDocumentViewModel.h"
#include "ui/filetransfer/FTLocalFileListViewController.h"
#include "ui/filetransfer/FTLocalFilesNavigationController.h"
#include "ui/filetransfer/FTLocalFilesViewModel.h"
#include "ui/filetransfer/FTProgressViewController.h"
#include "ui/filetransfer/FTRemoteFileListViewController.h"
#include "ui/filetransfer/FTSessionContainerViewController.h"

namespace oxgui {

namespace {

// Each identifier serves both as the name a scene is added under and as an end of a segue, so the
// two uses have to stay the same text.
constexpr char kClipboardScene[] = "FTClipboardViewController";
constexpr char kDocumentScene[] = "FTDocumentViewController";
constexpr char kNavigationScene[] = "FTLocalFilesNavigationController";
constexpr char kRemoteNavigationScene[] = "FTRemoteFilesNavigationController";
constexpr char kProgressScene[] = "FTProgressViewController";

// The document screen as the storyboard "FTDocument" makes it (its segues
// are found there).
std::shared_ptr<oxplatform::ViewController> DocumentScreen() {
  // Looked up when the scene is made, not when it is added; without a registered "FTDocument" the
  // result is null and there is no screen to show.
  const auto storyboard = oxplatform::Storyboard::storyboardWithName(FTDocumentViewController::kStoryboardName);
  return storyboard ? storyboard->instantiateInitialViewController() : nullptr;
}

}  // namespace

void RegisterFileTransferStoryboards() {
  using oxplatform::SegueKind;
  auto document = std::make_shared<oxplatform::Storyboard>(FTDocumentViewController::kStoryboardName);
  document->addScene(kDocumentScene, [] { return std::make_shared<FTDocumentViewController>(); });
  document->setInitialScene(kDocumentScene);
  oxplatform::Storyboard::registerStoryboard(document);

  using List = FTLocalFileListViewController;
  auto local = std::make_shared<oxplatform::Storyboard>(List::kStoryboardName);
  local->addScene(List::kSceneIdentifier, [] { return std::make_shared<List>(); });
  local->addScene(kDocumentScene, &DocumentScreen);
  local->addScene(kClipboardScene, [] { return std::make_shared<FTClipboardViewController>(); });
  // Finds its own storyboard by name instead of capturing the local pointer: a maker stored in the
  // storyboard that also owned it would be a reference cycle. A missing storyboard or list gives
  // null, never a stack without a root.
  local->addScene(kNavigationScene, []() -> std::shared_ptr<oxplatform::ViewController> {
    const auto storyboard = oxplatform::Storyboard::storyboardWithName(List::kStoryboardName);
    const auto first = storyboard ? storyboard->instantiateViewControllerWithIdentifier(List::kSceneIdentifier) : nullptr;
    return first ? oxplatform::NavigationController::withRootViewController<FTLocalFilesNavigationController>(first)
                 : nullptr;
  });
  local->setInitialScene(List::kSceneIdentifier);
  // These three segues lead from the list scene back to the list scene, so each step down shows
  // another list of the same class; which content it shows is not decided here.
  for (const char* segue : {List::kShowFolderSegue, List::kShowAssetGroupsSegue, List::kShowUserTempFolderSegue}) {
    local->addSegue(List::kSceneIdentifier, segue, List::kSceneIdentifier, SegueKind::Show);
  }
  local->addSegue(List::kSceneIdentifier, List::kShowFileSegue, kDocumentScene, SegueKind::Show);
  local->addSegue(List::kSceneIdentifier, List::kEmbedClipboardSegue, kClipboardScene, SegueKind::Embed);

  // The session screen, presented by the device-side stack, with its two
  // panes and the progress dialog.
  using Session = FTSessionContainerViewController;
  using Remote = FTRemoteFileListViewController;
  local->addScene(Session::kSceneIdentifier, [] { return std::make_shared<Session>(); });
  local->addScene(Remote::kSceneIdentifier, [] { return std::make_shared<Remote>(); });
  // The partner's side uses the plain navigation controller, while the device's side above needs
  // its own class, which carries the segue to the session screen.
  local->addScene(kRemoteNavigationScene, []() -> std::shared_ptr<oxplatform::ViewController> {
    const auto storyboard = oxplatform::Storyboard::storyboardWithName(List::kStoryboardName);
    const auto first = storyboard ? storyboard->instantiateViewControllerWithIdentifier(Remote::kSceneIdentifier)
                                  : nullptr;
    return first ? oxplatform::NavigationController::withRootViewController(first) : nullptr;
  });
  local->addScene(kProgressScene, [] { return std::make_shared<FTProgressViewController>(); });
  // The segue starts at the navigation scene, not at the list inside it, so it is the stack that
  // must perform it. The graph loops here: the stack presents the session screen, which embeds the
  // same navigation scene again, with a new list as its root.
  local->addSegue(kNavigationScene, FTLocalFilesNavigationController::kShowSessionSegue, Session::kSceneIdentifier,
                  SegueKind::Present);
  local->addSegue(Session::kSceneIdentifier, Session::kEmbedLocalFilesSegue, kNavigationScene, SegueKind::Embed);
  local->addSegue(Session::kSceneIdentifier, Session::kEmbedRemoteFilesSegue, kRemoteNavigationScene,
                  SegueKind::Embed);
  local->addSegue(Session::kSceneIdentifier, Session::kShowProgressSegue, kProgressScene, SegueKind::Present);
  local->addSegue(Remote::kSceneIdentifier, Remote::kShowFolderSegue, Remote::kSceneIdentifier, SegueKind::Show);
  local->addSegue(Remote::kSceneIdentifier, Remote::kEmbedClipboardSegue, kClipboardScene, SegueKind::Embed);
  // Registered after the last scene and segue are in place, so that a lookup by name finds the
  // whole graph.
  oxplatform::Storyboard::registerStoryboard(local);

  // The maker is set on the class, not on one list, so the lists need not know how the document
  // model is made. The model is made from the element first and gets the session afterwards,
  // before the caller sees it.
  FTLocalFilesViewModel::setDocumentViewModelMaker(
      [](const std::shared_ptr<FTElement>& element, const std::shared_ptr<FTSession>& session) {
        auto model = FTDocumentViewModel::initWithFile(element);
        model->setSession(session);
        return model;
      });
}

}  // namespace oxgui
