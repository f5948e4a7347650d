// Hub events with any properties, of the two types the chat window and the
// panel follow (1041, 1045) and of others, into the program's panel of a
// session and its chat window, raised on a thread of their own as the
// network side raises them, with the user's and the modules' steps between:
// the panel opened and closed on the main thread, the chat module made,
// started or stopped, run-state changes told. After each step the main queue
// runs. The target traps on an exception that escapes and on a call of the
// chat screen off the main thread.
//
// The input: one byte of set-up (bit 0: a chat module from the start, bit 1:
// a clipboard module, bit 2: the panel opened at once), then steps: one
// byte, whose low two bits say what it is:
//   0, 1  an event of 1041 (0) or 1045 (1) with properties: one byte of
//         count (at most 8), then each property: one byte of id (below 6 one
//         of 1000, 1028, 1029, 1030, 1031, 1038, else 1000 plus the byte),
//         one byte of kind (bool, int, int64, uint, text, none) and its
//         value: one byte for a bool; four for a number (with the id's high
//         bit set, the session's own ID); one byte of length and that many
//         16-bit units for a text (any values, lone surrogates too);
//   2     an event of another type (1000 plus the step's high bits), no
//         properties;
//   3     a step of the user or a module by the high bits: open, close from
//         another thread, the user's message, the user's close, a chat
//         module made, started, stopped, a run-state change told.
// At most 32 steps.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/MainQueue.h"
#include "tests/gui/session/ChatPanelWorld.h"

namespace oxfuzz::chat_window_event_fuzz {

namespace {

using oxtest::chat_panel::ChatPanelWorld;
using oxtest::chat_panel::OffMain;

constexpr std::size_t kMaxSteps = 32;
constexpr std::size_t kMaxProperties = 8;
constexpr std::int32_t kIds[] = {1000, 1028, 1029, 1030, 1031, 1038};

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  bool Empty() const { return m_at >= m_size; }
  std::uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
  std::uint32_t Word() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(Byte()) << (8 * i);
    return value;
  }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_at = 0;
};

std::shared_ptr<oxshared::CEventProperties> Properties(Input& input) {
  auto properties = std::make_shared<oxshared::CEventProperties>();
  const std::size_t count = input.Byte() % (kMaxProperties + 1);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t idByte = input.Byte();
    const std::int32_t id = (idByte & 0x7F) < 6 ? kIds[idByte & 0x7F] : 1000 + (idByte & 0x7F);
    const bool own = (idByte & 0x80) != 0;
    switch (input.Byte() % 6) {
      case 0: properties->SetBool(id, (input.Byte() & 1) != 0); break;
      case 1: {
        const auto value = static_cast<std::int32_t>(input.Word());
        properties->SetInt(id, own ? ChatPanelWorld::kSession : value);
        break;
      }
      case 2: properties->SetInt64(id, static_cast<std::int64_t>(input.Word()) << 16); break;
      case 3: properties->SetUInt(id, input.Word()); break;
      case 4: {
        std::wstring text;
        const std::size_t length = input.Byte();
        for (std::size_t k = 0; k < length && !input.Empty(); ++k) {
          text.push_back(static_cast<wchar_t>(input.Byte() | (input.Byte() << 8)));
        }
        properties->SetString(id, text);
        break;
      }
      default: properties->SetValue(id, nullptr); break;
    }
  }
  return properties;
}

void Step(ChatPanelWorld& world, Input& input, std::shared_ptr<oxtest::chat_panel::TestChatModule>& chat) {
  const std::uint8_t step = input.Byte();
  switch (step & 3) {
    case 0: world.Fire(oxshared::EventStatefulSessionStateChanged, Properties(input)); return;
    case 1: world.Fire(oxshared::EventRemoteSupportMessage, Properties(input)); return;
    case 2:
      world.Fire(static_cast<oxshared::eEventType>(1000 + (step >> 2)), std::make_shared<oxshared::CEventProperties>());
      return;
    default: break;
  }
  const auto window = world.screen ? world.screen->chatWindow.lock() : nullptr;
  switch ((step >> 2) % 8) {
    case 0: world.Open(); break;
    case 1:
      OffMain([panel = world.panel] { panel->CloseOnMainThread(); });
      world.ui.Pump();
      break;
    case 2:
      if (window) window->SendChatMessage(L"hi");
      break;
    case 3:
      if (window) window->CloseSession();
      break;
    case 4:
      if (!chat) chat = world.AddChatModule();
      break;
    case 5:
      if (chat) world.Start(chat);
      break;
    case 6:
      if (chat) {
        OffMain([&] { chat->setRunState(oxremotesupport::RunState_Stopped, nullptr); });
        world.ui.Pump();
      }
      break;
    default: {
      const std::int32_t type = input.Byte() % 6;
      const std::uint32_t state = 1u << (input.Byte() % 8);
      OffMain([&] { world.manager->NotifyModuleStateChanged(type, state, nullptr); });
      world.ui.Pump();
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  try {
    Input input(data, size);
    ChatPanelWorld world;
    const std::uint8_t setUp = input.Byte();
    std::shared_ptr<oxtest::chat_panel::TestChatModule> chat;
    if (setUp & 1) chat = world.AddChatModule();
    if (setUp & 2) world.AddClipboardModule();
    world.MakePanel();
    if (setUp & 4) world.Open();
    for (std::size_t i = 0; i < kMaxSteps && !input.Empty(); ++i) Step(world, input, chat);
    for (const std::string& line : world.Take()) Check(line.find("(off main)") == std::string::npos);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "escaped: %s\n", e.what());
    std::abort();
  } catch (...) {
    std::abort();
  }
  return 0;
}

}  // namespace oxfuzz::chat_window_event_fuzz
