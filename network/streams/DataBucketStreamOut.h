#pragma once
// An outgoing bucket stream: a data stream whose commands each belong to a
// bucket (the command's bucket header value, below kBucketIdLimit), one
// compressor per bucket, carried in packets of type 116 (119 when
// double-layered) with the bucket ID and a cipher counter. Every packet
// handed to the send loop is kept in the bucket store until its bucket is
// complete, so that a receiver that falls behind, or a stream that loses its
// receivers, gets the latest content of every bucket again instead of every
// version between. The flow control pauses the stream while acknowledgements
// (UpdateAcknowledged) stall; while paused, queued packets are parked in the
// store, and once it may send again the buckets completed since the last
// hand-over are resent. Packets are renumbered when handed over (the cipher
// counter written at creation stays, so a resent packet deciphers unchanged).
// A command with 0x10 asks for a report of its delivery to the requester's
// local processes (class 2, type 34: kind 1 handed over, 2 replaced by a
// newer one first, 3 arrived while the stream was paused).
//
// What the store keeps is charged to the session's byte budget with the
// stream's queue (a partner that stops acknowledging holds it there).
//
// Locks: the stream's guard covers the bucket compressors, the store and the
// flow control too (neither has a lock of its own); reports are sent after it
// is released.

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/runtime/DeadlineTimer.h"
#include "network/streams/DataStreamOut.h"
#include "transport/streams/BucketStreamFlowControl.h"
#include "transport/streams/BucketStreamStorage.h"

namespace oxplatform {
class IClock;
}

namespace oxnetwork {

class CInterProcessNetwork;

class DataBucketStreamOut : public DataStreamOut {
 public:
  static constexpr std::uint16_t kCmdDataBucketStream = 116;
  static constexpr std::uint16_t kCmdDataBucketStreamDoubleLayered = 119;
  static constexpr std::uint32_t kBucketIdLimit = oxasiolib::BucketStreamStorage::kBucketIndexLimit;
  static constexpr float kFlowControlFactor = 0.8f;
  // The delivery report to the GUI side.
  static constexpr std::uint8_t kReportType = 34;
  static constexpr std::uint8_t kReportClass = 2;
  enum ReportKind : std::int32_t { kReportSent = 1, kReportReplaced = 2, kReportPaused = 3 };

  // `sessionId` the session whose processes get the reports (with the
  // requester's process types); `clock` the flow control's (the platform's when empty).
  DataBucketStreamOut(boost::asio::io_context& io, const std::vector<std::uint8_t>& sessionKey,
                      std::uint32_t compression, bool adaptive, bool flag103, std::uint32_t requesterProcessTypes,
                      std::weak_ptr<CInterProcessNetwork> hub, std::int32_t sessionId, bool report,
                      bool doubleLayered, std::shared_ptr<const oxplatform::IClock> clock = {},
                      const oxhelper::DeadlineTimerFactory& timers = {});
  ~DataBucketStreamOut() override;

  bool GetNextPacket(GetOutgoingPacketResult& result) override;
  bool IsQueueEmpty() override;
  bool IsReadyToSend() override;
  std::uint32_t GetHeaderSize() const override;
  std::uint64_t GetPendingBytes() override;

  // The two values of a bucket-stream acknowledgement, for the flow control.
  void UpdateAcknowledged(std::uint32_t first, std::uint32_t second);
  // Sends again from the start of the store at the next hand-over.
  void ResetResend();
  // The stream's retry timer (the send loop waits on it).
  oxhelper::IDeadlineTimer& GetTimer() { return *m_timer; }

 protected:
  bool FillStreamData(oxhelper::BCommand& command, std::uint16_t& flags) override;
  Buffers CurrentBuffers() override;
  std::uint16_t PacketType() const override;
  void WriteExtraHeader(std::uint8_t* header, std::uint32_t counter) const override;
  void LastPacketMade(std::uint16_t flags) override;
  std::uint16_t AdjustFlags(std::uint16_t flags, bool firstOfCommand, bool last) const override;
  void AfterQueue() override;
  std::uint64_t KeptBytesLocked() override;
  bool KeepsBytes() const override { return true; }

 private:
  struct Bucket {
    std::shared_ptr<oxhelper::IStreamData> main;
    std::shared_ptr<oxhelper::IStreamData> attached;
  };

  // With the guard held.
  bool ParkLocked();
  void HandOverLocked(GetOutgoingPacketResult& result);
  void QueueReportLocked(std::int32_t kind, std::uint32_t commandId);
  void SendReports();

  std::vector<Bucket> m_buckets;
  std::uint32_t m_currentBucket = 0;
  bool m_bucketValid = false;
  oxasiolib::BucketStreamStorage m_storage;
  oxasiolib::BucketStreamFlowControl m_flowControl;
  std::uint32_t m_storedCount = 0;
  bool m_resendRunning = false;
  bool m_restartPending = true;
  std::uint32_t m_sendSequence = 0;
  std::atomic<std::uint32_t> m_awaitingReport{0};
  std::unique_ptr<oxhelper::IDeadlineTimer> m_timer;
  const std::weak_ptr<CInterProcessNetwork> m_hub;
  const std::int32_t m_sessionId;
  const bool m_report;
  std::vector<std::pair<std::int32_t, std::uint32_t>> m_reports;  // waiting to be sent, under the guard
};

}  // namespace oxnetwork
