#pragma once
// Recording doubles of what the loss control reaches through narrow
// interfaces (the flow control and the connection), and builders of received
// datagrams from their bytes: the loss-control and receive-cache tests, the
// datagram fuzz target and the receive-path benchmark use them.

#include "core/commands/CCommand.h"
#include "platform/LittleEndian.h"
#include "transport/udp/IFlowControlAccess.h"
#include "transport/udp/IUdpCmdBuffer.h"
#include "transport/udp/IUdpControlChannel.h"
#include "transport/udp/UdpCmdBufferFactory.h"
#include "transport/udp/UdpPacketNumber.h"

#include <boost/asio/buffer.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace oxtest::udptest {

using Bytes = std::vector<std::uint8_t>;

class RecordingFlowControl : public oxasiolib::IFlowControlAccess {
 public:
  oxasiolib::UdpPacketNumber GetHighestSentPacketNumber() const override { return highestSent; }
  void Acknowledge(const oxasiolib::UdpPacketNumber& n) override { acknowledged.push_back(n.GetValue()); }
  std::uint32_t GetFreeSendCache() const override { return freeSendCache; }
  void UpdateMeasurements(const oxasiolib::UdpPacketNumber& n,
                          const oxasiolib::LinkMeasurementSummary& summary) override {
    measured.emplace_back(n.GetValue(), summary);
  }

  oxasiolib::UdpPacketNumber highestSent;
  std::uint32_t freeSendCache = 1 << 20;
  std::vector<std::uint32_t> acknowledged;
  std::vector<std::pair<std::uint32_t, oxasiolib::LinkMeasurementSummary>> measured;
};

class RecordingControlChannel : public oxasiolib::IUdpControlChannel {
 public:
  void SendUdpControlCommand(const oxhelper::CCommand& command) override { commands.push_back(command); }
  void SendPreparedControlBuffer(std::shared_ptr<oxasiolib::IUdpCmdBuffer> buffer) override {
    prepared.push_back(std::move(buffer));
  }
  bool IsClosing() const override { return closing; }
  std::uint64_t GetConnectionId() const override { return 7; }
  void CountUndecodableDatagram() override { ++undecodable; }
  void EndUdpPath() override { ++pathEnded; }

  // The data of every command sent of the type, in order.
  std::vector<Bytes> Sent(std::uint16_t type) const {
    std::vector<Bytes> out;
    for (const oxhelper::CCommand& command : commands) {
      if (command.GetCommandType() != type) continue;
      const std::uint8_t* data = command.GetData();
      out.emplace_back(data, data + (data != nullptr ? command.GetLength() : 0));
    }
    return out;
  }
  // The (acknowledgement number, highest sent) of each CMD_UDP_ACKPACKETS.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> Acks() const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const Bytes& data : Sent(111)) {
      if (data.size() == 8) out.emplace_back(oxplatform::GetUInt32LE(data.data()), oxplatform::GetUInt32LE(data.data() + 4));
    }
    return out;
  }
  // The (first, last) of each CMD_UDP_RESENDPACKETS.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ResendRequests() const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const Bytes& data : Sent(110)) {
      if (data.size() == 12)
        out.emplace_back(oxplatform::GetUInt32LE(data.data() + 4), oxplatform::GetUInt32LE(data.data() + 8));
    }
    return out;
  }

  bool closing = false;
  std::vector<oxhelper::CCommand> commands;
  std::vector<std::shared_ptr<oxasiolib::IUdpCmdBuffer>> prepared;
  int undecodable = 0;
  int pathEnded = 0;
};

inline void PutLE16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void PutLE32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A PLC header: packet number, acknowledgement number, connection number, flags.
inline Bytes PlcHeader(std::uint32_t packet, std::uint32_t ack, std::uint16_t connection, std::uint8_t flags) {
  Bytes out;
  PutLE32(out, packet);
  PutLE32(out, ack);
  PutLE16(out, connection);
  out.push_back(flags);
  return out;
}

// A V1 frame of the type with the data as it travels.
inline Bytes Frame(std::uint8_t type, const Bytes& data) {
  Bytes out = {0x17, 0x24, type};
  PutLE16(out, static_cast<std::uint16_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// The frame of a CMD_DATA_STREAM (107) of the stream with its local number
// and `body` bytes of data behind the 12-byte stream header.
inline Bytes DataStreamFrame(std::uint32_t streamId, std::uint32_t localId, std::size_t body = 0) {
  Bytes data;
  PutLE16(data, 12);
  PutLE16(data, 0);
  PutLE32(data, localId);
  PutLE32(data, streamId);
  data.resize(data.size() + body, 0x5A);
  return Frame(107, data);
}

// The frame of a CMD_UDP_PROTECTEDCCOMMAND (112): protection number, then the inner frame.
inline Bytes ProtectedFrame(std::uint32_t protection, const Bytes& inner) {
  Bytes data;
  PutLE32(data, protection);
  data.insert(data.end(), inner.begin(), inner.end());
  return Frame(112, data);
}

inline Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A receive buffer of the factory into which the datagram's bytes were received.
inline std::shared_ptr<oxasiolib::IUdpCmdBuffer> Received(oxasiolib::UdpCmdBufferFactory& factory, const Bytes& datagram) {
  std::shared_ptr<oxasiolib::IUdpCmdBuffer> buffer = factory.CreateReceiveBuffer();
  const std::size_t copied =
      boost::asio::buffer_copy(buffer->PrepareBuffers(65535), boost::asio::buffer(datagram.data(), datagram.size()));
  buffer->Commit(copied);
  return buffer;
}

// The datagram's bytes as they would be sent.
inline Bytes Wire(const oxasiolib::IUdpCmdBuffer& buffer) {
  Bytes out(buffer.GetTotalSize());
  boost::asio::buffer_copy(boost::asio::buffer(out), buffer.GetDataBuffers());
  return out;
}

// The payload bytes of a datagram.
inline Bytes Payload(const oxasiolib::IUdpCmdBuffer& buffer) {
  const auto data = buffer.GetStreamBuf().data();
  const auto* p = static_cast<const std::uint8_t*>(data.data());
  return Bytes(p, p + data.size());
}

}  // namespace oxtest::udptest
