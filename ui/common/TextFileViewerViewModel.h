#pragma once
// The model of a screen that shows one text file as a web page and offers
// mailing, copying, deleting and refreshing. The file is chosen by the log
// viewer's short names: "logfile" is the logger's current log file,
// "connections" the connections list in the logger's log directory, any
// other name the copyright text among the application's resources. The
// paths come from a logger object (LoggerProtocol; CLoggingLogger adapts the
// process's logger); without one the two log names have no file.
//
// The page (fileContent) is a fixed HTML document of 25 lines with two
// floating jump links; its 21st line is the file's text read as UTF-8 (a
// sequence that is no UTF-8 shows as U+FFFD) with "&", "<" and ">" escaped,
// so that a logged partner's name or chat line stays text and never becomes
// markup. A copy to the pasteboard takes the same text unescaped. A file
// that cannot be read gives an empty page and copies nothing (logged).
//
// Mailing hands the mail composer (addressed to the vendor's support for
// "logfile") or, on a device that cannot send mail, an error alert to the
// screen's presenter block. Its texts are the meeting product's
// ("IDS_QUORREL_...").
//
// Main thread only. Made by Create (owned by a shared pointer: the composer
// holds it as its delegate).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/PlatformString.h"
#include "platform/ui/MailComposeViewController.h"

namespace oxplatform {
class ViewController;
}

namespace oxgui {

// Where the logger keeps its files, and its re-open after the file went.
class LoggerProtocol {
 public:
  virtual ~LoggerProtocol() = default;
  virtual std::filesystem::path getLogfileName() const = 0;
  virtual std::filesystem::path getHomeLogDirectory() const = 0;
  virtual void reInitLogging() = 0;
};

// The process's logger (CLogging) as a LoggerProtocol.
class CLoggingLogger : public LoggerProtocol {
 public:
  std::filesystem::path getLogfileName() const override;
  std::filesystem::path getHomeLogDirectory() const override;
  void reInitLogging() override;
};

// What a text file viewer screen asks of its model.
class TextFileViewerProtocol {
 public:
  // Takes the composer or the alert to show.
  using Presenter = std::function<void(const std::shared_ptr<oxplatform::ViewController>& controller)>;

  virtual ~TextFileViewerProtocol() = default;
  virtual const std::string& getLogFileContents() const = 0;
  virtual void emailLogFileAsAttachmentUsingPresenter(const Presenter& presenter) = 0;
  virtual void refreshLogFile() = 0;
  virtual void clearLogFile() = 0;
  virtual bool canShare() const = 0;
  virtual void setCanShare(bool value) = 0;
  virtual bool canSendEmail() const = 0;
  virtual void setCanSendEmail(bool value) = 0;
  virtual bool canCopyToClipboard() const = 0;
  virtual void setCanCopyToClipboard(bool value) = 0;
  virtual bool canDelete() const = 0;
  virtual void setCanDelete(bool value) = 0;
  virtual bool canRefresh() const = 0;
  virtual void setCanRefresh(bool value) = 0;
  virtual const std::string& fileContent() const = 0;
  virtual const oxplatform::PlatformStringRef& viewTitle() const = 0;
  virtual void setViewTitle(oxplatform::PlatformStringRef title) = 0;
  virtual void performShare() {}
  virtual void copyToClipboard() {}
};

class TextFileViewerViewModel : public TextFileViewerProtocol,
                                public oxplatform::MailComposeViewControllerDelegate,
                                public std::enable_shared_from_this<TextFileViewerViewModel> {
 public:
  static constexpr char kSupportMailbox[] = "support@oxbrindle.invalid";
  static constexpr char kSupportName[] = "Oxbrindle Support";
  // The most of a file that is read (its end, for a longer one).
  static constexpr std::uintmax_t kMaxFileBytes = 32u << 20;
  // The page's line that holds the file's text (from 1).
  static constexpr int kTextLine = 21;

  // The file's name, the logger (may be null) and the device's ID (for the
  // mail's subject); then the page is read.
  static std::shared_ptr<TextFileViewerViewModel> initWithLogFileName(const std::string& fileName,
                                                                      std::shared_ptr<LoggerProtocol> logger,
                                                                      std::optional<std::uint32_t> wendrakeID);
  static std::shared_ptr<TextFileViewerViewModel> initWithLogFileName(const std::string& fileName,
                                                                      std::optional<std::uint32_t> wendrakeID);
  static std::shared_ptr<TextFileViewerViewModel> initWithLogFileName(const std::string& fileName);

  // The page around an already escaped text.
  static std::string Page(const std::string& escapedText);

  // Use initWithLogFileName.
  TextFileViewerViewModel(std::string fileName, std::shared_ptr<LoggerProtocol> logger,
                          std::optional<std::uint32_t> wendrakeID);

  const std::string& fileName() const { return m_fileName; }
  std::optional<std::uint32_t> wendrakeID() const { return m_wendrakeID; }
  const std::shared_ptr<LoggerProtocol>& logger() const { return m_logger; }
  // Empty when the name's file has no path (a log name without a logger).
  std::filesystem::path getFilePath() const;

  const std::string& getLogFileContents() const override { return m_fileContent; }
  void emailLogFileAsAttachmentUsingPresenter(const Presenter& presenter) override;
  void refreshLogFile() override;
  // Only when deleting is offered: the file goes, the page empties, the logger re-opens.
  void clearLogFile() override;
  bool canShare() const override { return m_canShare; }
  void setCanShare(bool value) override { m_canShare = value; }
  bool canSendEmail() const override { return m_canSendEmail; }
  void setCanSendEmail(bool value) override { m_canSendEmail = value; }
  bool canCopyToClipboard() const override { return m_canCopyToClipboard; }
  void setCanCopyToClipboard(bool value) override { m_canCopyToClipboard = value; }
  bool canDelete() const override { return m_canDelete; }
  void setCanDelete(bool value) override { m_canDelete = value; }
  bool canRefresh() const override { return m_canRefresh; }
  void setCanRefresh(bool value) override { m_canRefresh = value; }
  const std::string& fileContent() const override { return m_fileContent; }
  const oxplatform::PlatformStringRef& viewTitle() const override { return m_viewTitle; }
  void setViewTitle(oxplatform::PlatformStringRef title) override { m_viewTitle = std::move(title); }
  void performShare() override {}
  void copyToClipboard() override;

  // Dismisses the composer, animated.
  void mailComposeControllerDidFinish(oxplatform::MailComposeViewController& controller,
                                      oxplatform::MailComposeResult result, const std::string& error) override;

 private:
  // The file's text read as UTF-8; none (logged) when it cannot be read.
  std::optional<std::string> ReadText() const;

  const std::string m_fileName;
  const std::shared_ptr<LoggerProtocol> m_logger;
  const std::optional<std::uint32_t> m_wendrakeID;
  bool m_canShare = false;
  bool m_canSendEmail = false;
  bool m_canCopyToClipboard = false;
  bool m_canDelete = false;
  bool m_canRefresh = false;
  std::string m_fileContent;
  oxplatform::PlatformStringRef m_viewTitle;
};

}  // namespace oxgui
