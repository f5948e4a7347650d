#pragma once
// The log viewer: one text file, chosen by a short name, shown as a web page
// with a button that jumps between its beginning and its end; the file can
// be copied to the pasteboard, deleted and mailed to the vendor's support.
// "logfile" is the logger's current log file, "connections" the connections
// list in the default log directory, any other name the copyright text of the
// application's resources. Mailing "logfile" zips the current and the
// previous log file ("Oxbrindle_Logfiles.zip" in the log directory, removed
// again in every case); any other file goes as plain text.
//
// The page shows the file's text read as UTF-8 (a sequence that is no UTF-8
// shows as U+FFFD) with "&", "<" and ">" escaped: a partner's name, a chat
// line or a file name that was logged stays text and never becomes markup.
//
// Main thread only; the file reads and the zipping block it while they run.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Control.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/WebView.h"
#include "ui/widgets/OXViewController.h"

namespace oxhelper {
class ISettings;
}

namespace oxgui {

// What the screen's owner may hang on it; the screen only keeps it.
class LogViewControllerDelegate {
 public:
  virtual ~LogViewControllerDelegate() = default;
};

class LogViewController : public OXViewController,
                          public oxplatform::WebViewDelegate,
                          public oxplatform::MailComposeViewControllerDelegate {
 public:
  static constexpr char kSupportMailbox[] = "support@oxbrindle.invalid";
  static constexpr char kLogArchiveName[] = "Oxbrindle_Logfiles.zip";
  // The most of a file that is read (its end, for a longer one).
  static constexpr std::uintmax_t kMaxFileBytes = 32u << 20;

  // The view from the nib of that name; the device's ID for a mail's subject
  // from the settings given, else from the GUI's user settings.
  explicit LogViewController(std::string nibName, std::shared_ptr<oxhelper::ISettings> settings = nullptr);
  ~LogViewController() override;

  // Outlets, set by the nib.
  std::shared_ptr<oxplatform::WebView> logWebView;
  std::shared_ptr<oxplatform::Button> scrollButton;
  // Shown while the page loads.
  std::shared_ptr<oxplatform::ActivityIndicatorView> activityView;
  // The next jump goes to the end.
  bool scrollDown = true;

  std::shared_ptr<LogViewControllerDelegate> delegate() const { return m_delegate; }
  void setDelegate(std::shared_ptr<LogViewControllerDelegate> delegate) { m_delegate = std::move(delegate); }
  // Before the view loads.
  void setFilename(const std::string& name);
  const std::string& fileName() const { return m_fileName; }
  std::filesystem::path getFilePath() const;
  // The current and the previous log file in the logger's log directory.
  std::vector<std::filesystem::path> getLogFilePaths() const;

  void viewDidLoad() override;
  void loadLog();
  void deleteFile();
  void deleteCurrentFile();
  void jumpToEndofPage();
  void copyToPasteboard();
  void composeEmail();

  void mailComposeControllerDidFinish(oxplatform::MailComposeViewController& controller,
                                      oxplatform::MailComposeResult result, const std::string& error) override;
  void webViewDidStartLoad(oxplatform::WebView& webView) override;
  void webViewDidFinishLoad(oxplatform::WebView& webView) override;

 private:
  // The archive of the log files that exist; false (logged) when it could
  // not be made whole.
  bool ZipLogFiles(const std::filesystem::path& archive) const;

  std::shared_ptr<oxhelper::ISettings> m_settings;
  std::shared_ptr<LogViewControllerDelegate> m_delegate;
  std::string m_fileName;
};

// Registers the nibs "LogView" and "LogView_iPad": the web view filling the
// screen below the navigation bar and the jump button at its bottom right.
void RegisterLogViewNibs();

}  // namespace oxgui
