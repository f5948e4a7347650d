#pragma once
// The events of the hole-punching machine beyond those every UDP set-up
// machine shares. Events are values: the engine copies one when it queues or
// defers it. Their type names are what the log shows of them.

#include "network/records/HolePunchFlowRecord.h"
#include "network/records/HolePunchPingRecord.h"
#include "network/records/UdpConnectivity.h"
#include "transport/udp/IUdpSocket.h"
#include "transport/udp/UdpSmEvents.h"

#include <cstddef>
#include <utility>

namespace oxnetwork {

// The session's password authentication has passed.
struct PasswordAuthed : oxasiolib::oxudpsm::EventOf<PasswordAuthed> {};
// The master's answer to the request for the partner's connectivity.
struct UdpConnReceived : oxasiolib::oxudpsm::EventOf<UdpConnReceived> {
  explicit UdpConnReceived(oxhelper::oxudp::UdpConnectivity c) : connectivity(std::move(c)) {}
  oxhelper::oxudp::UdpConnectivity connectivity;
};
struct PingResponseTimeout : oxasiolib::oxudpsm::EventOf<PingResponseTimeout> {};
struct ReceivedPingOk : oxasiolib::oxudpsm::EventOf<ReceivedPingOk> {};
// The answer to the partner's first punch, as far as it was built.
struct ReceivedFirstPunch : oxasiolib::oxudpsm::EventOf<ReceivedFirstPunch> {
  explicit ReceivedFirstPunch(HolePunchFlowRecord r) : record(r) {}
  HolePunchFlowRecord record;
};
// A ping record (the first 80 bytes of a CMD_UDPPING), the length of the
// command's data as it arrived, and the datagram's sender: pings come by
// datagram only.
struct ReceivedPing : oxasiolib::oxudpsm::EventOf<ReceivedPing> {
  ReceivedPing(HolePunchPingRecord r, std::size_t n, oxasiolib::IUdpSocket::Endpoint s)
      : record(r), length(n), sender(std::move(s)) {}
  HolePunchPingRecord record;
  std::size_t length;
  oxasiolib::IUdpSocket::Endpoint sender;
};
// A flow record (the first 156 bytes of a CMD_UDPFLOWCONTROL): flows come
// over the session only.
struct ReceivedFlow : oxasiolib::oxudpsm::EventOf<ReceivedFlow> {
  explicit ReceivedFlow(HolePunchFlowRecord r) : record(r) {}
  HolePunchFlowRecord record;
};
// CMD_DISCONNECT_SWITCHEDTOUDP arrived over the session.
struct ReceivedSwitchedToUdp : oxasiolib::oxudpsm::EventOf<ReceivedSwitchedToUdp> {};
struct FirstHandshakeHandled : oxasiolib::oxudpsm::EventOf<FirstHandshakeHandled> {};
struct SecondHandshakeHandled : oxasiolib::oxudpsm::EventOf<SecondHandshakeHandled> {};
struct ReceivedRequestUdp : oxasiolib::oxudpsm::EventOf<ReceivedRequestUdp> {};
struct PartnerCanReceive : oxasiolib::oxudpsm::EventOf<PartnerCanReceive> {};
struct PartnerCanSend : oxasiolib::oxudpsm::EventOf<PartnerCanSend> {};

}  // namespace oxnetwork
