/*
 * Turns a numeric command type into text. CommandTypeToString looks the number up in a table that
 * is built once and not changed afterwards, and falls back to the decimal digits when there is no
 * entry. An unlisted type is therefore no error, and callers need not check the number first.
 */
#include "core/commands/CommandNames.h"

#include <map>

namespace oxhelper {
namespace {

// The local static is built on the first call, and the language guarantees that concurrent first
// calls build it just once; after that it is read without a lock. The keys have gaps, for example
// at 12 and 14. If a number were listed twice, std::map would keep the first entry and drop the
// second silently.
const std::map<std::uint32_t, const wchar_t*>& CommandNameTable() {
  static const std::map<std::uint32_t, const wchar_t*> table{
      {10, L"CMD_IDENTIFY"},
      {11, L"CMD_REQUESTCONNECT"},
      {13, L"CMD_DISCONNECT"},
      {15, L"CMD_OXCONNECTIONFAILED"},
      {16, L"CMD_PING"},
      {17, L"CMD_PINGOK"},
      {18, L"CMD_MASTERCOMMAND"},
      {19, L"CMD_MASTERRESPONSE"},
      {21, L"CMD_NOPARTNERCONNECT"},
      {22, L"CMD_CONNECTTOWAITINGTHREAD"},
      {23, L"CMD_SESSIONMODE"},
      {24, L"CMD_REQUESTROUTINGSESSION"},
      {25, L"CMD_TIMEOUT"},
      {27, L"CMD_KEEPALIVEBEEP"},
      {29, L"CMD_MASTERCOMMAND_ENCRYPTED"},
      {30, L"CMD_MASTERRESPONSE_ENCRYPTED"},
      {31, L"CMD_REQUESTRECONNECT"},
      {33, L"CMD_STARTLOGGING"},
      {35, L"CMD_KEEPALIVEREQUEST"},
      {36, L"CMD_OK"},
      {37, L"CMD_FAILED"},
      {40, L"CMD_REQUESTKEEPALIVE2"},
      {41, L"CMD_DISCONNECT_SWITCHEDTOUDP"},
      {42, L"CMD_SENDMODE_UDP"},
      {43, L"CMD_KEEPALIVEREQUEST_ANSWER"},
      {44, L"CMD_ROUTE_CMD_TO_CLIENT"},
      {45, L"CMD_NEW_MASTERLOGIN"},
      {46, L"CMD_BUDDY"},
      {49, L"CMD_BUDDY_ENCRYPTED"},
      {50, L"CMD_REQUESTROUTE_BUDDY"},
      {52, L"CMD_REQUESTROUTE_ENCRYPTED"},
      {53, L"CMD_ENDSESSION"},
      {54, L"CMD_SESSIONID"},
      {55, L"CMD_RECONNECT_TO_SESSION"},
      {56, L"CMD_RECONNECT_TO_SESSION_ANSWER"},
      {57, L"CMD_MEETING_CONTROL"},
      {58, L"CMD_CARRIER_SWITCH"},
      {59, L"CMD_MEETING_AUTHENTICATION"},
      {60, L"CMD_ROUTERCMD"},
      {61, L"CMD_PARTNERRECONNECT"},
      {62, L"CMD_CONGESTION_CONTROL"},
      {63, L"CMD_ACK"},
      {64, L"CMD_BANDWIDTH_TEST"},
      {71, L"CMD_UDPPING"},
      {72, L"CMD_REQUEST_UDP_TO_ROUTER"},
      {90, L"CMD_DATA"},
      {91, L"CMD_DATA2"},
      {92, L"CMD_DATA_ENCRYPTED"},
      {93, L"CMD_REQUESTENCRYPTION"},
      {94, L"CMD_CONFIRMENCRYPTION"},
      {95, L"CMD_ENCRYPTIONREQUESTFAILED"},
      {96, L"CMD_REQUESTNOENCRYPTION"},
      {97, L"CMD_UDPFLOWCONTROL"},
      {98, L"CMD_DATA3"},
      {99, L"CMD_DATA3_ENCRYPTED"},
      {100, L"CMD_DATA3_RESENDPACKETS"},
      {101, L"CMD_DATA3_ACKPACKET"},
      {106, L"CMD_DATA4"},
      {107, L"CMD_DATA_STREAM"},
      {108, L"CMD_UDP_HEARTBEAT"},
      {109, L"CMD_DATA_DIRECTED"},
      {110, L"CMD_UDP_RESENDPACKETS"},
      {111, L"CMD_UDP_ACKPACKETS"},
      {112, L"CMD_UDP_PROTECTEDCCOMMAND"},
      {113, L"CMD_UDP_FLUSHSENDBUFFER"},
      {114, L"CMD_REQUESTENCRYPTION2"},
      {115, L"CMD_UDP_ACK2"},
      {116, L"CMD_DATA_BUCKET_STREAM"},
      {117, L"CMD_DATA_BUCKET_STREAM_ACK"},
      {118, L"CMD_DATA_STREAM_DOUBLE_LAYERED"},
      {119, L"CMD_DATA_BUCKET_STREAM_DOUBLE_LAYERED"},
  };
  return table;
}

}  // namespace

std::wstring CommandTypeToString(std::uint32_t type) {
  const auto& table = CommandNameTable();
  // A miss must not add an entry, which is why this is find and not operator[]; the latter would
  // not compile on a const map.
  const auto it = table.find(type);
  // The literal is copied into the returned string: 16 gives CMD_PING.
  if (it != table.end()) return it->second;
  // The number itself stays visible for a type without a name: 12 gives "12".
  return std::to_wstring(type);
}

}  // namespace oxhelper
