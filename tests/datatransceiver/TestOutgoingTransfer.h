#pragma once
// The sending transfer reduced to what its tests need: Start makes a data
// transmitter over the given source (or what a factory makes), StartItem
// transmits, CancelItem aborts silently, and the status hooks are recorded.
// Header-only and free of the test framework.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "datatransceiver/DataTransmitter.h"
#include "datatransceiver/OutgoingTransfer.h"
#include "tests/datatransceiver/TransferHookRecord.h"

namespace oxtest::datatransceiver {

class TestOutgoingTransfer : public oxdatatransceiver::OutgoingTransfer {
 public:
  // Makes the transmitter: (transfer id, request function, transfer control).
  using TransmitterFactory = std::function<std::shared_ptr<oxdatatransceiver::DataTransmitter>(
      std::uint32_t, oxdatatransceiver::SourceRequestFunction, std::shared_ptr<oxdatatransceiver::TransferControl>)>;

  struct Setup {
    std::uint32_t transferId = 7;
    std::shared_ptr<oxdatatransceiver::ITransferParticipantOptions> options;
    std::shared_ptr<oxdatatransceiver::TransferControl> control;
    SendFunction send;
    std::uint32_t defaultStream = 5;
    std::uint32_t ownStream = 9;
    CloseStreamFunction closeStream;
    std::uint8_t flag = 1;
    std::int32_t transferType = kTransferTypeData;
    std::shared_ptr<oxdatatransceiver::IDataSource> source;
    TransmitterFactory makeTransmitter;
  };

  explicit TestOutgoingTransfer(Setup setup)
      : OutgoingTransfer(setup.transferId, setup.options, setup.control, setup.send, setup.defaultStream,
                         setup.ownStream, setup.closeStream, setup.flag, setup.transferType),
        m_source(std::move(setup.source)),
        m_makeTransmitter(std::move(setup.makeTransmitter)) {}

  void Start() override {
    SetTransmitter(m_makeTransmitter
                       ? m_makeTransmitter(GetTransferId(), WeakSourceRequestFunction(), m_transferControl)
                       : oxdatatransceiver::DataTransmitter::Create(GetTransferId(), m_source,
                                                                    WeakSourceRequestFunction(), m_transferControl));
    hooks.Note("started");
  }
  void StartItem(std::uint32_t, bool, std::uint64_t) override {
    if (const auto transmitter = GetTransmitter()) transmitter->Transmit();
  }
  void CancelItem(std::uint32_t) override {
    if (const auto transmitter = GetTransmitter()) transmitter->Abort(true);
  }
  // The next chunk carries the restart marker.
  void RestartNextChunk() { m_restart = true; }

  using OutgoingTransfer::GetTransmitter;

  TransferHookRecord hooks;
  // The acknowledgements the transfer took (OnBytesAcknowledged).
  std::atomic<std::uint32_t> acknowledgements{0};

 protected:
  void OnAborted() override { hooks.Note("aborted"); }
  void OnCompleted() override { hooks.Note("completed"); }
  void OnItemRestarted() override { hooks.Note("restarted"); }
  void OnClosed() override { hooks.Note("closed"); }
  void OnBytesAcknowledged(oxdatatransceiver::ChunkSize bytes) override {
    hooks.Acknowledged(bytes);
    ++acknowledgements;
  }
  bool TakeRestartFlag() override { return m_restart.exchange(false); }

 private:
  const std::shared_ptr<oxdatatransceiver::IDataSource> m_source;
  const TransmitterFactory m_makeTransmitter;
  std::atomic<bool> m_restart{false};
};

}  // namespace oxtest::datatransceiver
