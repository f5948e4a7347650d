/*
 * Sends one meeting command to the connections in a weakly held list. BroadcastCommand completes
 * and wraps a meeting command once, then passes the carrier to Broadcast, which picks the live
 * connections and sends to each. The list is shared by all methods without a lock, so calls must
 * be serialised by the caller.
 */
#include "meetings/MeetingCommandBroadcaster.h"

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/commands/MeetingBCommand.h"
#include "core/commands/MeetingError.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "transport/session/IRemoteSender.h"
#include "transport/streams/MeetingStreamCommands.h"

#include <boost/format.hpp>

#include <algorithm>

namespace oxasiolib {

MeetingCommandBroadcaster::MeetingCommandBroadcaster() = default;

MeetingCommandBroadcaster::~MeetingCommandBroadcaster() = default;

void MeetingCommandBroadcaster::AddReceiver(const std::shared_ptr<IRemoteSender>& connection) {
  m_receivers.push_back(connection);
}

void MeetingCommandBroadcaster::RemoveReceiver(const std::shared_ptr<IRemoteSender>& connection) {
  // An empty reference would equal the lock() result of every entry whose connection has gone, and
  // so would remove all of those.
  if (!connection) return;
  std::erase_if(m_receivers, [&connection](const std::weak_ptr<IRemoteSender>& entry) {
    return entry.lock() == connection;
  });
}

void MeetingCommandBroadcaster::Broadcast(const oxhelper::CCommand& command,
                                          const std::shared_ptr<IRemoteSender>& excluded) {
  // Holding shared references here keeps each target alive until the sends are done, even if its
  // owner lets go of it meanwhile. Duplicates stay: with entries A, B, A and B excluded, A is sent
  // the command twice.
  std::vector<std::shared_ptr<IRemoteSender>> targets;
  targets.reserve(m_receivers.size());
  for (const std::weak_ptr<IRemoteSender>& entry : m_receivers) {
    std::shared_ptr<IRemoteSender> connection = entry.lock();
    if (connection && connection != excluded) targets.push_back(std::move(connection));
  }
  for (const std::shared_ptr<IRemoteSender>& connection : targets) SendMeetingCommand(*connection, command);
}

void MeetingCommandBroadcaster::BroadcastCommand(const oxhelper::BCommand& command,
                                                 const std::shared_ptr<IRemoteSender>& excluded) {
  // Works on a copy so that the caller's command is not changed; an Error value already present is
  // kept.
  oxhelper::BCommand copy(command);
  if (!copy.HasParam(oxhelper::MeetingParam::Error)) {
    copy.AddParamInt(oxhelper::MeetingParam::Error, oxhelper::MeetingError_Success);
  }
  oxhelper::CCommand carrier;
  try {
    // Only the wrapping is inside the try, so an exception caught here means that nothing has been
    // sent yet.
    carrier = MakeMeetingControlCommand(copy);
  } catch (const oxhelper::CException& e) {
    oxhelper::LogExceptionFormatted(
        boost::wformat(L"MeetingCommandBroadcaster::BroadcastCommand(): %1% not sent") % copy.ToString(), e);
    return;
  }
  Broadcast(carrier, excluded);
}

}  // namespace oxasiolib
