/*
 * Loads one text file, chosen by a short name, and offers it as an HTML page, as clipboard text or
 * as a mail attachment. The constructor settles the name, title and starting flags; the factory
 * then reads the file, and later changes show only after another refreshLogFile. Page and
 * clipboard go through ReadText, which makes the bytes valid UTF-8, while the mail takes the bytes
 * as they are. Each of them asks getFilePath again and uses the same size-capped reader, so the
 * path follows the logger.
 */
#include "ui/common/TextFileViewerViewModel.h"

#include <boost/format.hpp>

#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include "core/runtime/CLogging.h"
#include "core/runtime/Logging.h"
#include "core/runtime/NSStringTranslation.h"
#include "core/runtime/StringConversion.h"
#include "platform/Bundle.h"
#include "platform/DeviceProfile.h"
#include "platform/Pasteboard.h"
#include "platform/Utf8.h"
#include "platform/ui/AlertController.h"
#include "ui/support/TextFilePage.h"

namespace oxgui {

namespace fs = std::filesystem;

namespace {

constexpr char kLogFile[] = "logfile";
constexpr char kConnections[] = "connections";
constexpr char kCopyright[] = "copyright";

oxplatform::PlatformStringRef S(const std::string& text) { return oxplatform::PlatformString::StringWithUtf8(text); }

std::string Utf8(const oxplatform::PlatformStringRef& text) { return text ? text->ToUtf8() : std::string(); }

void LogFailure(const wchar_t* what, const fs::path& path, const std::string& reason) {
  // Skips building the message when the level is above 200, the level it would be logged at.
  if (oxhelper::GetLogLevel() > 200) return;
  // Boost's format throws if the number of arguments differs from the placeholders, so the three
  // must stay matched.
  oxhelper::LogFormatted(boost::wformat(L"TextFileViewerViewModel: %1% %2%: %3%") % what %
                             oxhelper::Utf82WString(path.string(), true) % oxhelper::Utf82WString(reason, true),
                         200);
}

// The file's bytes (its last kMaxFileBytes); none when it cannot be read.
std::optional<std::string> ReadFileBytes(const fs::path& path) {
  if (path.empty()) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // tellg gives -1 on failure, for instance when the path cannot be measured by seeking.
  if (size < 0) return std::nullopt;
  const auto most = static_cast<std::streamoff>(TextFileViewerViewModel::kMaxFileBytes);
  // Keeps the end of a long file, where a log's newest entries are: of 40 MiB the first 8 MiB are
  // skipped and 32 MiB read. The start may then fall inside a UTF-8 sequence, which ReadText's
  // conversion deals with.
  const std::streamoff start = size > most ? size - most : 0;
  in.seekg(start);
  std::string bytes(static_cast<std::size_t>(size - start), '\0');
  // A file that shrinks after it was measured makes the read fall short and gives none, not a
  // string padded with zero bytes. An empty file skips the read and gives an empty string, which
  // callers can tell from a failure.
  if (!bytes.empty() && !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
  return bytes;
}

// The device's model as its users call it.
std::string LocalizedModel() {
  return oxplatform::GetDeviceProfile().idiom == oxplatform::UserInterfaceIdiom::Pad ? "iPad" : "iPhone";
}

}  // namespace

// ---- the process's logger --------------------------------------------------------------------

fs::path CLoggingLogger::getLogfileName() const { return fs::path(oxhelper::CLogging::Instance().GetLogFilePath()); }

fs::path CLoggingLogger::getHomeLogDirectory() const {
  return fs::path(oxhelper::CLogging::Instance().GetLogDirectory());
}

void CLoggingLogger::reInitLogging() { oxhelper::CLogging::Instance().Reopen(); }

// ---- the model -------------------------------------------------------------------------------

std::shared_ptr<TextFileViewerViewModel> TextFileViewerViewModel::initWithLogFileName(
    const std::string& fileName, std::shared_ptr<LoggerProtocol> logger, std::optional<std::uint32_t> wendrakeID) {
  // The object must be owned by a shared pointer before it can mail, since the composer's delegate
  // comes from shared_from_this.
  auto model = std::make_shared<TextFileViewerViewModel>(fileName, std::move(logger), wendrakeID);
  model->refreshLogFile();
  return model;
}

std::shared_ptr<TextFileViewerViewModel> TextFileViewerViewModel::initWithLogFileName(
    const std::string& fileName, std::optional<std::uint32_t> wendrakeID) {
  return initWithLogFileName(fileName, nullptr, wendrakeID);
}

std::shared_ptr<TextFileViewerViewModel> TextFileViewerViewModel::initWithLogFileName(const std::string& fileName) {
  return initWithLogFileName(fileName, nullptr, std::nullopt);
}

TextFileViewerViewModel::TextFileViewerViewModel(std::string fileName, std::shared_ptr<LoggerProtocol> logger,
                                                 std::optional<std::uint32_t> wendrakeID)
    : m_fileName(std::move(fileName)), m_logger(std::move(logger)), m_wendrakeID(wendrakeID) {
  const bool copyright = m_fileName == kCopyright;
  m_canSendEmail = !copyright;
  m_canShare = !copyright;
  m_canDelete = m_fileName == kLogFile;
  m_canRefresh = m_fileName == kLogFile;
  m_viewTitle = oxhelper::TLC(copyright ? "IDS_QUORREL_COPYRIGHT" : "IDS_QUORREL_LOGS");
}

// Inserts the text as it is, so the caller must have escaped it; refreshLogFile does so with
// TextFilePage::EscapedText.
std::string TextFileViewerViewModel::Page(const std::string& escapedText) {
  static const char* const kBefore[] = {
      "<!DOCTYPE html>",
      "<html>",
      "<head>",
      "<meta name=\"viewport\" content=\"initial-scale=1.0, maximum-scale=2.0\" />",
      "<style>",
      "body { height:100%;overflow-y: scroll; padding: 20px; }",
      ".gotoTop { display:block; position:fixed; top:5px; left:5px; font-size: 25pt; }",
      ".gotoBtm { display:block; position:fixed; bottom:5px; left:5px; font-size: 25pt; }",
      "a, a:visited, a:active { text-decoration: none; color: green; } ",
      "</style>",
      "</head>",
      "<body>",
      "<span class=\"gotoTop\">",
      "<a href=\"#start\">&#10096;</a>",
      "</span>",
      "<span class=\"gotoBtm\">",
      "<a href=\"#end\">&#10097;</a>",
      "</span>",
      "<a name=\"start\"></a>",
      "<pre>",
  };
  static const char* const kAfter[] = {"</pre>", "<a name=\"end\"></a>", "</body>", "</html>"};
  std::string page;
  for (const char* line : kBefore) {
    page += line;
    page += '\n';
  }
  page += escapedText;
  // The break comes before each closing line, which ends the text's last line and leaves no break
  // at the end of the page.
  for (const char* line : kAfter) {
    page += '\n';
    page += line;
  }
  return page;
}

fs::path TextFileViewerViewModel::getFilePath() const {
  if (m_fileName == kLogFile) return m_logger ? m_logger->getLogfileName() : fs::path();
  if (m_fileName == kConnections) {
    return m_logger ? fs::path(m_logger->getHomeLogDirectory().string() + "/Connections.txt") : fs::path();
  }
  return oxplatform::Bundle::mainBundle()->pathForResource("copyright", "txt");
}

std::optional<std::string> TextFileViewerViewModel::ReadText() const {
  const fs::path path = getFilePath();
  const std::optional<std::string> bytes = ReadFileBytes(path);
  if (!bytes) {
    LogFailure(L"cannot read", path, "no such file or no access");
    return std::nullopt;
  }
  return oxplatform::ValidUtf8(*bytes);
}

void TextFileViewerViewModel::refreshLogFile() {
  const std::optional<std::string> text = ReadText();
  // A failed read replaces the earlier page with an empty string, so no stale text stays. An empty
  // file still gets the full page frame.
  m_fileContent = text ? Page(TextFilePage::EscapedText(*text)) : std::string();
}

void TextFileViewerViewModel::clearLogFile() {
  if (!m_canDelete) return;
  const fs::path path = getFilePath();
  std::error_code ec;
  // The overload with an error code does not throw, and a file that is already gone counts as no
  // error.
  fs::remove(path, ec);
  if (ec) LogFailure(L"cannot remove", path, ec.message());
  m_fileContent.clear();
  // Must follow the removal: re-opened earlier, the logger would be using the very file that is
  // then deleted.
  if (m_logger) m_logger->reInitLogging();
}

void TextFileViewerViewModel::copyToClipboard() {
  // Reads the file anew, so the copy can be more recent than the page on show. On failure the
  // pasteboard keeps what it had.
  const std::optional<std::string> text = ReadText();
  if (!text) return;
  oxplatform::Pasteboard::generalPasteboard().setString(S(*text));
}

void TextFileViewerViewModel::emailLogFileAsAttachmentUsingPresenter(const Presenter& presenter) {
  if (!oxplatform::MailComposeViewController::canSendMail()) {
    auto alert = oxplatform::AlertController::alertControllerWithTitle(
        oxhelper::TLC("IDS_QUORREL_ERROR_MISSING_EMAIL_CAPABILITY"),
        oxhelper::TLC("IDS_QUORREL_ERROR_LOGFILE_SENDING_DISABLED"), oxplatform::AlertControllerStyle::Alert);
    alert->addAction(oxplatform::AlertAction::actionWithTitle(oxhelper::TLC("IDS_QUORREL_BUTTON_CANCEL"),
                                                              oxplatform::AlertActionStyle::Cancel, nullptr));
    // Tested because calling an empty std::function throws.
    if (presenter) presenter(alert);
    return;
  }
  auto composer = std::make_shared<oxplatform::MailComposeViewController>();
  composer->setMailComposeDelegate(shared_from_this());
  if (m_fileName == kLogFile) {
    // The arguments fill the subject in this order, model then ID: "iPad" and "12345", say.
    // Without an ID the second is an empty string, so the count stays at two.
    const oxplatform::PlatformStringRef subject =
        oxhelper::StringWithFormatId(S("IDS_QUORREL_EMAIL_LOGFILE_SUBJECT"),
                                     {S(LocalizedModel()), S(m_wendrakeID ? std::to_string(*m_wendrakeID) : "")});
    composer->setSubject(Utf8(subject));
    composer->setToRecipients({std::string(kSupportName) + " <" + kSupportMailbox + ">"});
    composer->setMessageBody(Utf8(oxhelper::TLC("IDS_QUORREL_EMAIL_LOGFILE_BODY")), false);
    const fs::path path = getFilePath();
    if (const std::optional<std::string> bytes = ReadFileBytes(path)) {
      // The bytes go out without UTF-8 conversion or escaping, under the last part of the path as
      // their name. If the read fails, the mail is still presented, only without an attachment.
      composer->addAttachmentData(oxplatform::Data(bytes->begin(), bytes->end()), "text/plain",
                                  path.filename().string());
    } else {
      LogFailure(L"cannot read", path, "nothing attached");
    }
  }
  if (presenter) presenter(composer);
}

void TextFileViewerViewModel::mailComposeControllerDidFinish(oxplatform::MailComposeViewController& controller,
                                                             oxplatform::MailComposeResult, const std::string& error) {
  // The result code is not looked at; an error text is logged, and the composer is dismissed in
  // either case.
  if (!error.empty()) {
    oxhelper::LogFormatted(boost::wformat(L"TextFileViewerViewModel: the mail could not be written: %1%") %
                               oxhelper::Utf82WString(error, true),
                           300);
  }
  controller.dismissViewControllerAnimated(true);
}

}  // namespace oxgui
