/*
 * Shows a text file of the application's bundle in a web view, wrapped as an HTML page. The view's
 * loading makes the screen the web view's delegate first and starts the page after, so that the
 * load callbacks can put up the activity indicator and take it down. The destructor stops a
 * running load and detaches the delegate.
 */
#include "ui/screens/KQCopyrightViewController.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>

#include "core/runtime/NSStringTranslation.h"
#include "platform/Bundle.h"
#include "platform/DeviceProfile.h"
#include "platform/ui/NavigationController.h"
#include "ui/support/TextFilePage.h"
#include "ui/widgets/OXBarButtonItem.h"

namespace oxgui {
namespace {

// The file's bytes; none when it cannot be read.
std::optional<std::string> ReadFile(const std::filesystem::path& path) {
  if (path.empty()) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

KQCopyrightViewController::KQCopyrightViewController(std::string nibName) : OXViewController(std::move(nibName)) {
  setTitle(oxhelper::TLC("IDS_KQ_COPYRIGHT_TITLE"));
}

KQCopyrightViewController::~KQCopyrightViewController() {
  // The web view is shared and may outlive the screen, so the load ends and the delegate goes
  // before the screen does.
  if (m_WebView) {
    m_WebView->stopLoading();
    m_WebView->setDelegate(nullptr);
  }
}

void KQCopyrightViewController::viewDidLoad() {
  OXViewController::viewDidLoad();
  const auto self = SharedAs<KQCopyrightViewController>();
  if (m_WebView) m_WebView->setDelegate(self);
  loadFile();
  // Style 1 makes no item: the bar keeps its standard back button.
  navigationItem()->setLeftBarButtonItem(
      OXBarButtonItem::initWithTitle(oxhelper::TLC("IDS_NAVIGATE_BACK"), 1, self, &KQCopyrightViewController::onBackButton));
}

std::string KQCopyrightViewController::CopyrightPage(bool tablet) {
  const std::optional<std::string> text = ReadFile(oxplatform::Bundle::mainBundle()->pathForResource("copyright", "txt"));
  return TextFilePage::Page(text ? *text : std::string(), tablet);
}

void KQCopyrightViewController::loadFile() {
  // Without the outlet there is nothing to fill, and the file isn't read.
  if (!m_WebView) return;
  m_WebView->setScalesPageToFit(true);
  const bool tablet = oxplatform::GetDeviceProfile().idiom == oxplatform::UserInterfaceIdiom::Pad;
  m_WebView->loadHTMLString(oxplatform::PlatformString::StringWithUtf8(CopyrightPage(tablet)), std::nullopt);
}

void KQCopyrightViewController::onBackButton() {
  if (const auto navigation = navigationController()) navigation->popViewControllerAnimated(true);
}

void KQCopyrightViewController::webViewDidStartLoad(oxplatform::WebView& webView) {
  // A second start before a finish replaces the indicator. The old one must leave the view first,
  // since only the newest is remembered.
  if (m_ActivityView) m_ActivityView->removeFromSuperview();
  m_ActivityView = std::make_shared<oxplatform::ActivityIndicatorView>(oxplatform::ActivityIndicatorViewStyle::Gray);
  const oxplatform::Rect area = webView.bounds();
  // Half of 40 is taken off each middle: bounds of 320 by 400 at the origin give the corner 140,
  // 180.
  m_ActivityView->setFrame({area.midX() - 20, area.midY() - 20, 40, 40});
  m_ActivityView->startAnimating();
  webView.addSubview(m_ActivityView);
}

void KQCopyrightViewController::webViewDidFinishLoad(oxplatform::WebView&) {
  // A finish with no indicator up changes nothing.
  if (!m_ActivityView) return;
  m_ActivityView->stopAnimating();
  m_ActivityView->removeFromSuperview();
  m_ActivityView.reset();
}

}  // namespace oxgui
