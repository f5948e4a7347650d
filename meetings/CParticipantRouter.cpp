/*
 * Builds a participant record on top of the base record and ties it to its connection and command
 * sender through weak references, which are const and so stay bound to the same two objects for
 * the record's whole life.
 */
#include "meetings/CParticipantRouter.h"

#include "transport/session/IRemoteSender.h"
#include "transport/streams/IPrioritizedSender.h"

namespace oxasiolib {

CParticipantRouter::CParticipantRouter(const oxhelper::BCommand& record,
                                       const std::shared_ptr<IRemoteSender>& connection,
                                       const std::shared_ptr<IPrioritizedSender>& commandSender)
    : oxhelper::CParticipant(record), m_commandSender(commandSender), m_connection(connection) {}

CParticipantRouter::~CParticipantRouter() = default;

}  // namespace oxasiolib
