#pragma once
// A web view that shows an HTML page given as a string, without a base
// address or with one. Loading tells the delegate (held weakly) from the main
// queue, after the load call has returned: the start, then the finish; a new load or
// stopLoading drops what an earlier load has not delivered yet. Scripts are
// recorded (the last 64) and the page's own jump function,
// "jumpToAnchor('NAME')", moves to the anchor NAME when the page defines it.
// What the page shows is its text without markup (WebPageText). A request
// loads the page at an address instead (recorded, nothing is fetched); the
// scripts switch is recorded with each load.
#include "platform/UserDefaults.h"
#include "platform/ui/View.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace oxplatform {

class WebView;

class WebViewDelegate {
 public:
  virtual ~WebViewDelegate() = default;
  virtual void webViewDidStartLoad(WebView&) {}
  virtual void webViewDidFinishLoad(WebView&) {}
};

class WebView : public View {
 public:
  static constexpr size_t kRecordedScripts = 64;

  explicit WebView(Rect frame = {});

  std::shared_ptr<WebViewDelegate> delegate() const;
  void setDelegate(const std::shared_ptr<WebViewDelegate>& delegate);
  bool scalesPageToFit() const;
  void setScalesPageToFit(bool scales);

  void loadHTMLString(PlatformStringRef html, std::optional<URL> baseURL);
  // The page at the address (a file's URL): html() becomes nil, baseURL none.
  void loadRequest(const URL& url);
  // The page last loaded; nil before the first load and after a request.
  PlatformStringRef html() const;
  const std::optional<URL>& baseURL() const;
  // The address of the last request; none before one and after a page.
  const std::optional<URL>& request() const;
  // Whether pages run their scripts (on by default).
  bool scriptsEnabled() const;
  void setScriptsEnabled(bool enabled);
  // The switch as it stood at the last load.
  bool loadedWithScripts() const;
  bool isLoading() const;
  void stopLoading();

  // Runs the script on the page; the result is "" (no script of the page
  // gives a value).
  PlatformStringRef stringByEvaluatingJavaScriptFromString(const PlatformStringRef& script);
  // The scripts run, oldest first.
  const std::deque<std::string>& evaluatedScripts() const;
  // The anchor the page last jumped to; "" before any jump and after a load.
  const std::string& anchor() const;
  // What the page shows: WebPageText of the page.
  std::string pageText() const;

 protected:
  std::string dumpDetails() const override;

 private:
  void Deliver(std::uint64_t load, bool finish);
  void StartLoad();

  std::weak_ptr<WebViewDelegate> delegate_;
  bool scalesPageToFit_ = false;
  PlatformStringRef html_;
  std::optional<URL> baseURL_;
  std::optional<URL> request_;
  bool scriptsEnabled_ = true;
  bool loadedWithScripts_ = true;
  std::uint64_t load_ = 0;  // the load whose calls are still to come
  bool loading_ = false;
  std::deque<std::string> scripts_;
  std::string anchor_;
};

// The text an HTML page shows (UTF-8): markup left out, the content of
// script and style elements too, and the character references decoded (the
// named ones amp, lt, gt, quot, apos and nbsp, and numeric ones; any other
// stays as it stands). Bytes that are no UTF-8 come out as U+FFFD.
std::string WebPageText(std::string_view html);

}  // namespace oxplatform
