#pragma once
// The legal notices: the text file of the application's resources
// "copyright.txt", read as UTF-8 and shown escaped in the page that the log
// viewer uses too (TextFilePage), in a web view, with a grey activity
// indicator (40 × 40, centred on the web view) while the page loads. A
// missing file gives the page's head and tail only.

#include <memory>
#include <string>

#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/WebView.h"
#include "ui/widgets/OXViewController.h"

namespace oxgui {

class KQCopyrightViewController : public OXViewController, public oxplatform::WebViewDelegate {
 public:
  static constexpr char kNibName[] = "KQCopyrightViewController";

  explicit KQCopyrightViewController(std::string nibName = kNibName);
  ~KQCopyrightViewController() override;

  // Outlet, set by the nib.
  std::shared_ptr<oxplatform::WebView> m_WebView;
  // Only while the page loads.
  std::shared_ptr<oxplatform::ActivityIndicatorView> m_ActivityView;

  void viewDidLoad() override;
  void loadFile();
  void onBackButton();
  void webViewDidStartLoad(oxplatform::WebView& webView) override;
  void webViewDidFinishLoad(oxplatform::WebView& webView) override;

  // The page of the legal notices for a tablet or a phone.
  static std::string CopyrightPage(bool tablet);
};

}  // namespace oxgui
