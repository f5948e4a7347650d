#pragma once
// Two UDP transmission controls joined by an in-memory link that drops,
// duplicates and reorders datagrams, from a seeded generator: each end plays
// the connection for its control (IUdpControlChannel), queues data-stream
// datagrams of one stream, sends while its flow control lets it, and records
// the local numbers it delivers. Datagrams travel as their bytes and are
// received into fresh buffers, as from a socket. Time is the test's: the
// caller steps the link (Flush) and its clock.
//
// Used by the transmission-control tests, the flow-control benchmark and the
// control-command fuzz target.

#include "core/commands/CCommand.h"
#include "tests/transport/udp/UdpRecordingDoubles.h"
#include "transport/udp/CSpecificBehaviorDataStream.h"
#include "transport/udp/IUdpCmdBuffer.h"
#include "transport/udp/IUdpControlChannel.h"
#include "transport/udp/UdpCmdBufferFactoryPlc.h"
#include "transport/udp/UdpStatistics.h"
#include "transport/udp/UdpTransmissionControl.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace oxtest::udptest {

class UdpLink;

class UdpLinkEnd : public oxasiolib::IUdpControlChannel, public std::enable_shared_from_this<UdpLinkEnd> {
 public:
  static std::shared_ptr<UdpLinkEnd> Create(boost::asio::io_context& io, std::uint32_t version, std::uint64_t id,
                                            oxhelper::DeadlineTimerFactory timers) {
    std::shared_ptr<UdpLinkEnd> end(new UdpLinkEnd(io, id));
    end->control = std::make_unique<oxasiolib::UdpTransmissionControl>(version, end, end->statistics,
                                                                       end->strand, std::move(timers));
    std::weak_ptr<UdpLinkEnd> weak = end;
    end->control->SetCanSendCallback([weak, &io]() {
      boost::asio::post(io, [weak]() {
        if (std::shared_ptr<UdpLinkEnd> self = weak.lock()) self->Pump();
      });
    });
    return end;
  }

  void SendUdpControlCommand(const oxhelper::CCommand& command) override {
    ++controlsSent[command.GetCommandType()];
    std::shared_ptr<oxasiolib::IUdpCmdBuffer> buffer = factory->CreateCmdBuffer(command);
    if (buffer) SendPreparedControlBuffer(std::move(buffer));
  }
  void SendPreparedControlBuffer(std::shared_ptr<oxasiolib::IUdpCmdBuffer> buffer) override {
    buffer->SetBypass(true);
    buffer->SetConnectionNumber(1);
    control->OnSend(buffer);
    if (buffer->GetCCmdType() == 107) ++resent;
    Emit(*buffer);
  }
  bool IsClosing() const override { return false; }
  std::uint64_t GetConnectionId() const override { return id; }
  void CountUndecodableDatagram() override { ++undecodable; }
  void EndUdpPath() override { ++pathEnded; }

  // Queues data-stream datagrams with the next local numbers, then sends.
  void Queue(std::size_t count, std::size_t body) {
    for (std::size_t i = 0; i < count; ++i) {
      const Bytes frame = DataStreamFrame(1, ++nextLocal, body);
      std::shared_ptr<oxasiolib::IUdpCmdBuffer> buffer = factory->CreateCmdBuffer(
          oxhelper::CCommand(107, frame.data() + 5, static_cast<std::uint32_t>(frame.size() - 5)));
      buffer->SetConnectionNumber(1);
      const std::size_t index = acknowledgedCalls.size();
      acknowledgedCalls.push_back(0);
      std::weak_ptr<UdpLinkEnd> weak = weak_from_this();
      buffer->SetHandlers({}, [weak, index](const boost::system::error_code&) {
        if (std::shared_ptr<UdpLinkEnd> self = weak.lock()) ++self->acknowledgedCalls[index];
      });
      control->AssignPacketNumber(*buffer);
      queue.push_back(std::move(buffer));
    }
    Pump();
  }
  void Pump() {
    while (!queue.empty() && control->MaySend()) {
      std::shared_ptr<oxasiolib::IUdpCmdBuffer> buffer = std::move(queue.front());
      queue.pop_front();
      control->OnSend(buffer);
      ++sent;
      Emit(*buffer);
    }
  }
  void Receive(const Bytes& bytes) {
    for (std::shared_ptr<oxasiolib::IUdpCmdBuffer> d = control->Receive(Received(*factory, bytes)); d;
         d = control->NextDeliverable()) {
      if (d->GetCCmdType() == 107 && d->IsNumbered()) {
        delivered.push_back(oxasiolib::CSpecificBehaviorDataStream().GetLocalId(*d).GetValue());
      } else {
        ++otherDelivered;
      }
    }
  }

  void Emit(const oxasiolib::IUdpCmdBuffer& buffer);

  boost::asio::io_context& io;
  const std::uint64_t id;
  boost::asio::strand<boost::asio::io_context::executor_type> strand;
  std::shared_ptr<oxasiolib::UdpStatistics> statistics;
  std::shared_ptr<oxasiolib::UdpCmdBufferFactoryPlc> factory;
  std::unique_ptr<oxasiolib::UdpTransmissionControl> control;
  UdpLink* link = nullptr;
  std::deque<std::shared_ptr<oxasiolib::IUdpCmdBuffer>> queue;
  std::uint32_t nextLocal = 0;
  // Local numbers of the numbered data-stream datagrams delivered, in order;
  // the count of other datagrams delivered (passed on unread).
  std::vector<std::uint32_t> delivered;
  std::uint64_t otherDelivered = 0;
  // Calls of each queued datagram's acknowledged handler, in queueing order.
  std::vector<int> acknowledgedCalls;
  std::uint64_t sent = 0;
  std::uint64_t resent = 0;
  std::map<std::uint16_t, std::uint64_t> controlsSent;
  int undecodable = 0;
  int pathEnded = 0;

 private:
  UdpLinkEnd(boost::asio::io_context& service, std::uint64_t connectionId)
      : io(service),
        id(connectionId),
        strand(boost::asio::make_strand(service)),
        // Counts kept for the whole run: no report clears them.
        statistics(std::make_shared<oxasiolib::UdpStatistics>(connectionId, std::uint64_t{1} << 40)),
        factory(oxasiolib::UdpCmdBufferFactoryPlc::Create(statistics)) {}
};

class UdpLink {
 public:
  // Rates in per mille of the datagrams carried.
  UdpLink(std::shared_ptr<UdpLinkEnd> a, std::shared_ptr<UdpLinkEnd> b, unsigned dropPerMille,
          unsigned duplicatePerMille, unsigned reorderPerMille, std::uint32_t seed = 1)
      : a_(std::move(a)), b_(std::move(b)), drop_(dropPerMille), duplicate_(duplicatePerMille),
        reorder_(reorderPerMille), random_(seed) {
    a_->link = this;
    b_->link = this;
  }
  ~UdpLink() {
    a_->link = nullptr;
    b_->link = nullptr;
  }

  void Carry(const UdpLinkEnd* from, Bytes bytes) {
    ++carried;
    if (Roll(drop_)) {
      ++dropped;
      return;
    }
    UdpLinkEnd* to = from == a_.get() ? b_.get() : a_.get();
    if (Roll(duplicate_)) inFlight_.emplace_back(to, bytes);
    inFlight_.emplace_back(to, std::move(bytes));
  }
  // Delivers what is in flight (neighbours swapped at the reorder rate);
  // what that sends goes with the next flush.
  void Flush() {
    std::vector<std::pair<UdpLinkEnd*, Bytes>> now;
    now.swap(inFlight_);
    for (std::size_t i = 0; i + 1 < now.size(); ++i) {
      if (Roll(reorder_)) std::swap(now[i], now[i + 1]);
    }
    for (auto& [to, bytes] : now) to->Receive(bytes);
  }
  bool Idle() const { return inFlight_.empty(); }

  std::uint64_t carried = 0;
  std::uint64_t dropped = 0;

 private:
  bool Roll(unsigned perMille) { return perMille != 0 && random_() % 1000 < perMille; }

  std::shared_ptr<UdpLinkEnd> a_;
  std::shared_ptr<UdpLinkEnd> b_;
  unsigned drop_;
  unsigned duplicate_;
  unsigned reorder_;
  std::minstd_rand random_;
  std::vector<std::pair<UdpLinkEnd*, Bytes>> inFlight_;
};

inline void UdpLinkEnd::Emit(const oxasiolib::IUdpCmdBuffer& buffer) {
  if (link != nullptr) link->Carry(this, Wire(buffer));
}

}  // namespace oxtest::udptest
