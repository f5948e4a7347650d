/*
 * Turns the model's address into a local path and hands it to the web view, a mail draft or
 * another application. The three ways share WithLocalPath, which may answer later for a photo, so
 * the work that needs the path sits in ShowLocalFile, MailFile and ShareFile. loadView makes the
 * web view and bar items before viewDidLoad loads the file, and the model has to be set by then.
 * The action item leads to mailing and sharing, the connect item to the container or the connect
 * segue.
 */
#include "ui/filetransfer/FTDocumentViewController.h"

#include <boost/format.hpp>
#include <fstream>
#include <iterator>
#include <utility>

#include "core/runtime/Logging.h"
#include "core/runtime/NSStringTranslation.h"
#include "core/runtime/StringConversion.h"
#include "platform/Bundle.h"
#include "platform/PlatformString.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Drawing.h"
#include "ui/filetransfer/FTAssetFileLoader.h"
#include "ui/filetransfer/FTDocumentActionController.h"
#include "ui/filetransfer/FTDocumentPage.h"

namespace oxgui {

namespace {

std::string DocumentText(const char* textId) {
  const oxplatform::PlatformStringRef text = oxhelper::TLC(textId);
  // An id without a text is shown as the id itself, so the notice is not blank.
  return text ? text->ToUtf8() : std::string(textId);
}

// "/a/b.txt" gives "b.txt"; a path without a slash comes back unchanged.
std::string DocumentFileName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Replaces the whole model but reloads nothing. The page is loaded from viewDidLoad, so after that
// a call would change what is mailed and shared while the web view still shows the earlier file.
void FTDocumentViewController::setFileUrl(const std::string& localPath) {
  viewModel = std::make_shared<FTDocumentViewModel>();
  viewModel->setFileUrl(FTURL::localURLWithPath(localPath));
}

void FTDocumentViewController::loadView() {
  OXViewController::loadView();
  const std::shared_ptr<oxplatform::View> root = view();
  root->setBackgroundColor(oxplatform::WhiteColor());
  constexpr double kTop = 64;  // below the status and navigation bars
  const oxplatform::Rect bounds = root->bounds();
  // The frame starts 64 points down and is shorter by as much: bounds 800 high give a web view of
  // 736. The flexible mask then lets it follow the root's size.
  webView = std::make_shared<oxplatform::WebView>(oxplatform::Rect{0, kTop, bounds.width, bounds.height - kTop});
  webView->setAutoresizingMask(oxplatform::AutoresizingMask::kFlexibleWidth |
                               oxplatform::AutoresizingMask::kFlexibleHeight);
  webView->setScalesPageToFit(true);
  root->addSubview(webView);
  // The screen owns both items and the items own their actions, so a strong capture would form a
  // cycle that keeps the screen alive.
  const std::weak_ptr<FTDocumentViewController> weak = SharedAs<FTDocumentViewController>();
  connectItem = std::make_shared<FTConnectBarButtonItem>();
  connectItem->setAction([weak](oxplatform::BarButtonItem& sender) {
    if (const auto screen = weak.lock()) screen->didTouchShowRemoteFilesButton(sender);
  });
  actionItem = oxplatform::BarButtonItem::itemWithSystemItem(oxplatform::BarButtonSystemItem::Action);
  actionItem->setAction([weak](oxplatform::BarButtonItem& sender) {
    if (const auto screen = weak.lock()) screen->didToucActionButton(sender);
  });
  navigationItem()->setRightBarButtonItems({actionItem, connectItem});
}

void FTDocumentViewController::viewDidLoad() {
  OXViewController::viewDidLoad();
  // For a photo this may return before the copy exists; the title below does not wait for it.
  loadGivenFile();
  const std::optional<std::string> name = viewModel ? viewModel->fileName() : std::nullopt;
  setTitle(name ? oxplatform::PlatformString::StringWithUtf8(*name) : nullptr);
  if (connectItem) connectItem->updateItemWithTraitCollection(traitCollection());
}

void FTDocumentViewController::willTransitionToTraitCollection(const oxplatform::TraitCollection& collection) {
  OXViewController::willTransitionToTraitCollection(collection);
  // Uses the collection passed in, because the transition is still to come and traitCollection()
  // may describe the old width.
  if (connectItem) connectItem->updateItemWithTraitCollection(collection);
}

void FTDocumentViewController::didTouchShowRemoteFilesButton(oxplatform::BarButtonItem& sender) {
  // Within a session the container does the switch, and without a container the touch has no
  // effect. The segue is tried only when there is no session.
  if (viewModel && viewModel->hasSession()) {
    if (const auto container = containerDelegate()) container->showRemoteFiles();
    return;
  }
  if (!performSegueWithIdentifier(kConnectSegue, &sender)) {
    oxhelper::LogText(L"FTDocumentViewController: no segue showConnect", 300);
  }
}

void FTDocumentViewController::prepareForSegue(oxplatform::StoryboardSegue& segue, const void* sender) {
  OXViewController::prepareForSegue(segue, sender);
  if (segue.identifier() != kConnectSegue) return;
  // A destination that does not implement the receiver interface is left as it is. The factories
  // are handed over here because the receiver expects them before it is shown.
  if (auto* receiver = dynamic_cast<FTConnectViewModelFactoriesReceiver*>(segue.destinationViewController().get())) {
    receiver->setViewModelFactories(connectViewModelFactories);
  }
}

void FTDocumentViewController::didToucActionButton(oxplatform::BarButtonItem& sender) {
  const std::weak_ptr<FTDocumentViewController> weak = SharedAs<FTDocumentViewController>();
  const auto sheet = FTDocumentActionController::actionsControllerWithMailBlock(
      [weak] {
        if (const auto screen = weak.lock()) screen->showMailComposeView();
      },
      [weak] {
        if (const auto screen = weak.lock()) screen->showShareFileDialog();
      });
  // The pointer is tested because a sheet may have no popover controller; where there is one, it
  // is anchored to the item that was touched.
  if (oxplatform::PopoverPresentationController* popover = sheet->popoverPresentationController()) {
    popover->setBarButtonItem(sender.shared_from_this());
  }
  presentViewController(sheet, true);
}

// For a plain file `next` runs before this returns; for an asset it runs from the loader's
// callback. The screen is passed as an argument so that the blocks need not capture it. Loading,
// mailing and sharing each come through here, so each asks for its own copy of a photo.
void FTDocumentViewController::WithLocalPath(
    std::function<void(FTDocumentViewController& screen, const std::string& path)> next) {
  // With no model or no address `next` is not called, so the page stays empty and the mail and
  // share choices do nothing.
  if (!viewModel || !viewModel->fileUrl()) return;
  const FTURL& url = *viewModel->fileUrl();
  if (!url.hasAssetScheme()) {
    next(*this, url.path());
    return;
  }
  const std::weak_ptr<FTDocumentViewController> weak = SharedAs<FTDocumentViewController>();
  FTAssetFileLoader::copyAssetForURL(
      oxplatform::URL::URLWithString(url.path()),
      [weak, next = std::move(next)](const oxplatform::URL& copy) {
        // The screen may have been closed while the copy was made; the result is then dropped.
        if (const auto screen = weak.lock()) next(*screen, copy.path());
      },
      nullptr);
}

void FTDocumentViewController::loadGivenFile() {
  WithLocalPath([](FTDocumentViewController& screen, const std::string& path) { screen.ShowLocalFile(path); });
}

void FTDocumentViewController::ShowLocalFile(const std::string& path) {
  // The web view exists only after loadView, so an earlier call is ignored.
  if (!webView) return;
  const FTDocumentPage page = FTDocumentPage::pageForFile(path, DocumentText("IDS_FT_DOC_CORRUPTED"),
                                                          oxplatform::Bundle::mainBundle()->bundlePath().string());
  switch (page.load) {
    case FTDocumentPage::Load::Nothing:
      return;
    case FTDocumentPage::Load::Request:
      // The dereference holds because pageForFile fills request whenever it chooses Load::Request.
      webView->loadRequest(*page.request);
      return;
    case FTDocumentPage::Load::Page:
      break;
  }
  // Both switches are set before the load, so that a received HTML page is not started with
  // scripts still on.
  webView->setScriptsEnabled(page.scriptsEnabled);
  webView->setUserInteractionEnabled(page.takesTouches);
  webView->loadHTMLString(oxplatform::PlatformString::StringWithUtf8(page.html), page.baseURL);
  // The level is tested first to spare the formatting and conversion when the line would not be
  // logged. The entry names the file without its folders.
  if (page.cut && oxhelper::GetLogLevel() <= 200) {
    oxhelper::LogFormatted(boost::wformat(L"FTDocumentViewController: %1% shown up to %2% bytes") %
                               oxhelper::Utf82WString(DocumentFileName(path), true) % FTDocumentPage::kTextLimit,
                           200);
  }
}

void FTDocumentViewController::showMailComposeView() {
  WithLocalPath([](FTDocumentViewController& screen, const std::string& path) { screen.MailFile(path); });
}

void FTDocumentViewController::MailFile(const std::string& path) {
  // The attachment is the whole file: the user asked for it.
  std::ifstream in(path, std::ios::binary);
  oxplatform::Data data;
  // Binary mode and the stream buffer iterators pass the bytes on unchanged, with whitespace and
  // line ends kept.
  if (in) data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const auto mail = std::make_shared<oxplatform::MailComposeViewController>();
  // The screen is the delegate because it has to close the composer itself, in
  // mailComposeControllerDidFinish.
  mail->setMailComposeDelegate(SharedAs<FTDocumentViewController>());
  mail->addAttachmentData(std::move(data), "unknown", DocumentFileName(path));
  presentViewController(mail, true);
}

void FTDocumentViewController::showShareFileDialog() {
  WithLocalPath([](FTDocumentViewController& screen, const std::string& path) {
    screen.ShareFile(oxplatform::URL::FileURLWithPath(path));
  });
}

void FTDocumentViewController::ShareFile(const oxplatform::URL& url) {
  // Held in a member because a local pointer would let go of the controller on return, while its
  // menu may still be open.
  documentInteractionController = oxplatform::DocumentInteractionController::interactionControllerWithURL(url);
  // The menu hangs on actionItem, the same item that opened the sheet. A false result means that
  // no menu was shown, and the alert below takes its place.
  if (documentInteractionController->presentOptionsMenuFromBarButtonItem(actionItem, true)) return;
  const auto alert = oxplatform::AlertController::alertControllerWithTitle(
      oxhelper::TLC("IDS_OXBRINDLE_TITLE"), oxhelper::TLC("IDS_FT_NO_APP_TO_OPEN"),
      oxplatform::AlertControllerStyle::Alert);
  alert->addAction(oxplatform::AlertAction::actionWithTitle(oxhelper::TLC("IDS_OK"),
                                                            oxplatform::AlertActionStyle::Default, nullptr));
  presentViewController(alert, true);
}

void FTDocumentViewController::mailComposeControllerDidFinish(oxplatform::MailComposeViewController& controller,
                                                              oxplatform::MailComposeResult, const std::string&) {
  // Result and error are not looked at: the composer closes the same way whether the mail was
  // sent, cancelled or failed.
  controller.dismissViewControllerAnimated(true);
}

}  // namespace oxgui
