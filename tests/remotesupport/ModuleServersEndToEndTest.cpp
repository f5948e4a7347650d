/*
 * Runs chat, clipboard and nudge together in one session, with modules made by the factory and a
 * scripted partner at the other end of the transport. The script takes the session as far as the
 * subscription. The test then attaches its recorders, negotiates the clipboard feature, and sends
 * the confirmation that starts the modules before text flows both ways.
 */
#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/LoadLocalizedString.h"
#include "core/settings/CEventHub.h"
#include "core/settings/EventTypes.h"
#include "core/settings/EventValues.h"
#include "remotesupport/CChatModuleBase.h"
#include "remotesupport/ClipboardModule_Server.h"
#include "remotesupport/RSModuleServerFactory.h"
#include "tests/peers/partner/RsPartnerScript.h"
#include "tests/remotesupport/RecordingPlatformNotifications.h"
#include "tests/remotesupport/RecordingModuleReceivers.h"
#include "tests/remotesupport/RemoteSupportNegotiationWorld.h"

namespace oxtest::module_servers_end_to_end_test {

using peers::RsPartnerScript;
using World = RemoteSupportNegotiationWorld;

namespace {

// The factory gets the caller's notification recorder, so the test can see the notices of modules
// it did not build itself.
World::Options WithTheDevicesFactory(const std::shared_ptr<RecordingPlatformNotifications>& notifications) {
  World::Options options;
  options.moduleFactory = std::make_shared<oxgui::RSModuleServerFactory>(
      oxgui::RSModuleServerFactory::Collaborators{notifications});
  return options;
}

TEST(ModuleServersEndToEndTest, ThePartnerUsesChatClipboardAndNudgeOverTheSession) {
  VerboseTestLines lines;
  const auto notifications = std::make_shared<RecordingPlatformNotifications>();
  World world(WithTheDevicesFactory(notifications));
  std::vector<std::int32_t> kinds;
  boost::signals2::scoped_connection hub = world.hub->ConnectEvent(
      oxshared::EventRemoteSupportMessage,
      [&kinds](oxshared::eEventType, const std::shared_ptr<oxshared::CEventProperties>& properties) {
        kinds.push_back(properties->GetInt(oxshared::EventParam::MessageKind));
      });

  RsPartnerScript::Options options;
  options.subscribe = std::vector<std::int32_t>{3, 4, 13};
  options.subscribeFlags = std::vector<std::int64_t>{1, 3, 1};
  options.self = World::Partner();
  // Stopping here leaves the confirmation to the test, which needs the time before it to negotiate
  // features with modules that are not started.
  options.stopAfter = RsPartnerScript::Step::Subscription;
  RsPartnerScript script(*world.transport, options);
  ASSERT_TRUE(script.Run()) << script.Failure();

  const auto manager = world.session->GetModuleManager();
  // The cast gives null both for a missing module and for one of another class, so the checks
  // below cover both before the pointers are used.
  const auto chat = std::dynamic_pointer_cast<oxremotesupport::CChatModuleBase>(manager->GetModule(3));
  const auto clipboard = std::dynamic_pointer_cast<oxremotesupport::ClipboardModule_Server>(manager->GetModule(4));
  ASSERT_NE(chat, nullptr);
  ASSERT_NE(clipboard, nullptr);
  ASSERT_NE(manager->GetModule(13), nullptr);
  const auto window = std::make_shared<RecordingChatWindow>();
  const auto pasteboard = std::make_shared<RecordingClipboard>();
  // The receivers must be in place before the partner sends: clipboard text without a receiver is
  // dropped, not held as early chat is.
  chat->SetChatUIReceiver(window);
  clipboard->SetClipboardUIReceiver(pasteboard);

  // Negotiated before the confirmation starts the modules: answered in any run state.
  EXPECT_EQ(script.DiscoverProvidedFeatures(4), std::vector<std::int32_t>{1}) << script.Failure();
  // Of the requested 1 and 7 only 1 is provided, so only 1 comes back.
  EXPECT_EQ(script.RequestProvidedFeatures(4, {1, 7}), std::vector<std::int32_t>{1}) << script.Failure();

  // RS 9: the partner confirms and the modules start.
  oxhelper::BCommand confirm = World::RS(9);
  // Parameter 1 lists the modules confirmed, the same three that were subscribed.
  confirm.AddParamVectorOfInt(1, {3, 4, 13});
  world.PartnerSends(confirm);
  for (const std::int32_t type : {3, 4, 13}) {
    EXPECT_EQ(manager->GetModule(type)->GetRunState(), oxremotesupport::RunState_Started) << type;
  }

  kinds.clear();  // the partner-connected notice of the set-up
  ASSERT_TRUE(script.SendChatMessage(L"hi"));
  ASSERT_TRUE(script.SendClipboardText(L"pasted"));
  ASSERT_TRUE(script.Nudge());
  EXPECT_EQ(chat->SendChatMessage(L"hello"), 0);
  world.Drain();
  EXPECT_EQ(script.AwaitChatMessage(), std::wstring(L"hello")) << script.Failure();

  EXPECT_EQ(window->messages, (std::vector<std::pair<std::wstring, std::wstring>>{{L"hi", L"Ann"}}));
  EXPECT_EQ(pasteboard->texts, std::vector<std::wstring>{L"pasted"});
  // Chat leaves no hub message: the 0 comes from the clipboard text and the 2 from the nudge.
  EXPECT_EQ(kinds, (std::vector<std::int32_t>{0, 2}));
  const std::wstring nudge = oxhelper::LoadLocalizedString(std::wstring_view(L"IDS_NUDGE_NOTIFICATION"));
  const std::wstring chatText = oxhelper::LoadLocalizedString(std::wstring_view(L"IDS_RS_CHAT_MSG")) + L" Ann:\nhi";
  // The reverse holds for notices, where chat and nudge appear and the clipboard text does not.
  EXPECT_EQ(notifications->Notices(),
            (std::vector<RecordingPlatformNotifications::Notice>{{chatText, 0}, {nudge, 3}}));
}

}  // namespace
}  // namespace oxtest::module_servers_end_to_end_test
