// Plays the GUI and the login against the three confirmation handlers: each
// record of the input runs one handler whose question the channel answers
// with a command from the input and a result code, cancels, or both, in an
// order the input picks; at the end the login cancels whatever is left.
//
// A record is one byte of choices, then a command's wire form
// (BCommand::TryDeserialize). Choice bits: 0-1 the handler (0 the connection
// warning, 1 the described request, 2 and 3 the remote-support prompt); 2 a
// cancel while the question is being sent, before any answer; 3 an answer;
// 4-5 its result code (3 is none the channel gives); 6 a cancel after the
// answer; 7 no GUI connected.
//
// The target traps unless every Run calls back exactly once, with 1, 2 or 3,
// or with 0 for a cancelled connection warning.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "authentication/IpcConnectionWarning.h"
#include "authentication/IpcMsgBoxUserConfirmation.h"
#include "authentication/IpcRemoteSupportConfirmation.h"
#include "core/commands/BCommand.h"
#include "fuzz/FuzzSupport.h"

namespace oxfuzz::user_confirmation_fuzz {

namespace {

constexpr std::size_t kMaxRecords = 32;

// The GUI as the input plays it: the first command of a question goes to the
// hook, on the asking thread, before the send returns.
class PlayedChannel : public oxshared::INetworkSideChannel {
 public:
  using Hook = std::function<void(const ReplyCallback&)>;
  bool SendCommand(const oxhelper::BCommand&, std::uint32_t, ReplyCallback callback, std::uint32_t) override {
    Hook hook;
    hook.swap(hook_);
    if (hook) hook(callback);
    return true;
  }
  std::uint32_t GetOwnProcessType() const override { return 1; }
  std::uint32_t GetRunningProcessTypes() const override { return 3; }
  std::uint32_t GetConnectedProcessTypes() const override { return connected_; }

  Hook hook_;
  std::uint32_t connected_ = 2;
};

struct Outcome {
  int calls = 0;
  oxauthentication::IUserConfirmationHandler::Result result{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  using Result = oxauthentication::IUserConfirmationHandler::Result;
  struct Asked {
    std::shared_ptr<oxauthentication::IUserConfirmationHandler> handler;
    std::shared_ptr<Outcome> outcome;
    bool warning = false;
    bool cancelled = false;
  };
  std::vector<Asked> asked;

  std::size_t offset = 0;
  for (std::size_t count = 0; count < kMaxRecords && offset < size; ++count) {
    const std::uint8_t choices = data[offset++];
    oxhelper::BCommand answer;
    const std::size_t used = answer.TryDeserialize(data + offset, size - offset);
    if (used == 0) break;
    offset += used;

    auto channel = std::make_shared<PlayedChannel>();
    if (choices & 0x80) channel->connected_ = 0;
    Asked question;
    question.outcome = std::make_shared<Outcome>();
    switch (choices & 3) {
      case 0:
        question.handler = oxshared::IpcConnectionWarning::Create(channel);
        question.warning = true;
        break;
      case 1:
        question.handler = oxshared::IpcMsgBoxUserConfirmation::Create(choices, {}, channel);
        break;
      default:
        question.handler = oxshared::IpcRemoteSupportConfirmation::Create(L"partner", channel);
        break;
    }
    const bool prompt = (choices & 3) >= 2;
    bool cancelBefore = (choices & 0x04) != 0;
    const bool answers = (choices & 0x08) != 0;
    // The prompt waits for its answer: something must end the wait.
    if (prompt && !answers && !cancelBefore) cancelBefore = true;
    const auto result = static_cast<oxclientbase::CBCommandCallback::ECallbackResult>((choices >> 4) & 3);
    const bool cancelAfter = (choices & 0x40) != 0;
    auto* handler = question.handler.get();
    channel->hook_ = [=](const oxshared::INetworkSideChannel::ReplyCallback& callback) {
      if (cancelBefore) handler->Cancel();
      if (answers && callback) callback(answer, result);
      if (cancelAfter) handler->Cancel();
    };
    question.cancelled = cancelBefore || cancelAfter;
    auto outcome = question.outcome;
    question.handler->Run([outcome](Result value) {
      ++outcome->calls;
      outcome->result = value;
    });
    asked.push_back(std::move(question));
  }

  // The login ends: what is still open is cancelled.
  for (Asked& question : asked) {
    if (question.outcome->calls == 0) question.cancelled = true;
    question.handler->Cancel();
  }
  for (const Asked& question : asked) {
    if (question.outcome->calls != 1) __builtin_trap();
    const auto value = static_cast<std::uint32_t>(question.outcome->result);
    if (value == 0) {
      if (!question.warning || !question.cancelled) __builtin_trap();
    } else if (value > 3) {
      __builtin_trap();
    }
  }
  return 0;
}

}  // namespace oxfuzz::user_confirmation_fuzz
