// The device's maker of module servers asked for any type with any flags,
// and the nudge module it makes given the partner's commands in a running
// session, while the platform clock moves.
//
// Traps when anything throws; when the factory makes a module for a type
// without a maker, none for a type with one, or one of another type; when
// the nudge module takes a command other than RS 18, sends anything, or
// shows a nudge (a notification with the sound, a chat-view line of kind 2
// for the session) other than the first one and the first one a second or
// more after the last one shown: exactly those.
//
// Input: steps, each an operation byte and a command in its wire form, up to
// the first command that does not parse. Operation bits 0-1:
//   0 the factory asked for the command's type (bit 2: the type minus 256)
//     with flags of parameters 1 and 2; a nudge module made is the one the
//     partner's commands go to from then on
//   1 the partner's command to the nudge module (bit 2: of type 18, else its
//     own type)
//   2 the clock goes bits 2-7 times 100 ms ahead
//   3 the run state asked for by bits 2-4 of the nudge module
#include <boost/signals2/connection.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/commands/BCommand.h"
#include "core/commands/RSCommandHelper.h"
#include "core/runtime/LoadLocalizedString.h"
#include "core/settings/CEventHub.h"
#include "core/settings/EventTypes.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/ModuleFuzzSupport.h"
#include "platform/Clock.h"
#include "remotesupport/CNudgeModule_Server.h"
#include "remotesupport/RSModule.h"
#include "remotesupport/RSModuleServerFactory.h"
#include "tests/remotesupport/RecordingPlatformNotifications.h"
#include "tests/remotesupport/RemoteSupportSessionWorld.h"

namespace oxfuzz::module_server_factory_fuzz {
namespace {

using oxhelper::BCommand;
using oxremotesupport::CNudgeModule_Server;

constexpr std::uint64_t kSecond = CNudgeModule_Server::kNoticeIntervalNanoseconds;

std::shared_ptr<oxplatform::ManualClock> TheClock() {
  static const std::shared_ptr<oxplatform::ManualClock> clock = [] {
    auto made = std::make_shared<oxplatform::ManualClock>();
    oxplatform::SetClock(made);
    return made;
  }();
  return clock;
}

class Run {
 public:
  Run() : m_clock(TheClock()) {
    m_world.Running();
    m_sentAtStart = m_world.Sent().size();
    m_lines = m_world.hub->ConnectEvent(
        oxshared::EventRemoteSupportMessage,
        [this](oxshared::eEventType, const std::shared_ptr<oxshared::CEventProperties>& properties) {
          Check(properties->GetInt(oxshared::EventParam::MessageKind) == oxshared::RemoteSupportMessageKind::Nudge);
          Check(properties->GetInt(oxshared::EventParam::SessionId) == oxtest::RemoteSupportSessionWorld::kSessionId);
          Check(properties->GetString(oxshared::EventParam::MessageText) == m_text);
          ++m_shownLines;
        });
  }
  ~Run() {
    m_lines.disconnect();
    m_nudge.reset();
    m_world.Close();
  }

  void Step(std::uint8_t op, const BCommand& command) {
    switch (op & 3) {
      case 0: {
        const std::int32_t type = command.GetCommandType() - ((op & 4) != 0 ? 256 : 0);
        const std::uint32_t flagsA = static_cast<std::uint32_t>(command.GetParamInt(1).second);
        const std::uint32_t flagsB = static_cast<std::uint32_t>(command.GetParamInt(2).second);
        const std::shared_ptr<oxremotesupport::RSModule> module =
            m_factory->CreateModule(type, flagsA, flagsB, m_world.manager);
        Check((module != nullptr) == (oxgui::RSModuleServerFactory::Makers().count(type) != 0));
        if (!module) break;
        Check(module->GetModuleType() == type);
        if (type == CNudgeModule_Server::kModuleType) {
          m_nudge = std::dynamic_pointer_cast<CNudgeModule_Server>(module);
          Check(m_nudge != nullptr);
          m_lastShown.reset();
        }
        break;
      }
      case 1: {
        if (!m_nudge) break;
        BCommand rs((op & 4) != 0 ? oxhelper::RSCmdNudge : command.GetCommandType());
        for (const auto& entry : command.GetParams()) rs.AddParamByteArray(entry.first, command.GetParam(entry.first));
        rs.SetCommandClass(12);
        const auto shared = std::make_shared<BCommand>(rs);
        bool taken = false;
        m_world.OnStrand([&] { taken = m_nudge->ProcessCommand(shared, m_world.session); });
        const bool nudge = rs.GetCommandType() == oxhelper::RSCmdNudge;
        Check(taken == nudge);
        // Shown: the first, and each a second or more after the last shown.
        const std::uint64_t now = m_clock->BootTimeNanoseconds();
        if (nudge && (!m_lastShown || now - *m_lastShown >= kSecond)) {
          m_lastShown = now;
          ++m_shown;
        }
        break;
      }
      case 2:
        m_clock->AdvanceMilliseconds(static_cast<std::int64_t>(op >> 2) * 100);
        break;
      default:
        if (m_nudge) {
          if (const std::uint32_t asked = AskedRunState((op >> 2) & 7); asked != 0) {
            m_world.OnStrand([&] { m_nudge->setRunState(asked, m_world.session); });
          }
        }
        break;
    }
    m_world.Drain();
    // One-way: nothing on the wire.
    Check(m_world.Sent().size() == m_sentAtStart);
    const auto notices = m_notifications->Notices();
    Check(notices.size() == m_shown && m_shownLines == m_shown);
    for (const auto& notice : notices) Check(notice.first == m_text && notice.second == CNudgeModule_Server::kNotifyFlags);
  }

 private:
  const std::shared_ptr<oxplatform::ManualClock> m_clock;
  oxtest::RemoteSupportSessionWorld m_world;
  const std::shared_ptr<oxtest::RecordingPlatformNotifications> m_notifications =
      std::make_shared<oxtest::RecordingPlatformNotifications>();
  const std::shared_ptr<oxgui::RSModuleServerFactory> m_factory =
      std::make_shared<oxgui::RSModuleServerFactory>(oxgui::RSModuleServerFactory::Collaborators{m_notifications});
  const std::wstring m_text = oxhelper::LoadLocalizedString(std::wstring_view(L"IDS_NUDGE_NOTIFICATION"));
  std::shared_ptr<CNudgeModule_Server> m_nudge;
  std::optional<std::uint64_t> m_lastShown;
  std::size_t m_shown = 0;
  std::size_t m_shownLines = 0;
  std::size_t m_sentAtStart = 0;
  boost::signals2::connection m_lines;
};

}  // namespace
}  // namespace oxfuzz::module_server_factory_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(300, [&] {
    oxfuzz::module_server_factory_fuzz::Run run;
    oxfuzz::SelectedCommands steps(data, size, 64);
    while (const std::optional<oxfuzz::SelectedCommand> step = steps.Next()) run.Step(step->selector, *step->command);
  });
}
