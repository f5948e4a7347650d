#pragma once
// The mail composer: recipients, subject, a plain or HTML body and
// attachments, shown with the user's Cancel and Send. Whether the device can
// send mail comes from the device profile. A mail the user sends or cancels
// is written to the application home's outbox, a folder of its own per mail
// ("Outbox/NNNN-sent" or "NNNN-cancelled") holding "mail.txt" (the result,
// "To:", "Subject:", one "Attachment: NAME; TYPE" line per attachment, a
// blank line, the body) and the attachments under "attachments/" by their
// names (the last path component; "attachment" for none); then the delegate
// (held weakly) is told. A mail that cannot be written is reported to the
// delegate as failed, with the reason. Main thread only.
#include "platform/UserDefaults.h"
#include "platform/ui/ViewController.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace oxplatform {

enum class MailComposeResult : int { Cancelled = 0, Saved = 1, Sent = 2, Failed = 3 };

class MailComposeViewController;

class MailComposeViewControllerDelegate {
 public:
  virtual ~MailComposeViewControllerDelegate() = default;
  // `error` is empty unless the result is Failed.
  virtual void mailComposeControllerDidFinish(MailComposeViewController& controller, MailComposeResult result,
                                              const std::string& error) {}
};

struct MailAttachment {
  Data data;
  std::string mimeType;
  std::string fileName;
};

class MailComposeViewController : public ViewController {
 public:
  static bool canSendMail();
  // The application home's "Outbox" folder.
  static std::filesystem::path OutboxFolder();

  MailComposeViewController();

  std::shared_ptr<MailComposeViewControllerDelegate> mailComposeDelegate() const;
  void setMailComposeDelegate(const std::shared_ptr<MailComposeViewControllerDelegate>& delegate);
  const std::vector<std::string>& toRecipients() const;
  void setToRecipients(std::vector<std::string> recipients);
  const std::string& subject() const;
  void setSubject(std::string subject);
  const std::string& messageBody() const;
  bool isBodyHTML() const;
  void setMessageBody(std::string body, bool isHTML);
  const std::vector<MailAttachment>& attachments() const;
  void addAttachmentData(Data data, std::string mimeType, std::string fileName);

  // The user's Send and Cancel: the mail is written to the outbox, then the
  // delegate is told. False when the user already finished this mail.
  bool userSend();
  bool userCancel();
  // The folder the mail was written to; empty before it was.
  const std::filesystem::path& writtenMail() const;

  void loadView() override;

 private:
  bool Finish(MailComposeResult result);

  std::weak_ptr<MailComposeViewControllerDelegate> delegate_;
  std::vector<std::string> to_;
  std::string subject_;
  std::string body_;
  bool bodyIsHTML_ = false;
  std::vector<MailAttachment> attachments_;
  bool finished_ = false;
  std::filesystem::path written_;
};

}  // namespace oxplatform
