// Feeds the instant-support request provider what the network side may send:
// any bytes as class-1 commands into HandleIpcCommand, after a request so that
// every answer is taken. No exception may leave, and every outcome reported
// is one of 0-4.
//
// The input is a sequence of records, each two bytes (little endian) and
// that many bytes as the low 15 bits give: a command's wire form
// (BCommand::TryDeserialize), made class 1; with the top bit set it also
// answers the provider's registration (parameter 250 its id).
// At the end the provider releases, and the release's reply comes twice (as
// the answer and as the time-out): its callback must run exactly once.
#include <boost/asio/io_context.hpp>

#include "core/commands/BCommand.h"
#include "fuzz/FuzzSupport.h"
#include "gui/channel/InterProcessGUI.h"
#include "gui/session/IRequestProviderForInstantSupportImpl.h"
#include "gui/session/RequestProviderForInstantSupport.h"
#include "ipc/ControlCommandType.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace oxfuzz::instant_support_provider_fuzz {

namespace {

constexpr std::size_t kMaxRecords = 64;

// Shows nothing: the text only has to be made.
class SilentImpl : public oxgui::IRequestProviderForInstantSupportImpl {
 public:
  void ShowError(const std::wstring& text) override { shown += text.size(); }
  std::size_t shown = 0;
};

// An endpoint that sends nothing: it keeps what the provider gives it.
class KeepingEndpoint : public oxgui::InterProcessGUI {
 public:
  using InterProcessGUI::InterProcessGUI;
  using InterProcessGUI::SendCommand;
  std::uint32_t SendCommand(oxhelper::BCommand& command, std::uint32_t, ReplyCallback callback = {},
                            std::uint32_t = 0, bool = false) override {
    last = command;
    reply = std::move(callback);
    return 1;
  }
  oxhelper::BCommand last;
  ReplyCallback reply;
};

void Run(const std::uint8_t* data, std::size_t size) {
  static boost::asio::io_context io;
  static const std::shared_ptr<KeepingEndpoint> endpoint = [] {
    oxinterprocessbase::ClientEndpointCollaborators collaborators;
    collaborators.service = &io;
    return oxgui::InterProcessGUI::CreateAs<KeepingEndpoint>(oxgui::InterProcessGUI::kGuiProcessType, {},
                                                             collaborators);
  }();
  auto impl = std::make_shared<SilentImpl>();
  auto provider = std::make_shared<oxgui::RequestProviderForInstantSupport>(endpoint, impl);
  std::int32_t bad = -1;
  provider->RequestInstantSupport(oxhelper::SupportSessionIdentifier(12345678), [&](std::int32_t outcome) {
    if (outcome < 0 || outcome > 4) bad = outcome;
  });
  const std::uint32_t registration =
      endpoint->last.GetParamUInt(oxhelper::BCommandParam::CommandId).second;
  std::size_t offset = 0;
  for (std::size_t records = 0; records < kMaxRecords && offset + 2 <= size; ++records) {
    const std::size_t word = data[offset] | (static_cast<std::size_t>(data[offset + 1]) << 8);
    const std::size_t length = word & 0x7FFF;
    const bool answers = (word & 0x8000) != 0;
    offset += 2;
    const std::size_t take = length < size - offset ? length : size - offset;
    auto command = std::make_shared<oxhelper::BCommand>();
    command->TryDeserialize(data + offset, take);
    command->SetCommandClass(oxhelper::kControlCommandClass);
    if (answers) command->AddParamUInt(oxhelper::BCommandParam::AnsweredCommandId, registration);
    provider->HandleIpcCommand(command);
    offset += take;
  }
  int released = 0;
  provider->ReleaseInstantSupport([&] { ++released; });
  if (endpoint->reply) {
    endpoint->reply(oxhelper::BCommand(), oxclientbase::CBCommandCallback::ECallbackResult(0));
    endpoint->reply(oxhelper::BCommand(), oxclientbase::CBCommandCallback::ECallbackResult(1));
    endpoint->reply = nullptr;
  }
  if (bad != -1 || released != 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(300, [&] { Run(data, size); });
}

}  // namespace oxfuzz::instant_support_provider_fuzz
