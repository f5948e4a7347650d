/*
 * Drives a mail composer to its end by Send, Cancel or a failed write, then compares what the
 * delegate heard with the files left in the outbox. The fixture builds the same mail for each run,
 * and its recorder notes result, error and folder as the delegate is called. The tests then read
 * the mail text and attachments from the recorded folder.
 */
#include "platform/ui/MailComposeViewController.h"

#include "platform/DeviceProfile.h"
#include "platform/ui/Control.h"
#include "tests/support/UiDriver.h"
#include "tests/support/FileBytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace oxtest::mail_compose_test {

using namespace oxplatform;
namespace fs = std::filesystem;

// The three vectors grow together, one entry per finished mail, so the same index in each belongs
// to the same mail. The folder is read from the controller during the call.
class Recorder : public MailComposeViewControllerDelegate {
 public:
  void mailComposeControllerDidFinish(MailComposeViewController& controller, MailComposeResult result,
                                      const std::string& error) override {
    results.push_back(result);
    errors.push_back(error);
    folders.push_back(controller.writtenMail());
  }
  std::vector<MailComposeResult> results;
  std::vector<std::string> errors;
  std::vector<fs::path> folders;
};

class MailComposeTest : public ::testing::Test {
 protected:
  // The device profile is shared by the whole process, so a test that changed it must not leave it
  // to the next one.
  void TearDown() override { ResetDeviceProfile(); }
  std::shared_ptr<MailComposeViewController> Mail() {
    auto mail = std::make_shared<MailComposeViewController>();
    mail->setMailComposeDelegate(recorder);
    mail->setToRecipients({"a@example.invalid", "b@example.invalid"});
    mail->setSubject("Logs");
    mail->setMessageBody("Hello\nthere", false);
    mail->addAttachmentData(Data{'z', 'i', 'p'}, "application/zip", "logs.zip");
    // The name tries to climb out of the folder; only its last part, escape.txt, may be used.
    mail->addAttachmentData(Data{'t'}, "text/plain", "../../escape.txt");
    return mail;
  }
  UiDriver driver;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(MailComposeTest, ASentMailLandsInTheOutboxWithItsPartsAndTheDelegateIsTold) {
  DeviceProfile profile = DefaultDeviceProfile();
  profile.canSendMail = false;
  SetDeviceProfile(profile);
  EXPECT_FALSE(MailComposeViewController::canSendMail());
  ResetDeviceProfile();
  EXPECT_TRUE(MailComposeViewController::canSendMail());

  const auto mail = Mail();
  // The user's Send, on the composer's own screen.
  std::shared_ptr<Button> send;
  for (const auto& view : mail->view()->subviews()) {
    auto button = std::dynamic_pointer_cast<Button>(view);
    if (button && button->currentTitle()->ToUtf8() == "Send") send = button;
  }
  ASSERT_TRUE(send);
  ASSERT_TRUE(driver.TapButton(*send));
  // Send has already ended the composer, so a later cancel returns false and adds no second
  // result.
  EXPECT_FALSE(mail->userCancel());  // finished once
  ASSERT_EQ(recorder->results, (std::vector<MailComposeResult>{MailComposeResult::Sent}));
  EXPECT_EQ(recorder->errors[0], "");
  const fs::path folder = recorder->folders[0];
  EXPECT_EQ(folder.parent_path(), MailComposeViewController::OutboxFolder());
  // The folder's name is four characters followed by the result.
  EXPECT_EQ(folder.filename().string().substr(4), "-sent");
  EXPECT_EQ(FileBytes(folder / "mail.txt"),
            "Result: sent\nTo: a@example.invalid, b@example.invalid\nSubject: Logs\nBody-Type: text/plain\n"
            "Attachment: logs.zip; application/zip\nAttachment: escape.txt; text/plain\n\nHello\nthere");
  EXPECT_EQ(FileBytes(folder / "attachments" / "logs.zip"), "zip");
  EXPECT_EQ(FileBytes(folder / "attachments" / "escape.txt"), "t");

  const auto cancelled = Mail();
  ASSERT_TRUE(cancelled->userCancel());
  ASSERT_EQ(recorder->results.size(), 2u);
  EXPECT_EQ(recorder->results[1], MailComposeResult::Cancelled);
  EXPECT_NE(recorder->folders[1], folder);
  EXPECT_NE(FileBytes(recorder->folders[1] / "mail.txt").find("Result: cancelled\n"), std::string::npos);
}

TEST_F(MailComposeTest, AMailThatCannotBeWrittenIsReportedAsFailed) {
  // The parent must exist first, or the blocking file could not be created. With a plain file at
  // the outbox's path, no folder can be made there.
  fs::create_directories(MailComposeViewController::OutboxFolder().parent_path());
  std::ofstream(MailComposeViewController::OutboxFolder()) << "a file where the outbox should be";
  const auto mail = Mail();
  // True means that the composer finished, not that the mail was written; the failure shows in the
  // result.
  ASSERT_TRUE(mail->userSend());
  ASSERT_EQ(recorder->results, (std::vector<MailComposeResult>{MailComposeResult::Failed}));
  EXPECT_NE(recorder->errors[0].find("Outbox"), std::string::npos) << recorder->errors[0];
}

}  // namespace oxtest::mail_compose_test
