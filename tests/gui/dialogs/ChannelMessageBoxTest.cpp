// A channel message box from a per-session process (type 4) through the
// network side's hub to the GUI side's endpoint, and its answer back. The
// fixture's string table has no button texts: the ids show as they are.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "core/commands/BCommand.h"
#include "gui/dialogs/COXMessageBoxHandlerGUI.h"
#include "ipc/CIPCMessageBox.h"
#include "tests/gui/channel/GuiEndpointFixture.h"
#include "tests/support/TestClientEndpoint.h"
#include "tests/support/UiDriver.h"

namespace oxtest::channel_message_box_test {

using oxhelper::BCommand;
using namespace oxplatform;

// A null string becomes "(nil)" and an empty one stays "", so a failed comparison tells a missing
// title from a blank one.
std::string Text(const PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }

// The side channel over one given endpoint.
class EndpointChannel : public oxshared::INetworkSideChannel {
 public:
  explicit EndpointChannel(std::shared_ptr<TestClientEndpoint> endpoint) : m_endpoint(std::move(endpoint)) {}
  bool SendCommand(const BCommand& command, std::uint32_t processTypes, ReplyCallback callback,
                   std::uint32_t timeoutSeconds) override {
    // The interface hands over a const command, so the endpoint gets a local copy to work on and
    // the caller's object stays as it was.
    BCommand copy(command);
    // The endpoint returns a number, which becomes the interface's bool: 0 counts as not sent,
    // anything else as sent.
    return m_endpoint->SendCommand(copy, processTypes, std::move(callback), timeoutSeconds) != 0;
  }
  std::uint32_t GetOwnProcessType() const override { return m_endpoint->GetOwnType(); }
  std::uint32_t GetRunningProcessTypes() const override { return m_endpoint->GetRunningMask(); }
  std::uint32_t GetConnectedProcessTypes() const override { return m_endpoint->GetConnectedMask(); }

 private:
  std::shared_ptr<TestClientEndpoint> m_endpoint;
};

// What the sender's callback heard, from the I/O thread.
struct Answers {
  void Add(std::int32_t result, bool timedOut) {
    std::lock_guard lock(mutex);
    heard.emplace_back(result, timedOut);
  }
  // Returns a copy made under the lock, so the test can compare it while the I/O thread goes on
  // adding.
  std::vector<std::pair<int, bool>> Get() {
    std::lock_guard lock(mutex);
    return heard;
  }
  std::mutex mutex;
  std::vector<std::pair<int, bool>> heard;
};

class ChannelMessageBoxTest : public GuiEndpointFixture {
 protected:
  // The hub must stand before desktop can connect to it, and the list is tied to the GUI's
  // endpoint before any box command can arrive.
  void SetUp() override {
    GuiEndpointFixture::SetUp();
    StartWithHub();
    list = std::make_shared<oxgui::COXMessageBoxHandlerGUI>();
    oxgui::COXMessageBoxHandlerGUI::Install(list);
    list->CreateCommandHandler(std::make_shared<oxmodellocator::IBackendRoot>(), endpoint);
    desktop = oxshared::InterProcessShared::Create<TestClientEndpoint>(4, Collaborators());
    desktop->StartIntraProcessConnection(*hub, service.io, true);
    desktop->StartQueuedCommandProcessing(true);
    // The connection comes up in the background; a test that sent before bit 2 is set could lose
    // its box.
    ASSERT_TRUE(Eventually([&] { return (desktop->GetConnectedMask() & 2) != 0; }));
  }
  // The sender stops first, so that it opens no further box. The pump then runs the queued
  // dismissals before the list is uninstalled, and desktop itself is released only after the base
  // fixture is down.
  void TearDown() override {
    if (desktop) desktop->StopCommunication(oxhelper::DisconnectReason_UserEnd);
    list->CloseAllMessageBoxes();
    driver.Pump();
    oxgui::COXMessageBoxHandlerGUI::Install(nullptr);
    GuiEndpointFixture::TearDown();
    desktop.reset();
  }

  std::shared_ptr<oxshared::IMessageBox> Box(std::int32_t button3) {
    return oxshared::CIPCMessageBox::Create(L"IDS_CANCEL", L"IDS_DENY", 1, 0, 0, button3, 0, 0,
                                            std::make_shared<EndpointChannel>(desktop));
  }
  // Pumps the main queue until the top alert reads as given.
  bool Shows(const std::string& expected) {
    // Alerts are presented on the main queue, which is this thread's to run: without the pump in
    // each poll the text would never change.
    return Eventually([&] {
      driver.Pump();
      return Shown() == expected;
    });
  }
  std::string Shown() {
    const auto alert = driver.TopAlert();
    if (!alert) return "none";
    std::string text = Text(alert->title()) + "/" + Text(alert->message());
    for (const auto& action : alert->actions()) text += "|" + Text(action->title());
    return text;
  }

  UiDriver driver;
  std::shared_ptr<oxgui::COXMessageBoxHandlerGUI> list;
  std::shared_ptr<TestClientEndpoint> desktop;
  std::shared_ptr<Answers> answers = std::make_shared<Answers>();
};

TEST_F(ChannelMessageBoxTest, TheBoxReachesTheGuiAndItsTapAnswersTheSender) {
  const auto box = Box(51);
  // The callback takes its own shared pointer instead of the fixture's this, so a late answer
  // still finds a live object.
  auto heard = answers;
  box->ShowAsync([heard](std::int32_t result, bool timedOut) { heard->Add(result, timedOut); });
  ASSERT_TRUE(Shows("IDS_CANCEL/IDS_DENY|IDS_OK|Undefined")) << Shown();
  ASSERT_TRUE(driver.TapAlertAction("Undefined"));
  ASSERT_TRUE(Eventually([&] { return !answers->Get().empty(); }));
  // The answer is the button's slot, not its place on screen: the numbers 1, 0, 0, 51 fill slots 0
  // to 3 and a 0 shows no button, so the second visible button answers 3.
  EXPECT_EQ(answers->Get(), (std::vector<std::pair<int, bool>>{{3, false}}));
  EXPECT_FALSE(box->IsShowing());

  // Shown again, then closed by the sender: the GUI's alert goes.
  box->ShowAsync([heard](std::int32_t result, bool timedOut) { heard->Add(result, timedOut); });
  ASSERT_TRUE(Shows("IDS_CANCEL/IDS_DENY|IDS_OK|Undefined"));
  box->Close();
  EXPECT_TRUE(Shows("none"));
}

TEST_F(ChannelMessageBoxTest, TheGuiEndpointStoppingClosesItsAlertsAndCancelsTheWait) {
  // Sent through the process's channel, the GUI's own endpoint.
  const auto box = oxshared::CIPCMessageBox::Create(L"IDS_CANCEL", L"IDS_DENY", 1, 0, 0, 0, 0, 0);
  // ShowModal blocks its caller until an answer comes, while the alert needs this thread to pump,
  // so the modal call gets a thread of its own.
  auto modal = std::async(std::launch::async, [box] { return box->ShowModal(); });
  ASSERT_TRUE(Shows("IDS_CANCEL/IDS_DENY|IDS_OK")) << Shown();
  endpoint->Shutdown(oxhelper::DisconnectReason_UserEnd);
  EXPECT_TRUE(Shows("none"));
  // Checked with a bound before get(), which would otherwise wait without limit if the shutdown
  // did not release the modal call.
  ASSERT_EQ(modal.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(modal.get(), -1);
  EXPECT_TRUE(log.Contains(L"CIPCMessageBox::MessageboxResponse() canceled", 100));
}

}  // namespace oxtest::channel_message_box_test
