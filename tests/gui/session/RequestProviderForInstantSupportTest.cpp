/*
 * Drives the provider through a GUI endpoint that records what it sends, and hands it commands as
 * the network side would. A request or release is checked on the recorded registrations, and an
 * incoming command on the outcome callback, the alert shown and the count of closed screens.
 * Time-outs run on the fixture's platform clock, so a test reaches them by advancing that clock.
 * The alert and screen checks need the driver pumped first. The last test replaces the endpoint
 * with one that keeps the reply callbacks, so that it can call them from two threads at once.
 */
#include "gui/session/RequestProviderForInstantSupport.h"

#include <gtest/gtest.h>


#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/MainThreadCallDarwin.h"
#include "core/runtime/StringConversion.h"
#include "gui/dialogs/COXMessageBoxHandlerGUI.h"
#include "gui/session/IRequestProviderForInstantSupportImpl.h"
#include "gui/session/IServiceSessionScreenOwner.h"
#include "ipc/ControlCommandType.h"
#include "platform/ui/AlertController.h"
#include "tests/gui/channel/GuiEndpointFixture.h"
#include "tests/support/HexText.h"
#include "tests/support/UiDriver.h"

namespace oxtest::request_provider_for_instant_support_test {

namespace {

using oxgui::RequestProviderForInstantSupport;
using oxhelper::BCommand;

// Expected texts go through the string table too, so the tests do not depend on its wording.
std::string Id(const char* id) { return oxhelper::WStringToString(oxhelper::LoadLocalizedString(std::string_view(id))); }
// A missing title or message compares as "(nil)" and fails readably instead of dereferencing null.
std::string Text(const oxplatform::PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }

class ScreenOwner : public oxgui::IServiceSessionScreenOwner {
 public:
  void closeKQServiceSessionViewController() override { ++closes; }
  int closes = 0;
};

class RequestProviderTest : public GuiEndpointFixture {
 protected:
  // The main-thread call, the box handler and the screen owner are process-wide, so they are
  // installed before the hub starts and the provider is created.
  void SetUp() override {
    GuiEndpointFixture::SetUp();
    oxshared::MainThreadCall::Install(std::make_shared<oxshared::MainThreadCallDarwin>());
    boxes = std::make_shared<oxgui::COXMessageBoxHandlerGUI>();
    oxgui::COXMessageBoxHandlerGUI::Install(boxes);
    oxgui::IServiceSessionScreenOwner::Install(owner);
    StartWithHub();
  }
  // The boxes are closed and the queue pumped while the handler is still installed, so no alert is
  // left for the next test. The provider goes before the base fixture takes the endpoint down.
  void TearDown() override {
    boxes->CloseAllMessageBoxes();
    driver.Pump();
    oxgui::COXMessageBoxHandlerGUI::Install(nullptr);
    oxgui::IServiceSessionScreenOwner::Install({});
    provider.reset();
    GuiEndpointFixture::TearDown();
    oxshared::MainThreadCall::Reset();
  }

  // Requests the code; the outcomes go to `outcomes`.
  void Request(std::int32_t number = 12345678) {
    // Replaces a provider the test made earlier, so commands handed over afterwards go to the new
    // one.
    provider = RequestProviderForInstantSupport::Create(endpoint);
    ASSERT_TRUE(provider->RequestInstantSupport(oxhelper::SupportSessionIdentifier(number),
                                                [this](std::int32_t outcome) { outcomes.push_back(outcome); }));
  }
  // A release is sent as a registration too, so after a request and its release this holds two
  // entries, in the order sent.
  std::vector<RecordingGuiEndpoint::Sent> Registrations() const {
    return endpoint->SentOf(oxhelper::kControlCommandClass, oxhelper::Control_ProviderRegistration);
  }
  // A command of the network side of class 1, answering `answered` (0: none).
  static std::shared_ptr<BCommand> FromNetworkSide(std::uint8_t type, std::uint32_t answered = 0) {
    auto command = Command(oxhelper::kControlCommandClass, type);
    // With 0 the parameter is left out altogether, which is not the same as an answer to command
    // 0.
    if (answered != 0) command->AddParamUInt(oxhelper::BCommandParam::AnsweredCommandId, answered);
    return command;
  }
  // Takes the ID from the latest registration. At least one must have been sent, since back() on
  // an empty vector is undefined.
  std::uint32_t RegistrationId() const {
    return Registrations().back().command->GetParamUInt(oxhelper::BCommandParam::CommandId).second;
  }

  UiDriver driver;
  std::shared_ptr<oxgui::COXMessageBoxHandlerGUI> boxes;
  std::shared_ptr<ScreenOwner> owner = std::make_shared<ScreenOwner>();
  std::shared_ptr<RequestProviderForInstantSupport> provider;
  // Gets one entry per call of the callback, so a check against the whole vector catches a
  // repeated call as well as a wrong value.
  std::vector<std::int32_t> outcomes;
};

// The registration: class 1 type 72 to the network side, {1: 0, 2: 17, 4:
// the session-code command (class 21, type 1, {1: the number})}.
TEST_F(RequestProviderTest, TheRequestSendsTheRegistrationOfTheCodeToTheNetworkSide) {
  Request(12345678);
  const auto sent = Registrations();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].mask, 1u);
  const BCommand& registration = *sent[0].command;
  EXPECT_EQ(HexText(registration.GetParam(1)), "00000000");
  // Integers are written with the lowest byte first: 17 is 0x11, hence 11 00 00 00.
  EXPECT_EQ(HexText(registration.GetParam(2)), "11000000");
  // Parameter 4 holds a complete serialised command, so it has to parse back into one.
  const auto code = BCommand::CreateFromByteArray(registration.GetParam(4));
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->GetCommandClass(), 21);
  EXPECT_EQ(code->GetCommandType(), 1);
  // 12345678 is 0x00BC614E, which reads 4e 61 bc 00 from the lowest byte up.
  EXPECT_EQ(HexText(code->GetParam(1)), "4e61bc00");
}

TEST_F(RequestProviderTest, WithoutAnEndpointNothingIsSentAndNothingIsCalled) {
  auto lonely = RequestProviderForInstantSupport::Create(nullptr);
  EXPECT_FALSE(lonely->RequestInstantSupport(oxhelper::SupportSessionIdentifier(5), [](std::int32_t) {}));
  int released = 0;
  lonely->ReleaseInstantSupport([&] { ++released; });
  // Twice the 10 s a release waits for its answer, so a pending time-out would have called back by
  // now.
  platformClock->AdvanceMicroseconds(20'000'000);
  EXPECT_EQ(released, 0);
  EXPECT_TRUE(Registrations().empty());
}

// Error codes and their texts and outcomes: the box "Unable to connect" with
// the text and one OK, the screen closed first.
TEST_F(RequestProviderTest, ARegistrationErrorClosesTheScreenShowsWhyAndReportsItsOutcome) {
  // `text` is what the network side sends, `shown` what the box must display. Codes 1 to 3 replace
  // the sent "x" with a text of the string table; code 7 passes "boom" through and reports 0.
  struct Case {
    std::int32_t code;
    std::wstring text;
    std::string shown;
    std::int32_t outcome;
  };
  const std::vector<Case> cases = {{2, L"x", Id("IDS_INSTANTSUPPORT_EXPIRED"), 3},
                                   {1, L"x", Id("IDS_INSTANTSUPPORT_INVALID"), 4},
                                   {3, L"x", Id("IDS_INSTANTSUPPORT_CLOSED"), 2},
                                   {7, L"boom", "boom", 0}};
  // One request serves all the cases, so reporting an error has to leave the callback in place for
  // the next one.
  Request();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    outcomes.clear();
    owner->closes = 0;
    auto error = FromNetworkSide(oxhelper::Control_ProviderRegistrationError);
    error->AddParamInt(1, c.code);
    error->AddParamString(2, c.text);
    EXPECT_TRUE(provider->HandleIpcCommand(error));
    // Checked before the queue is pumped: the callback must have run by the time HandleIpcCommand
    // returns.
    EXPECT_EQ(outcomes, std::vector<std::int32_t>{c.outcome});
    driver.Pump();
    EXPECT_EQ(owner->closes, 1);
    const auto alert = driver.TopAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(Text(alert->title()), Id("IDS_UNABLE_TO_CONNECT"));
    EXPECT_EQ(Text(alert->message()), c.shown);
    ASSERT_EQ(alert->actions().size(), 1u);
    EXPECT_EQ(Text(alert->actions()[0]->title()), Id("IDS_OK"));
    // Exactly one box, so the box of the round before must have left the handler once it was
    // confirmed.
    EXPECT_EQ(boxes->GetMessageBoxes().size(), 1u);
    ASSERT_TRUE(driver.TapAlertAction(Id("IDS_OK")));
    driver.Pump();
    EXPECT_EQ(driver.TopAlert(), nullptr);
  }
}

TEST_F(RequestProviderTest, OnlyARefusingAnswerToOurRegistrationReportsNotRegistered) {
  Request();
  const std::uint32_t id = RegistrationId();
  struct Case {
    std::int32_t result;
    std::uint32_t answered;
    std::vector<std::int32_t> outcomes;
  };
  // Results 2 and 3 refuse and report outcome 1, while result 1 reports nothing. A refusal with
  // another command's ID, or with none, is still claimed as handled but has no effect.
  for (const Case& c : {Case{2, id, {1}}, Case{1, id, {}}, Case{3, id, {1}},
                        Case{2, id + 1, {}},  // answers no request of ours
                        Case{2, 0, {}}}) {
    outcomes.clear();
    auto answer = FromNetworkSide(oxhelper::Control_ProviderRegistrationResponse, c.answered);
    answer->AddParamInt(1, c.result);
    EXPECT_TRUE(provider->HandleIpcCommand(answer));
    EXPECT_EQ(outcomes, c.outcomes) << c.result << " answering " << c.answered;
  }
  driver.Pump();
  // A refusal is reported through the callback alone, without a box and without closing the
  // screen.
  EXPECT_EQ(driver.TopAlert(), nullptr);
  EXPECT_EQ(owner->closes, 0);
  // Other types, and other classes, are not the provider's.
  EXPECT_FALSE(provider->HandleIpcCommand(FromNetworkSide(oxhelper::Control_ProviderRegistration)));
  EXPECT_FALSE(provider->HandleIpcCommand(Command(2, oxhelper::Control_ProviderRegistrationError)));
}

TEST_F(RequestProviderTest, AnErrorBeforeAnyRequestOrAfterTheReleaseIsDropped) {
  provider = RequestProviderForInstantSupport::Create(endpoint);
  auto error = FromNetworkSide(oxhelper::Control_ProviderRegistrationError);
  error->AddParamInt(1, 2);
  // Handled means only that the command is the provider's own; without a request there is no one
  // to tell.
  EXPECT_TRUE(provider->HandleIpcCommand(error));
  Request();
  // An empty callback is a valid argument. The same error command is then delivered again and must
  // be dropped.
  provider->ReleaseInstantSupport({});
  EXPECT_TRUE(provider->HandleIpcCommand(error));
  driver.Pump();
  EXPECT_TRUE(outcomes.empty());
  EXPECT_EQ(driver.TopAlert(), nullptr);
  EXPECT_EQ(owner->closes, 0);
}

// Nobody answers the release here: the callback runs once, after the 10 s
// of the channel's clock.
TEST_F(RequestProviderTest, AnUnansweredReleaseCallsBackOnceAfterItsTimeOut) {
  Request();
  int released = 0;
  provider->ReleaseInstantSupport([&] { ++released; });
  const auto sent = Registrations();
  ASSERT_EQ(sent.size(), 2u);
  // The release repeats the registration with 1 instead of 0 in parameter 1; the 17 in parameter 2
  // stays.
  EXPECT_EQ(sent[1].command->GetParamInt(1).second, 1);
  EXPECT_EQ(sent[1].command->GetParamInt(2).second, 17);
  EXPECT_EQ(sent[1].command->GetParam(4).first, sent[0].command->GetParam(4).first);
  // 9 s and then 1 s more pin the time-out to 10 s: nothing may come before, and the callback is
  // due at that point.
  platformClock->AdvanceMicroseconds(9'000'000);
  EXPECT_EQ(released, 0);
  platformClock->AdvanceMicroseconds(1'000'000);
  ASSERT_TRUE(Eventually([&] { return released == 1; }));
  platformClock->AdvanceMicroseconds(20'000'000);
  EXPECT_EQ(released, 1);
}

TEST_F(RequestProviderTest, AReleaseBeforeAnyRequestSendsNothingAndNeverCallsBack) {
  provider = RequestProviderForInstantSupport::Create(endpoint);
  int released = 0;
  provider->ReleaseInstantSupport([&] { ++released; });
  platformClock->AdvanceMicroseconds(20'000'000);
  EXPECT_TRUE(Registrations().empty());
  EXPECT_EQ(released, 0);
}

// The reply of the release comes as the answer on one thread and as the
// time-out on another: the callback runs once. A callback that releases the
// provider finds no locked mutex.
class CapturingEndpoint : public RecordingGuiEndpoint {
 public:
  using RecordingGuiEndpoint::RecordingGuiEndpoint;
  // Keeps the callback and the time-out and sends nothing, so a reply comes only when the test
  // calls it. The base class is not involved, and each command gets the ID 1.
  std::uint32_t SendCommand(BCommand& command, std::uint32_t mask, ReplyCallback callback = {},
                            std::uint32_t timeoutSeconds = 0, bool onlyIfConnected = false) override {
    replies.push_back(callback);
    timeouts.push_back(timeoutSeconds);
    return 1;
  }
  // Grows in step with `timeouts`, so back() of both belongs to the latest command.
  std::vector<ReplyCallback> replies;
  std::vector<std::uint32_t> timeouts;
};

TEST_F(RequestProviderTest, AnAnswerRacingTheTimeOutCallsTheReleaseCallbackOnce) {
  auto capturing = oxgui::InterProcessGUI::CreateAs<CapturingEndpoint>(
      oxgui::InterProcessGUI::kGuiProcessType, oxgui::InterProcessGUI::ProxyDialogCallback(), Collaborators());
  // Repeated because one round may not hit an unlucky interleaving of the two threads.
  for (int round = 0; round < 20; ++round) {
    auto racing = RequestProviderForInstantSupport::Create(capturing);
    ASSERT_TRUE(racing->RequestInstantSupport(oxhelper::SupportSessionIdentifier(9), {}));
    std::atomic<int> released = 0;
    // A second run would not only raise the count but also reset `racing` from two threads.
    racing->ReleaseInstantSupport([&] {
      ++released;
      racing.reset();  // the last owner goes inside the callback
    });
    ASSERT_EQ(capturing->timeouts.back(), 10u);
    const auto reply = capturing->replies.back();
    ASSERT_TRUE(reply);
    // The thread delivers result 0 as the answer while this one delivers 1 as the time-out, both
    // through the same callback object.
    std::thread answer([&] { reply(BCommand(), oxclientbase::CBCommandCallback::ECallbackResult(0)); });
    reply(BCommand(), oxclientbase::CBCommandCallback::ECallbackResult(1));
    // Both calls must have ended before the count is read, or a late second call would be missed.
    answer.join();
    EXPECT_EQ(released.load(), 1);
  }
  capturing->replies.clear();
}

}  // namespace

}  // namespace oxtest::request_provider_for_instant_support_test
