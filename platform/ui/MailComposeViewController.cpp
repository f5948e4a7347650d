/*
 * Holds a mail's recipients, subject, body and attachments until the user sends or cancels, then
 * writes it as text and files into a numbered outbox folder. Both user actions run Finish, which
 * acts once per composer: it claims a folder through NewMailFolder, writes the attachments, then
 * mail.txt, and reports to the delegate. An error string carries the first failure through these
 * steps, and while it is set no further file is written. loadView builds the screen from the
 * fields as they stand at that moment, so a setter called later changes the written mail but not
 * the labels.
 */
#include "platform/ui/MailComposeViewController.h"

#include "platform/AppHome.h"
#include "platform/DeviceProfile.h"
#include "platform/Screen.h"
#include "platform/ui/Control.h"
#include "platform/ui/Label.h"
#include "platform/ui/MainThreadOnly.h"

#include <cstdio>
#include <fstream>
#include <system_error>

namespace oxplatform {
namespace {

namespace fs = std::filesystem;

// A file name of the outbox for the attachment's name: its last component,
// "attachment" when that is empty, "." or "..".
std::string SafeName(const std::string& name) {
  // "a/b/note.txt" gives "note.txt", so folders in the name do not lead out of the attachments
  // folder; "docs/" has an empty last component and gives "attachment".
  std::string last = fs::path(name).filename().string();
  if (last.empty() || last == "." || last == "..") return "attachment";
  return last;
}

// Writes the bytes; the reason when that failed.
std::string WriteFile(const fs::path& path, const char* bytes, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes, static_cast<std::streamsize>(size));
  // Closing by hand flushes the buffer, so a write that fails only at that point still turns the
  // stream bad and yields the reason.
  if (out) out.close();
  return out ? std::string() : "cannot write " + path.string();
}

// A new folder "NNNN-<result>" in the outbox; empty, with the reason, when
// none could be made.
fs::path NewMailFolder(const std::string& result, std::string& error) {
  std::error_code ec;
  const fs::path outbox = MailComposeViewController::OutboxFolder();
  fs::create_directories(outbox, ec);
  if (ec) {
    error = "cannot make " + outbox.string() + ": " + ec.message();
    return {};
  }
  // The first number tried is one past the count of the outbox's entries, whatever their result:
  // with three folders there it is "0004-".
  size_t number = 1;
  for (fs::directory_iterator it(outbox, ec), end; !ec && it != end; it.increment(ec)) ++number;
  for (int attempt = 0; attempt < 10000; ++attempt, ++number) {
    char name[32];
    std::snprintf(name, sizeof name, "%04zu-", number);
    const fs::path folder = outbox / (name + result);
    // A folder that already exists gives false without an error, so the loop goes on to the next
    // number; a real error ends it.
    if (fs::create_directory(folder, ec)) return folder;
    if (ec) break;
  }
  // When every number tried was taken, ec is clear and the message carries no system reason.
  error = "cannot make a mail folder in " + outbox.string() + (ec ? ": " + ec.message() : std::string());
  return {};
}

}  // namespace

bool MailComposeViewController::canSendMail() { return GetDeviceProfile().canSendMail; }

fs::path MailComposeViewController::OutboxFolder() { return AppHome::Root() / "Outbox"; }

MailComposeViewController::MailComposeViewController() = default;

std::shared_ptr<MailComposeViewControllerDelegate> MailComposeViewController::mailComposeDelegate() const {
  OX_MAIN_THREAD_ONLY();
  return delegate_.lock();
}

void MailComposeViewController::setMailComposeDelegate(
    const std::shared_ptr<MailComposeViewControllerDelegate>& delegate) {
  OX_MAIN_THREAD_ONLY();
  // The caller must keep the delegate alive until the mail is finished, or nobody is told.
  delegate_ = delegate;
}

const std::vector<std::string>& MailComposeViewController::toRecipients() const {
  OX_MAIN_THREAD_ONLY();
  return to_;
}

void MailComposeViewController::setToRecipients(std::vector<std::string> recipients) {
  OX_MAIN_THREAD_ONLY();
  to_ = std::move(recipients);
}

const std::string& MailComposeViewController::subject() const {
  OX_MAIN_THREAD_ONLY();
  return subject_;
}

void MailComposeViewController::setSubject(std::string subject) {
  OX_MAIN_THREAD_ONLY();
  subject_ = std::move(subject);
}

const std::string& MailComposeViewController::messageBody() const {
  OX_MAIN_THREAD_ONLY();
  return body_;
}

bool MailComposeViewController::isBodyHTML() const {
  OX_MAIN_THREAD_ONLY();
  return bodyIsHTML_;
}

void MailComposeViewController::setMessageBody(std::string body, bool isHTML) {
  OX_MAIN_THREAD_ONLY();
  body_ = std::move(body);
  bodyIsHTML_ = isHTML;
}

const std::vector<MailAttachment>& MailComposeViewController::attachments() const {
  OX_MAIN_THREAD_ONLY();
  return attachments_;
}

void MailComposeViewController::addAttachmentData(Data data, std::string mimeType, std::string fileName) {
  OX_MAIN_THREAD_ONLY();
  // Attachments add up in the order of the calls, which is also the order of their lines in
  // mail.txt.
  attachments_.push_back(MailAttachment{std::move(data), std::move(mimeType), std::move(fileName)});
}

bool MailComposeViewController::userSend() { return Finish(MailComposeResult::Sent); }

bool MailComposeViewController::userCancel() { return Finish(MailComposeResult::Cancelled); }

const fs::path& MailComposeViewController::writtenMail() const {
  OX_MAIN_THREAD_ONLY();
  return written_;
}

// True means that this call finished the mail, not that it was written: a failure reaches only the
// delegate.
bool MailComposeViewController::Finish(MailComposeResult result) {
  OX_MAIN_THREAD_ONLY();
  if (finished_) return false;
  // Set before the delegate is told, so a userSend or userCancel made from its callback returns
  // false instead of writing a second mail.
  finished_ = true;
  // Keeps the composer alive to the end of this call, since the delegate may drop the last other
  // reference to it.
  const std::shared_ptr<MailComposeViewController> keep = SharedAs<MailComposeViewController>();
  std::string error;
  const fs::path folder = NewMailFolder(result == MailComposeResult::Sent ? "sent" : "cancelled", error);
  // Without a folder nothing is written and written_ stays empty, but the delegate still hears of
  // the failure below.
  if (!folder.empty()) {
    std::string text = std::string("Result: ") + (result == MailComposeResult::Sent ? "sent" : "cancelled") + "\n";
    text += "To:";
    // Two recipients a and b give "To: a, b"; none leaves a bare "To:".
    for (size_t i = 0; i < to_.size(); ++i) text += (i ? ", " : " ") + to_[i];
    text += "\nSubject: " + subject_ + "\n";
    text += std::string("Body-Type: ") + (bodyIsHTML_ ? "text/html" : "text/plain") + "\n";
    std::error_code ec;
    // ec stays clear when there are no attachments and the folder is not made.
    if (!attachments_.empty()) fs::create_directories(folder / "attachments", ec);
    if (ec) error = "cannot make " + (folder / "attachments").string() + ": " + ec.message();
    for (const MailAttachment& attachment : attachments_) {
      const std::string name = SafeName(attachment.fileName);
      text += "Attachment: " + name + "; " + attachment.mimeType + "\n";
      // After a failure the remaining attachments are skipped, so the first reason is the one
      // reported.
      if (error.empty()) {
        error = WriteFile(folder / "attachments" / name, reinterpret_cast<const char*>(attachment.data.data()),
                          attachment.data.size());
      }
    }
    text += "\n" + body_;
    // Written last: a folder whose attachments could not all be written gets no mail.txt.
    if (error.empty()) error = WriteFile(folder / "mail.txt", text.data(), text.size());
    // Set before the delegate is told, so its callback can read writtenMail(); it names the folder
    // even when a file in it failed.
    written_ = folder;
  }
  if (const auto delegate = delegate_.lock()) {
    delegate->mailComposeControllerDidFinish(*this, error.empty() ? result : MailComposeResult::Failed, error);
  }
  return true;
}

void MailComposeViewController::loadView() {
  OX_MAIN_THREAD_ONLY();
  const Rect screen = Screen::mainScreen().bounds();
  auto root = std::make_shared<View>(screen);
  root->setAutoresizingMask(AutoresizingMask::kFlexibleWidth | AutoresizingMask::kFlexibleHeight);
  root->setBackgroundColor(WhiteColor());
  const double width = screen.width;
  // The buttons belong to the composer's own view, so their actions hold the composer weakly; a
  // strong reference would keep both alive in a cycle.
  const std::weak_ptr<Responder> weak = weak_from_this();
  auto button = [&](const char* title, double x, bool send) {
    auto b = std::make_shared<Button>(ButtonType::System, Rect{x, 20, 80, 44});
    b->setTitle(PlatformString::StringWithUtf8(title), ControlState::kNormal);
    b->addAction(
        [weak, send](Control&) {
          if (const auto self = weak.lock()) {
            auto& composer = static_cast<MailComposeViewController&>(*self);
            send ? composer.userSend() : composer.userCancel();
          }
        },
        ControlEvent::kTouchUpInside);
    root->addSubview(b);
  };
  button("Cancel", 8, false);
  // Mirrors Cancel's margin: 80 wide at width - 88 leaves 8 points on the right, so on a width of
  // 320 it spans 232 to 312.
  button("Send", width - 88, true);
  std::string to = "To:";
  for (size_t i = 0; i < to_.size(); ++i) to += (i ? ", " : " ") + to_[i];
  std::string files;
  for (const MailAttachment& attachment : attachments_) files += (files.empty() ? "" : ", ") + SafeName(attachment.fileName);
  double y = 70;
  // Rows start at 70 and step by 34. Without attachments the third line is empty and takes no row,
  // so the body starts at 138 instead of 172.
  for (const std::string& line : {to, "Subject: " + subject_, files.empty() ? std::string() : "Attachments: " + files}) {
    if (line.empty()) continue;
    auto label = std::make_shared<Label>(Rect{16, y, width - 32, 30});
    label->setText(PlatformString::StringWithUtf8(line));
    root->addSubview(label);
    y += 34;
  }
  // The body takes the height that the rows left over, less 16 points at the bottom.
  auto body = std::make_shared<Label>(Rect{16, y, width - 32, screen.height - y - 16});
  body->setNumberOfLines(0);
  body->setText(PlatformString::StringWithUtf8(body_));
  root->addSubview(body);
  setView(root);
}

}  // namespace oxplatform
