#pragma once
// The answer to a command sent on a data stream with parameter 241 (the
// sender waits for it): a command of the same type and class that answers it
// (parameter 250 = its command ID, 0 without one), with its parameters 252
// and 251 (0 when absent), 246 and 3 when not 0; and beside it where the
// answer goes: the requester's process types (parameter 243) and the second
// addressing word (parameter 242, -1 when absent). Once the command's last
// packet has been handed to a carrier, HandleSendAcknowledges sends the answer
// to those local processes through the command-channel hub.

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <memory>

#include "core/commands/BCommand.h"

namespace oxnetwork::StreamManagerInternals {

class SendAcknowledgeTask {
 public:
  explicit SendAcknowledgeTask(const oxhelper::BCommand& answered);

  // Without an error the answer goes to the processes through the process-wide
  // hub (nothing when there is none); an error is logged (300).
  static void HandleSendAcknowledges(const boost::system::error_code& error, const SendAcknowledgeTask& task);

  const std::shared_ptr<oxhelper::BCommand>& GetCommand() const { return m_command; }
  std::uint32_t GetProcessTypes() const { return m_processTypes; }
  std::int32_t GetSessionWord() const { return m_sessionWord; }

 private:
  std::shared_ptr<oxhelper::BCommand> m_command;
  std::uint32_t m_processTypes = 0;
  std::int32_t m_sessionWord = -1;
};

}  // namespace oxnetwork::StreamManagerInternals
