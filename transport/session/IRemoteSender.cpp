/*
 * Sends a list of commands one by one through the virtual SendCommand and folds their completions
 * into a single call of the caller's handler. The given selection is ignored, as is the
 * acknowledgement handler of a list. The join is shared by the copies of the per-command handler,
 * so it lives until the last copy is gone.
 */
#include "transport/session/IRemoteSender.h"

#include "core/commands/CCommand.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace oxasiolib {
namespace {

// One completion for several sends: it runs once, after the last of them has
// completed, with the first error any of them reported.
class CompletionJoin {
 public:
  CompletionJoin(std::size_t count, SendHandler handler) : m_remaining(count), m_handler(std::move(handler)) {}

  void Complete(const boost::system::error_code& error) {
    SendHandler handler;
    boost::system::error_code result;
    {
      std::lock_guard lock(m_mutex);
      // Order of completion decides, not order of sending: success, then error 5, then error 7
      // reports error 5.
      if (error && !m_error) m_error = error;
      if (--m_remaining != 0) return;
      // Taken out under the lock but run after it, so the handler never runs with the mutex held.
      handler = std::move(m_handler);
      result = m_error;
    }
    if (handler) handler(result);
  }

 private:
  std::mutex m_mutex;
  std::size_t m_remaining;
  boost::system::error_code m_error;
  SendHandler m_handler;
};

}  // namespace

void IRemoteSender::SendCommands(const std::vector<oxhelper::CCommand>& commands, SendHandler handler,
                                 SendHandler /*ackHandler*/, oxhelper::CarrierType /*selection*/) {
  if (commands.empty()) {
    // A join over zero sends would never be completed, so success is reported here, directly in
    // the caller's context.
    if (handler) handler({});
    return;
  }
  SendHandler each;
  if (handler) {
    auto join = std::make_shared<CompletionJoin>(commands.size(), std::move(handler));
    each = [join](const boost::system::error_code& error) { join->Complete(error); };
  }
  for (const oxhelper::CCommand& command : commands) {
    SendCommand(command, each, SendHandler(), oxhelper::CarrierType::BestCarrier);
  }
}

void IRemoteSender::SendCommandDefault(const oxhelper::CCommand& command, SendHandler handler, SendHandler ackHandler,
                                       oxhelper::CarrierType /*selection*/) {
  SendCommand(command, std::move(handler), std::move(ackHandler), oxhelper::CarrierType::BestCarrier);
}

}  // namespace oxasiolib
