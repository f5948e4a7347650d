/*
 * Shows one text file in a web view and lets the user jump through, copy, delete or mail it. The
 * short name stored before the view loads decides the path, which is worked out anew for each
 * action, and also which buttons appear and how a mail is built. Reading goes through one helper
 * that caps the size and reports failure as an empty optional, so callers can tell an unreadable
 * file from an empty one. The nib builder at the end fills the outlets that the other methods
 * check for null before use.
 */
#include "ui/log/LogViewController.h"

#include <minizip/zip.h>
#include <sys/stat.h>

#include <boost/format.hpp>

#include <ctime>
#include <fstream>
#include <optional>
#include <system_error>
#include <utility>

#include "core/runtime/CLogging.h"
#include "core/runtime/Logging.h"
#include "core/runtime/NSStringTranslation.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/UserSettingsInstance.h"
#include "platform/Application.h"
#include "platform/Bundle.h"
#include "platform/DeviceProfile.h"
#include "platform/Pasteboard.h"
#include "platform/Screen.h"
#include "platform/Utf8.h"
#include "platform/ui/Drawing.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "ui/support/TextFilePage.h"
#include "ui/widgets/OXBarButtonItem.h"

namespace oxgui {
namespace {

namespace fs = std::filesystem;

constexpr char kLogFile[] = "logfile";
constexpr char kConnections[] = "connections";

// The logger hands out wide strings; the conversion to the platform's path encoding is left to the
// path class.
fs::path PathOf(const std::wstring& text) { return fs::path(text); }

std::wstring Wide(const fs::path& path) { return oxhelper::Utf82WString(path.string(), true); }

// Writes at level 200 and returns early when the configured level is higher, so the message is not
// even formatted then. The reason is taken as UTF-8.
void LogFailure(const wchar_t* what, const fs::path& path, const std::string& reason) {
  if (oxhelper::GetLogLevel() > 200) return;
  oxhelper::LogFormatted(boost::wformat(L"LogViewController: %1% %2%: %3%") % what % Wide(path) %
                             oxhelper::Utf82WString(reason, true),
                         200);
}

// The file's bytes (its last kMaxFileBytes); none when it cannot be read.
std::optional<std::string> ReadFileBytes(const fs::path& path) {
  // An empty path, such as one from a resource that was not found, counts as unreadable.
  if (path.empty()) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return std::nullopt;
  // Keeps the newest part of a long log. With the limit of 32 MiB, a 40 MiB file is read from
  // offset 8 MiB on, and a 5 MiB file from 0. The cut is made by bytes, so the result can begin in
  // the middle of a UTF-8 character; users of the text have to cope with that.
  const std::streamoff start =
      size > static_cast<std::streamoff>(LogViewController::kMaxFileBytes)
          ? size - static_cast<std::streamoff>(LogViewController::kMaxFileBytes)
          : 0;
  in.seekg(start);
  std::string bytes(static_cast<size_t>(size - start), '\0');
  // The read must deliver the full count: a file that shrinks after its size was taken gives no
  // result rather than a tail of zero bytes. An empty file skips the read and yields an empty
  // string, not a failure.
  if (!bytes.empty() && !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
  return bytes;
}

bool IsTablet() { return oxplatform::GetDeviceProfile().idiom == oxplatform::UserInterfaceIdiom::Pad; }

// The device's model as its users call it.
std::string LocalizedModel() { return IsTablet() ? "iPad" : "iPhone"; }

// Gives the file's modification time in local time, as zip entries store it. When the time cannot
// be had, the zeroed structure goes back and the file is still added.
tm_zip ZipTime(const fs::path& path) {
  tm_zip zipTime{};
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return zipTime;
  const std::time_t seconds = status.st_mtime;
  std::tm local{};
  if (!localtime_r(&seconds, &local)) return zipTime;
  zipTime.tm_sec = static_cast<uInt>(local.tm_sec);
  zipTime.tm_min = static_cast<uInt>(local.tm_min);
  zipTime.tm_hour = static_cast<uInt>(local.tm_hour);
  zipTime.tm_mday = static_cast<uInt>(local.tm_mday);
  zipTime.tm_mon = static_cast<uInt>(local.tm_mon);
  // The C library counts years from 1900, so 124 becomes 2024. The month stays as it is, since
  // both structures count it from 0.
  zipTime.tm_year = static_cast<uInt>(local.tm_year + 1900);
  return zipTime;
}

// Adds the file under its last path component; false when it was not added whole.
bool AddToZip(zipFile zip, const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  zip_fileinfo info{};
  info.tmz_date = ZipTime(path);
  const std::string name = path.filename().string();
  // The flag before the comparison asks for zip64 sizes, which an entry of 0xFFFFFFFF bytes or
  // more needs. The error code is tested first because a failed size query returns the largest
  // possible value, which would otherwise look like a huge file.
  if (zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION, !ec && size >= 0xFFFFFFFFu ? 1 : 0) != ZIP_OK) {
    return false;
  }
  bool whole = true;
  char buffer[64 * 1024];
  // The last read usually comes up short and sets the stream's fail state, so the count is what
  // tells how much to write. A file of 150,000 bytes goes in as 65,536, 65,536 and 18,928. A file
  // of exactly 65,536 bytes takes a second round that reads 0 and writes nothing.
  while (whole && in) {
    in.read(buffer, sizeof buffer);
    const std::streamsize got = in.gcount();
    if (got > 0 && zipWriteInFileInZip(zip, buffer, static_cast<unsigned>(got)) != ZIP_OK) whole = false;
  }
  // Reaching the end of the file also ends the loop, but only a real read error sets the bad
  // state.
  if (in.bad()) whole = false;
  // The close stands on the left of the && so that it runs even after a failed write; the archive
  // cannot take its next entry properly while this one is open.
  return zipCloseFileInZip(zip) == ZIP_OK && whole;
}

}  // namespace

LogViewController::LogViewController(std::string nibName, std::shared_ptr<oxhelper::ISettings> settings)
    : OXViewController(std::move(nibName)), m_settings(std::move(settings)) {}

// The delegate is cleared before loading stops, so that stopping cannot call back into an object
// that is being destroyed.
LogViewController::~LogViewController() {
  if (logWebView) {
    logWebView->setDelegate(nullptr);
    logWebView->stopLoading();
  }
}

void LogViewController::setFilename(const std::string& name) { m_fileName = name; }

fs::path LogViewController::getFilePath() const {
  if (m_fileName == kLogFile) return PathOf(oxhelper::CLogging::Instance().GetLogFilePath());
  if (m_fileName == kConnections) return PathOf(oxhelper::GetDefaultLogDirectory() + L"/Connections.txt");
  return oxplatform::Bundle::mainBundle()->pathForResource("copyright", "txt");
}

std::vector<fs::path> LogViewController::getLogFilePaths() const {
  const std::wstring directory = oxhelper::CLogging::Instance().GetLogDirectory();
  // Directory and file name are joined without a separator, so the logger's directory has to end
  // with one. The current file comes first, then the old one, which is also their order in the
  // archive.
  return {PathOf(directory + oxhelper::GetLogFileName()), PathOf(directory + oxhelper::GetOldLogFileName())};
}

// Needs the file name to be set already, because both the choice of buttons and the first load
// depend on it. It also needs the screen to be owned by a shared pointer, since the buttons and
// the web view are given one.
void LogViewController::viewDidLoad() {
  OXViewController::viewDidLoad();
  const std::shared_ptr<LogViewController> self = SharedAs<LogViewController>();
  // Set before the load at the end of this method, so that its start and finish reach the activity
  // indicator code.
  if (logWebView) logWebView->setDelegate(self);
  scrollDown = true;
  std::vector<std::shared_ptr<oxplatform::BarButtonItem>> items;
  if (m_fileName == kLogFile || m_fileName == kConnections) {
    items.push_back(OXBarButtonItem::initWithOXStyle(3, self, &LogViewController::deleteFile));
  }
  auto compose = oxplatform::BarButtonItem::itemWithSystemItem(oxplatform::BarButtonSystemItem::Compose);
  compose->setTarget(self, &LogViewController::composeEmail);
  compose->setTintColor(oxplatform::WhiteColor());
  items.push_back(compose);
  auto copy = oxplatform::BarButtonItem::itemWithImage(oxplatform::Image::imageNamed("navbar-icon-copypasteboard.png"),
                                                       oxplatform::BarButtonItemStyle::Plain);
  copy->setTarget(self, &LogViewController::copyToPasteboard);
  copy->setTintColor(oxplatform::WhiteColor());
  items.push_back(copy);
  navigationItem()->setRightBarButtonItems(std::move(items));
  loadLog();
}

// An unreadable file is logged and shown as a page without text, so the screen still opens. The
// bytes go through the page builder, which also gets the device kind.
void LogViewController::loadLog() {
  const fs::path path = getFilePath();
  const std::optional<std::string> bytes = ReadFileBytes(path);
  if (!bytes) LogFailure(L"cannot read", path, "no such file or no access");
  if (!logWebView) return;
  logWebView->setScalesPageToFit(true);
  logWebView->loadHTMLString(oxplatform::PlatformString::StringWithUtf8(TextFilePage::Page(bytes ? *bytes : "", IsTablet())),
                             std::nullopt);
}

// Works as a toggle. The first tap finds the flag true, jumps to the end, clears the flag and
// shows the up arrow; the second jumps to the beginning and restores both. The script function and
// its anchors have to be in the loaded page.
void LogViewController::jumpToEndofPage() {
  if (!logWebView) return;
  const bool down = scrollDown;
  logWebView->stringByEvaluatingJavaScriptFromString(
      oxplatform::PlatformString::StringWithUtf8(down ? "jumpToAnchor('EndOfPage')" : "jumpToAnchor('Beginning')"));
  scrollDown = !down;
  if (scrollButton) {
    scrollButton->setBackgroundImage(oxplatform::Image::imageNamed(down ? "ButtonGreenUp.png" : "ButtonGreenDown.png"),
                                     oxplatform::ControlState::kNormal);
  }
}

void LogViewController::deleteFile() {
  const fs::path path = getFilePath();
  std::error_code ec;
  // A file that does not exist is no error for this call, so deleting twice logs nothing.
  fs::remove(path, ec);
  if (ec) LogFailure(L"cannot remove", path, ec.message());
  // Comes after the removal: a logger that still held the old file open would go on writing to a
  // file that no longer has a name. The connections list is not the logger's, so it needs no such
  // step.
  if (m_fileName == kLogFile) oxhelper::CLogging::Instance().Reopen();
  if (logWebView) logWebView->loadHTMLString(oxplatform::PlatformString::Make(u""), std::nullopt);
}

void LogViewController::deleteCurrentFile() { deleteFile(); }

void LogViewController::copyToPasteboard() {
  const fs::path path = getFilePath();
  const std::optional<std::string> bytes = ReadFileBytes(path);
  // Returning here leaves the earlier content of the pasteboard in place.
  if (!bytes) {
    LogFailure(L"cannot read", path, "nothing copied");
    return;
  }
  // The bytes may hold broken UTF-8, if only from the size cut, and are made valid before they
  // become a platform string.
  oxplatform::Pasteboard::generalPasteboard().setString(
      oxplatform::PlatformString::StringWithUtf8(oxplatform::ValidUtf8(*bytes)));
}

// Creates the archive anew and tries both log files even if the first one fails, so the log names
// each file that could not be added. The caller removes the archive afterwards, whatever the
// result.
bool LogViewController::ZipLogFiles(const fs::path& archive) const {
  zipFile zip = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
  if (!zip) {
    LogFailure(L"cannot make", archive, "the archive cannot be opened");
    return false;
  }
  bool whole = true;
  for (const fs::path& path : getLogFilePaths()) {
    std::error_code ec;
    // A missing file is no failure: before the logger has an old file, the archive simply holds
    // the current one.
    if (!fs::exists(path, ec)) continue;
    if (!AddToZip(zip, path)) {
      LogFailure(L"cannot add", path, "to " + archive.string());
      whole = false;
    }
  }
  // Runs after failed additions too, because it writes the zip's central directory and releases
  // the handle.
  if (zipClose(zip, nullptr) != ZIP_OK) {
    LogFailure(L"cannot close", archive, "the archive is incomplete");
    whole = false;
  }
  return whole;
}

// Prepares the mail and shows it even when nothing could be attached; such a failure is only
// logged. The log file is sent as an archive with a prepared subject and body, other files as
// plain text.
void LogViewController::composeEmail() {
  // Without a mail account set up on the device, the mail address is opened as a link instead, and
  // no file goes along.
  if (!oxplatform::MailComposeViewController::canSendMail()) {
    oxplatform::Application::Shared().openURL(std::string("mailto:") + kSupportMailbox);
    return;
  }
  auto composer = std::make_shared<oxplatform::MailComposeViewController>();
  composer->setMailComposeDelegate(SharedAs<LogViewController>());
  if (m_fileName == kLogFile) {
    std::shared_ptr<oxhelper::ISettings> settings = m_settings;
    // Looked up at this point rather than in the constructor, so settings that became available
    // later are found. If there are none, the subject carries the ID 0.
    if (!settings) settings = UserSettingsInstance.Get();
    const unsigned id = settings ? settings->GetUInt(oxclientbase::ClientSettingsKeys::ClientIdOfSession) : 0u;
    const oxplatform::PlatformStringRef subject = oxhelper::StringWithFormatId(
        oxplatform::PlatformString::StringWithUtf8("IDS_EMAIL_LOGFILE_SUBJECT"),
        {oxplatform::PlatformString::StringWithUtf8(LocalizedModel()),
         oxplatform::PlatformString::StringWithUtf8(std::to_string(id))});
    composer->setSubject(subject ? subject->ToUtf8() : std::string());
    composer->setToRecipients({kSupportMailbox});
    const oxplatform::PlatformStringRef body = oxhelper::TLC("IDS_EMAIL_LOGFILE_BODY");
    composer->setMessageBody(body ? body->ToUtf8() : std::string(), false);
    const fs::path archive = PathOf(oxhelper::CLogging::Instance().GetLogDirectory() +
                                 oxhelper::Utf82WString(kLogArchiveName, true));
    if (ZipLogFiles(archive)) {
      if (const std::optional<std::string> bytes = ReadFileBytes(archive)) {
        composer->addAttachmentData(oxplatform::Data(bytes->begin(), bytes->end()), "application/zip",
                                    archive.filename().string());
      } else {
        LogFailure(L"cannot read", archive, "nothing attached");
      }
    }
    std::error_code ec;
    // The attachment was built from bytes in memory, so the file can go before the mail is shown.
    // The removal also covers an archive that was only partly written.
    fs::remove(archive, ec);
    if (ec) LogFailure(L"cannot remove", archive, ec.message());
  } else {
    const fs::path path = getFilePath();
    if (const std::optional<std::string> bytes = ReadFileBytes(path)) {
      composer->addAttachmentData(oxplatform::Data(bytes->begin(), bytes->end()), "text/plain",
                                  path.filename().string());
    } else {
      LogFailure(L"cannot read", path, "nothing attached");
    }
  }
  if (const auto navigation = navigationController()) navigation->presentViewController(composer, true);
}

// The result is not looked at: whether the mail was sent, saved or cancelled, the composer has to
// be dismissed here or it would stay on screen.
void LogViewController::mailComposeControllerDidFinish(oxplatform::MailComposeViewController& controller,
                                                       oxplatform::MailComposeResult, const std::string& error) {
  if (!error.empty()) {
    oxhelper::LogFormatted(boost::wformat(L"LogViewController: the mail could not be written: %1%") %
                               oxhelper::Utf82WString(error, true),
                           300);
  }
  controller.dismissViewControllerAnimated(true);
}

void LogViewController::webViewDidStartLoad(oxplatform::WebView& webView) {
  // A load can start before an earlier one has finished; taking the old indicator away first keeps
  // a single one on screen.
  if (activityView) activityView->removeFromSuperview();
  activityView = std::make_shared<oxplatform::ActivityIndicatorView>(oxplatform::ActivityIndicatorViewStyle::Gray);
  const oxplatform::Rect area = webView.bounds();
  // Centres a square of 40 points: in an area of 320 by 416 its corner lies at 140, 188.
  activityView->setFrame({area.midX() - 20, area.midY() - 20, 40, 40});
  activityView->startAnimating();
  webView.addSubview(activityView);
}

void LogViewController::webViewDidFinishLoad(oxplatform::WebView&) {
  // A finish without a shown indicator, such as the second of two overlapping loads, ends here.
  if (!activityView) return;
  activityView->stopAnimating();
  activityView->removeFromSuperview();
  activityView.reset();
}

// Registers one builder under both names, so phone and tablet share a layout that is computed from
// the screen's size. It must run before a log screen loads its view from either name.
void RegisterLogViewNibs() {
  for (const char* name : {"LogView", "LogView_iPad"}) {
    oxplatform::Nib::registerNib(name, [](oxplatform::ViewController& owner) -> std::shared_ptr<oxplatform::View> {
      // Derived viewers pass this check too; any other owner gets no view, as it has no outlets to
      // fill.
      auto* screen = dynamic_cast<LogViewController*>(&owner);
      if (!screen) return nullptr;
      const oxplatform::Rect bounds = oxplatform::Screen::mainScreen().bounds();
      auto root = std::make_shared<oxplatform::View>(bounds);
      root->setAutoresizingMask(oxplatform::AutoresizingMask::kFlexibleWidth |
                                oxplatform::AutoresizingMask::kFlexibleHeight);
      root->setBackgroundColor(oxplatform::WhiteColor());
      constexpr double kTop = 64;  // below the status and navigation bars
      screen->logWebView = std::make_shared<oxplatform::WebView>(
          oxplatform::Rect{0, kTop, bounds.width, bounds.height - kTop});
      screen->logWebView->setAutoresizingMask(oxplatform::AutoresizingMask::kFlexibleWidth |
                                              oxplatform::AutoresizingMask::kFlexibleHeight);
      root->addSubview(screen->logWebView);
      // Sits 16 points from the right and bottom edges: 60 less its size of 44. On a screen of 320
      // by 568 its corner is at 260, 508. The flexible left and top margins keep that distance
      // when the view is resized.
      screen->scrollButton = std::make_shared<oxplatform::Button>(
          oxplatform::ButtonType::Custom, oxplatform::Rect{bounds.width - 60, bounds.height - 60, 44, 44});
      screen->scrollButton->setAutoresizingMask(oxplatform::AutoresizingMask::kFlexibleLeftMargin |
                                                oxplatform::AutoresizingMask::kFlexibleTopMargin);
      screen->scrollButton->setBackgroundImage(oxplatform::Image::imageNamed("ButtonGreenDown.png"),
                                               oxplatform::ControlState::kNormal);
      // The static cast is sound because the dynamic cast above has already shown the type. The
      // shared pointer requires that the screen is already owned by one when its view is built.
      screen->scrollButton->addTarget(std::static_pointer_cast<LogViewController>(screen->shared_from_this()),
                                      &LogViewController::jumpToEndofPage, oxplatform::ControlEvent::kTouchUpInside);
      // Added after the web view, so that it lies on top and receives the taps.
      root->addSubview(screen->scrollButton);
      return root;
    });
  }
}

}  // namespace oxgui
