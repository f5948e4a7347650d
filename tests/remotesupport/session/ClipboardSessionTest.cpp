// The clipboard in an incoming session made as the application makes it:
// the session's data-transceiver manager makes the clipboard transceiver,
// the partner joins it once the session runs, and the clipboard text crosses
// the session both ways: the device's pasteboard (watched as on the device)
// to the partner as the transceiver's clipboard command, and the partner's
// command through the session, its file-transfer feature and the manager to
// the pasteboard.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/CFRefHolder.h"
#include "core/runtime/NSStringNewlines.h"
#include "core/settings/UserSettings.h"
#include "core/settings/UserSettingsInstance.h"
#include "core/settings/UserSettingsKeys.h"
#include "datatransceiver/clipboard/ClipboardChangeListener.h"
#include "datatransceiver/clipboard/ClipboardChangeListenerImpliOS.h"
#include "datatransceiver/clipboard/ClipboardController.h"
#include "datatransceiver/clipboard/ClipboardControllerAccessor.h"
#include "datatransceiver/clipboard/LegacyClipboard.h"
#include "datatransceiver/clipboard/LegacyClipboardImpliOS.h"
#include "datatransceiver/clipboard/PasteboardWatcher.h"
#include "platform/MainQueue.h"
#include "platform/Pasteboard.h"
#include "tests/peers/partner/RsPartnerScript.h"
#include "tests/remotesupport/session/IncomingRemoteSupportWorld.h"
#include "tests/support/Eventually.h"

namespace oxtest::rssession {
namespace {

using oxhelper::BCommand;
using peers::RsPartnerScript;
using World = IncomingRemoteSupportWorld;

// What the router does to every command of the partner: it names its sender.
class ClipboardSessionStampingTransport : public peers::RsStreamTransport {
 public:
  explicit ClipboardSessionStampingTransport(peers::RsStreamTransport& inner) : m_inner(inner) {}
  bool Send(const BCommand& command) override {
    BCommand stamped = command;
    stamped.SetSourceParticipant(World::Partner());
    return m_inner.Send(stamped);
  }
  std::optional<BCommand> Receive(std::chrono::milliseconds timeout) override { return m_inner.Receive(timeout); }

 private:
  peers::RsStreamTransport& m_inner;
};

// The user's settings of the GUI side, with "ClipboardSync" as given, and a
// clipboard controller on a pasteboard of the test's own, while it lives.
class ClipboardSessionSetUp {
 public:
  ClipboardSessionSetUp(World& world, bool clipboardSync)
      : m_world(world), m_settings(std::make_shared<oxshared::UserSettings>()) {
    m_settings->SetProperty(oxshared::UserSettingsKeys::ClipboardSync, clipboardSync, true, oxhelper::ChangedByUser);
    UserSettingsInstance.Set(m_settings);
    oxdatatransceiver::SetClipboardControllerMaker([this, &world] {
      oxdatatransceiver::ClipboardController::Collaborators collaborators;
      collaborators.makeLegacyClipboard = [this] {
        return std::make_shared<oxdatatransceiver::LegacyClipboard>(
            std::make_shared<oxdatatransceiver::LegacyClipboardImpliOS>(pasteboard));
      };
      const oxhelper::DeadlineTimerFactory timers = world.clock->Factory();
      collaborators.makeChangeListener = [this, timers] {
        return std::make_shared<oxdatatransceiver::ClipboardChangeListener>([this, timers] {
          return std::make_shared<oxdatatransceiver::ClipboardChangeListenerImpliOS>(pasteboard, timers);
        });
      };
      collaborators.service = &world.io;
      collaborators.timers = timers;
      return std::make_shared<oxdatatransceiver::ClipboardController>(std::move(collaborators));
    });
  }
  ~ClipboardSessionSetUp() {
    // A watcher left polling once its listener went ends at its next tick.
    for (int tick = 0; tick < 3; ++tick) {
      oxplatform::RunMainQueueUntilIdle();
      m_world.clock->Advance(oxdatatransceiver::PasteboardWatcher::PollInterval());
      oxplatform::RunMainQueueUntilIdle();
    }
    oxdatatransceiver::SetClipboardControllerMaker({});
    UserSettingsInstance.Reset();
  }
  ClipboardSessionSetUp(const ClipboardSessionSetUp&) = delete;
  ClipboardSessionSetUp& operator=(const ClipboardSessionSetUp&) = delete;

  std::wstring PasteboardText() const { return oxhelper::WStringFrom(pasteboard.string()); }

  oxplatform::Pasteboard pasteboard;

 private:
  World& m_world;
  std::shared_ptr<oxshared::UserSettings> m_settings;
};

// The device's clipboard commands on the socket so far.
std::vector<BCommand> ClipboardSessionSent(World& world) {
  std::vector<BCommand> sent;
  for (const PipeSocket::SentRecord& record : world.socket->Sent()) {
    if (record.command.GetCommandClass() == 4 && record.command.GetCommandType() == 11) sent.push_back(record.command);
  }
  return sent;
}

// The pasteboard watcher's ticks and the controller's pauses pass, and the
// main queue runs, until the condition holds.
template <class Condition>
bool ClipboardSessionTicksUntil(World& world, Condition condition) {
  return Eventually([&] {
    world.clock->Advance(oxdatatransceiver::PasteboardWatcher::PollInterval());
    oxplatform::RunMainQueueUntilIdle();
    world.Drain();
    return condition();
  });
}

RsPartnerScript::Options ClipboardSessionScript() {
  RsPartnerScript::Options script;
  script.stopAfter = RsPartnerScript::Step::Confirmation;
  script.self = World::Partner();
  script.device = World::Own();
  script.wait = std::chrono::milliseconds(0);
  return script;
}

TEST(ClipboardSessionTest, TheClipboardTextCrossesTheSessionBothWays) {
  World world;
  // Made before the session: its manager's transceiver takes this controller.
  ClipboardSessionSetUp setUp(world, true);
  world.CreateSession();
  world.Start();
  ClipboardSessionStampingTransport stamping(*world.transport);
  RsPartnerScript partner(stamping, ClipboardSessionScript());
  ASSERT_TRUE(partner.Run()) << partner.Failure();

  // The device's text reaches the partner with Windows line ends, addressed to it.
  // The session sends it from a thread of its own, and the socket records a
  // command before it hands it to the partner: the wait is for the partner's
  // receipt, not for the record.
  setUp.pasteboard.setString(oxhelper::StringWithWString(L"a\nb"));
  std::optional<std::wstring> received;
  ASSERT_TRUE(ClipboardSessionTicksUntil(world, [&] {
    received = partner.AwaitTransceiverClipboardText();
    return received.has_value();
  }));
  EXPECT_EQ(received, std::optional<std::wstring>(L"a\r\nb"));
  ASSERT_FALSE(ClipboardSessionSent(world).empty());
  const BCommand sent = ClipboardSessionSent(world).front();
  EXPECT_EQ(sent.GetTargetParticipant(), World::Partner());
  EXPECT_EQ(sent.GetStreamType(), 1u);

  // The partner's text lands on the pasteboard with Unix line ends.
  ASSERT_TRUE(partner.SendTransceiverClipboardText(L"x\r\ny"));
  EXPECT_TRUE(ClipboardSessionTicksUntil(world, [&] { return setUp.PasteboardText() == L"x\ny"; }));

  ASSERT_TRUE(partner.End()) << partner.Failure();
}

TEST(ClipboardSessionTest, WithoutTheUsersSettingTheDevicesTextStaysOnTheDevice) {
  World world;
  ClipboardSessionSetUp setUp(world, false);
  world.CreateSession();
  world.Start();
  ClipboardSessionStampingTransport stamping(*world.transport);
  RsPartnerScript partner(stamping, ClipboardSessionScript());
  ASSERT_TRUE(partner.Run()) << partner.Failure();
  // No instance: the pasteboard is not even watched (the watcher would run
  // here, on the main queue this thread runs).
  setUp.pasteboard.setString(oxhelper::StringWithWString(L"private"));
  for (int tick = 0; tick < 20; ++tick) {
    world.clock->Advance(oxdatatransceiver::PasteboardWatcher::PollInterval());
    oxplatform::RunMainQueueUntilIdle();
    world.Drain();
  }
  EXPECT_TRUE(ClipboardSessionSent(world).empty());
  ASSERT_TRUE(partner.End()) << partner.Failure();
}

}  // namespace
}  // namespace oxtest::rssession
