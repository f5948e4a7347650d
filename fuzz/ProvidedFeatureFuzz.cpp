// Feeds a partner's commands into the module servers of the provided
// features and of the chat, and its information commands into the device's
// information handler. Traps when a module accepts or subscribes a feature
// it does not provide, keeps more requested values than its bound (plus
// what it provides), answers a discovery or request with anything but its
// own type and an ascending list of provided values, loses or invents a chat
// message or clipboard text, shows a chat text other than its parameter
// decoded as UTF-16LE (an unpaired surrogate as U+FFFD), or when half of a
// partner's pair of values changes a kept pair.
//
// Input: steps, each an operation byte and a command in its wire form (the
// rest of the input when it does not parse). Low three bits of the
// operation: 0 an RS 20 and 1 an RS 22 (class 12) to the clipboard server,
// 2 and 3 the same to a monitoring test server, 4 a stream command (class
// 4) to the chat module, 5 to the clipboard server, 6 an information
// command to the handler. Bit 3: parameter 1 is set to the module's type.
#include "core/commands/BCommand.h"
#include "core/runtime/ByteArrayTuple.h"
#include "fuzz/FuzzSupport.h"
#include "remotesupport/CChatModuleBase.h"
#include "remotesupport/ClipboardModule_Server.h"
#include "remotesupport/ProvidedFeatureHelper.h"
#include "remotesupport/ProvidedFeatureModuleServer.h"
#include "remotesupport/screen/InfoCommandHandlerDesktopImplIOS.h"
#include "remotesupport/screen/MonitorInfoIOSStrategy.h"
#include "tests/remotesupport/RecordingPlatformNotifications.h"
#include "tests/remotesupport/RemoteSupportSessionWorld.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace oxfuzz::provided_feature_fuzz {
namespace {

using oxhelper::BCommand;
using oxremotesupport::FeatureSet;

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "ProvidedFeatureFuzz: %s\n", what);
  std::abort();
}

class MonitoringServer
    : public oxremotesupport::ProvidedFeatureModuleServer<oxremotesupport::ProvidedFeatures::ModuleMonitoring,
                                                          oxremotesupport::MonitoringProvidedFeatureHelper> {
 public:
  explicit MonitoringServer(std::weak_ptr<oxremotesupport::RSModuleManager_Base> manager)
      : ProvidedFeatureModuleServer(5, 3, 0, std::move(manager)) {
    SetProvidedFeatures({1001, 1002, 2001, 3001});
  }
};

class Counting : public oxremotesupport::IChatUIReceiver, public oxremotesupport::IClipboardUIReceiver {
 public:
  void ReceivedChatMessage(const std::wstring& message, const std::wstring&) override {
    ++chats;
    lastChat = message;
  }
  bool SetClipboardText(const std::wstring&) override {
    ++texts;
    return true;
  }
  int chats = 0;
  int texts = 0;
  std::wstring lastChat;
};

// The chat text the partner wrote, read here from the parameter's bytes:
// UTF-16LE ending in a zero unit (else no text), a trailing odd byte
// ignored, surrogate pairs joined, an unpaired surrogate as U+FFFD.
std::wstring ChatTextOf(const BCommand& command) {
  const oxhelper::ByteArrayTuple text = command.GetParam(oxremotesupport::CChatModuleBase::kParamText);
  const std::uint8_t* bytes = text.second.get();
  if (text.first < 2 || !bytes || bytes[text.first - 1] != 0 || bytes[text.first - 2] != 0) return {};
  std::vector<std::uint32_t> units;
  for (std::size_t i = 0; i + 1 < text.first - 2; i += 2) units.push_back(bytes[i] | (bytes[i + 1] << 8));
  std::wstring decoded;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const bool high = units[i] >= 0xD800 && units[i] <= 0xDBFF;
    const bool low = units[i] >= 0xDC00 && units[i] <= 0xDFFF;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      decoded.push_back(static_cast<wchar_t>(0x10000 + ((units[i] - 0xD800) << 10) + (units[i + 1] - 0xDC00)));
      ++i;
    } else {
      decoded.push_back(static_cast<wchar_t>(high || low ? 0xFFFD : units[i]));
    }
  }
  return decoded;
}

template <typename Module>
void CheckSets(const Module& module) {
  const FeatureSet provided = module.GetProvidedFeatures();
  const FeatureSet accepted = module.GetAcceptedFeatures();
  const FeatureSet subscribed = module.GetSubscribedFeatures();
  Require(std::includes(provided.begin(), provided.end(), accepted.begin(), accepted.end()),
          "a value not provided was accepted");
  Require(std::includes(accepted.begin(), accepted.end(), subscribed.begin(), subscribed.end()),
          "a value not accepted was subscribed");
  Require(module.GetRequestedFeatures().size() <= Module::kMaxRequested + provided.size(),
          "requested values past the bound were kept");
}

class Run {
 public:
  Run() {
    m_world.ConnectStream14();
    m_chat = std::make_shared<oxremotesupport::CChatModuleBase>(1, 0, m_world.manager, m_notifications);
    m_clipboard = std::make_shared<oxremotesupport::ClipboardModule_Server>(3, 0, m_world.manager);
    m_monitoring = std::make_shared<MonitoringServer>(m_world.manager);
    m_chat->SetChatUIReceiver(m_receiver);
    m_clipboard->SetClipboardUIReceiver(m_receiver);
    m_info = std::make_unique<oxdesktop::InfoCommandHandlerDesktopImplIOS>(
        nullptr, oxclientbase::RCAccessControl(oxclientbase::RCAccessControl::FullAccess), m_world.param, std::make_shared<oxdesktop::MonitorInfoIOSStrategy>());
  }
  ~Run() { m_world.Close(); }

  void Step(std::uint8_t op, BCommand command) {
    const std::uint8_t target = op & 7;
    const bool ownType = (op & 8) != 0;
    switch (target) {
      case 0:
      case 1:
      case 2:
      case 3: {
        const bool monitoring = target >= 2;
        BCommand rs(static_cast<std::uint8_t>((target & 1) != 0 ? 22 : 20));
        for (const auto& entry : command.GetParams()) rs.AddParamByteArray(entry.first, command.GetParam(entry.first));
        rs.SetCommandClass(12);
        if (ownType) {
          rs.RemoveParam(1);
          rs.AddParamInt(1, monitoring ? 5 : 4);
        }
        const auto shared = std::make_shared<BCommand>(rs);
        if (monitoring) {
          m_world.OnStrand([&] { m_monitoring->ProcessProvidedFeatureRSCommand(*shared, m_world.session); });
          CheckSets(*m_monitoring);
        } else {
          m_world.OnStrand([&] { m_clipboard->ProcessCommand(shared, m_world.session); });
          CheckSets(*m_clipboard);
        }
        break;
      }
      case 4:
      case 5: {
        command.SetCommandClass(4);
        const auto shared = std::make_shared<BCommand>(command);
        const int chats = m_receiver->chats;
        const int texts = m_receiver->texts;
        bool handled = false;
        if (target == 4) {
          m_world.OnStrand([&] { handled = m_chat->ProcessStreamCommand(shared, m_world.session); });
        } else {
          m_world.OnStrand([&] { handled = m_clipboard->ProcessStreamCommand(shared, m_world.session); });
        }
        const bool expected = command.GetCommandType() == (target == 4 ? 6 : 11);
        Require(handled == expected, "a stream command was taken by the wrong module");
        Require(m_receiver->chats == chats + (target == 4 && expected ? 1 : 0), "a chat message was lost or invented");
        if (target == 4 && expected) Require(m_receiver->lastChat == ChatTextOf(command), "a chat text was changed");
        Require(m_receiver->texts == texts + (target == 5 && expected ? 1 : 0), "a clipboard text was lost or invented");
        break;
      }
      default: {
        const auto before = m_info->GetPartnerPairA();
        m_info->ReceivedInfo(command);
        if (!(command.GetParamInt(77).first != 0 && command.GetParamInt(78).first != 0)) {
          Require(m_info->GetPartnerPairA() == before, "half a pair changed the kept pair");
        }
        break;
      }
    }
    CheckAnswers();
  }

 private:
  void CheckAnswers() {
    const std::vector<oxtest::PipeSocket::SentRecord> sent = m_world.Sent();
    for (std::size_t i = m_checked; i < sent.size(); ++i) {
      const BCommand& answer = sent[i].command;
      if (answer.GetCommandClass() != 12) continue;
      const std::int32_t type = answer.GetParamInt(1).second;
      Require(type == 4 || type == 5, "an answer names another module");
      const std::vector<std::int32_t> values = answer.GetParamVectorOfInt(2).second;
      Require(std::is_sorted(values.begin(), values.end()), "an answer's list is not ascending");
      const FeatureSet provided = type == 4 ? m_clipboard->GetProvidedFeatures() : m_monitoring->GetProvidedFeatures();
      for (const std::int32_t value : values) Require(provided.count(value) != 0, "an answer lists a value not provided");
    }
    m_checked = sent.size();
  }

  oxtest::RemoteSupportSessionWorld m_world;
  std::shared_ptr<oxtest::RecordingPlatformNotifications> m_notifications =
      std::make_shared<oxtest::RecordingPlatformNotifications>();
  std::shared_ptr<Counting> m_receiver = std::make_shared<Counting>();
  std::shared_ptr<oxremotesupport::CChatModuleBase> m_chat;
  std::shared_ptr<oxremotesupport::ClipboardModule_Server> m_clipboard;
  std::shared_ptr<MonitoringServer> m_monitoring;
  std::unique_ptr<oxdesktop::InfoCommandHandlerDesktopImplIOS> m_info;
  std::size_t m_checked = 0;
};

}  // namespace
}  // namespace oxfuzz::provided_feature_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  using oxfuzz::provided_feature_fuzz::Run;
  Run run;
  const std::uint8_t* next = data;
  const std::uint8_t* end = data + size;
  for (int steps = 0; steps < 64 && next < end; ++steps) {
    const std::uint8_t op = *next++;
    oxhelper::BCommand command;
    const std::size_t used = command.TryDeserialize(next, static_cast<std::size_t>(end - next));
    if (used == 0) {
      // What is left is not a command: its bytes become parameter 2 of an empty one.
      if (next < end) command.AddParam(2, next, static_cast<std::uint64_t>(end - next));
      next = end;
    } else {
      next += used;
    }
    run.Step(op, command);
  }
  return 0;
}
