#include "network/udp/IHolePunchProtocol.h"

#include "core/runtime/Logging.h"

#include <boost/format.hpp>

namespace oxnetwork {

IHolePunchProtocol::~IHolePunchProtocol() = default;

void UnfinishedHolePunchProtocol::SendMasterPings(HolePunchSMFront&, const std::string&, const std::string&) {}

void UnfinishedHolePunchProtocol::RequestUdpConn(HolePunchSMFront&) {}

void UnfinishedHolePunchProtocol::StartPunching(HolePunchSMFront&) {}

void UnfinishedHolePunchProtocol::SendUdpPunches(HolePunchSMFront&, const HolePunchFlowRecord&) {}

void UnfinishedHolePunchProtocol::SendHandshake2Flow(HolePunchSMFront&) {}

void UnfinishedHolePunchProtocol::HandlePing(HolePunchSMFront&, const HolePunchPingRecord& ping,
                                             const std::shared_ptr<Endpoint>&) {
  if (oxhelper::GetLogLevel() > 200) return;
  oxhelper::LogFormatted(boost::wformat(L"UHP.HandlePing unhandled ping %1%!") % static_cast<int>(ping.Kind()), 200);
}

void UnfinishedHolePunchProtocol::HandleFlow(HolePunchSMFront&, const HolePunchFlowRecord& flow,
                                             const std::shared_ptr<Endpoint>&) {
  if (oxhelper::GetLogLevel() > 200) return;
  oxhelper::LogFormatted(boost::wformat(L"UHP.HandleFlow unhandled flow %1%!") % static_cast<int>(flow.Kind()), 200);
}

}  // namespace oxnetwork
