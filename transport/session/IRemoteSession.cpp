/*
 * Maps session type and direction numbers to their enumerator names as wide strings, and defines
 * the interface's destructor.
 */
#include "transport/session/IRemoteSession.h"

namespace oxasiolib {

IRemoteSession::~IRemoteSession() = default;

std::wstring IRemoteSession::SessionTypeToString(int sessionType) {
  switch (sessionType) {
    case SessionType_Unknown: return L"SessionType_Unknown";
    case SessionType_MainKeepAliveConnection: return L"SessionType_MainKeepAliveConnection";
    case SessionType_KeepAliveConnection: return L"SessionType_KeepAliveConnection";
    case SessionType_RoutingSession: return L"SessionType_RoutingSession";
    case SessionType_MasterConnect: return L"SessionType_MasterConnect";
    case SessionType_Ping: return L"SessionType_Ping";
    case SessionType_KeepAliveRequest: return L"SessionType_KeepAliveRequest";
    // The parameter is a plain int, so a number outside the enumeration, such as 7, can arrive; it
    // yields this fixed text instead of an error.
    default: return L"SessionType_?";
  }
}

std::wstring IRemoteSession::DirectionToString(int direction) {
  switch (direction) {
    case Direction_Unknown: return L"Direction_Unknown";
    case Direction_Incoming: return L"Direction_Incoming";
    case Direction_Outgoing: return L"Direction_Outgoing";
    default: return L"Direction_?";
  }
}

}  // namespace oxasiolib
