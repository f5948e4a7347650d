#pragma once
// The meeting control's record of one participant: the participant record
// (CParticipant: identifier, role flags, name, account data, ... under the
// record's own lock) and the two objects through which the control reaches the
// participant: the connection it arrived over and the command sender the
// control made for that connection (shared by every participant of the
// connection). Both are held weakly: a record never keeps its connection
// alive, and every user treats an empty result as a participant that cannot
// be reached. Records are owned by shared reference (the control's
// participant table) and can hand out shared references to themselves.

#include "core/commands/BCommand.h"
#include "participants/CParticipant.h"

#include <memory>

namespace oxasiolib {

class IPrioritizedSender;
class IRemoteSender;

class CParticipantRouter : public oxhelper::CParticipant, public std::enable_shared_from_this<CParticipantRouter> {
 public:
  // The record from the participant's record command (type 4).
  CParticipantRouter(const oxhelper::BCommand& record, const std::shared_ptr<IRemoteSender>& connection,
                     const std::shared_ptr<IPrioritizedSender>& commandSender);
  CParticipantRouter(const CParticipantRouter&) = delete;
  CParticipantRouter& operator=(const CParticipantRouter&) = delete;
  ~CParticipantRouter() override;

  // Empty once the connection has gone.
  std::shared_ptr<IRemoteSender> GetConnection() const { return m_connection.lock(); }
  // Empty once the command sender has gone.
  std::shared_ptr<IPrioritizedSender> GetCommandSender() const { return m_commandSender.lock(); }

 private:
  const std::weak_ptr<IPrioritizedSender> m_commandSender;
  const std::weak_ptr<IRemoteSender> m_connection;
};

}  // namespace oxasiolib
