/*
 * Connects a data sink to the base class's receiving machinery and lets a test watch the outcome.
 * Start has to come first, because the item calls go through the receiver it installs and do
 * nothing while there is none. The overridden status hooks only write to the public record, which
 * a test reads afterwards.
 */
#pragma once
// The receiving transfer reduced to what its tests need: Start makes a data
// receiver over the given sink, StartItem begins the item, CancelItem ends
// the current item quietly, and the status hooks are recorded. Header-only
// and free of the test framework.

#include <cstdint>
#include <memory>
#include <utility>

#include "datatransceiver/DataReceiver.h"
#include "datatransceiver/IncomingTransfer.h"
#include "tests/datatransceiver/TransferHookRecord.h"

namespace oxtest::datatransceiver {

class TestIncomingTransfer : public oxdatatransceiver::IncomingTransfer {
 public:
  struct Setup {
    std::uint32_t transferId = 7;
    std::shared_ptr<oxdatatransceiver::ITransferParticipantOptions> options;
    std::shared_ptr<oxdatatransceiver::TransferControl> control;
    SendFunction send;
    std::uint32_t stream = 5;
    std::uint8_t flag = 1;
    std::int32_t transferType = kTransferTypeData;
    std::shared_ptr<oxdatatransceiver::IDataSink> sink;
    bool acknowledge = true;
  };

  // The base takes its values from the by-value setup first; only the sink is moved out, and the
  // base is not given it.
  explicit TestIncomingTransfer(Setup setup)
      : IncomingTransfer(setup.transferId, setup.options, setup.control, setup.send, setup.stream, setup.flag,
                         setup.transferType),
        m_sink(std::move(setup.sink)),
        m_acknowledge(setup.acknowledge) {}

  void Start() override {
    SetReceiver(std::make_shared<oxdatatransceiver::DataReceiver>(WeakSinkRequestFunction(), m_transferControl, m_sink,
                                                                  m_acknowledge));
    // Noted after the receiver is set, so whoever sees this entry can already count on StartItem
    // finding a receiver.
    hooks.Note("started");
  }
  void StartItem(std::uint32_t index, std::uint32_t value) override {
    if (const auto receiver = GetReceiver()) receiver->BeginItem(index, value);
  }
  void CancelItem(std::uint32_t index) override {
    const auto receiver = GetReceiver();
    // Only the item under way can be cancelled: with item 3 current, CancelItem(2) leaves the
    // receiver untouched.
    if (receiver && receiver->GetItemIndex() == index)
      receiver->EndItem(oxdatatransceiver::IReceiver::kItemComplete, true);
  }

  using IncomingTransfer::GetReceiver;

  TransferHookRecord hooks;

 protected:
  void OnAborted() override { hooks.Note("aborted"); }
  void OnCompleted() override { hooks.Note("completed"); }
  void OnItemRestarted() override { hooks.Note("restarted"); }
  void OnClosed() override { hooks.Note("closed"); }
  // Goes to Acknowledged instead of Note because the byte count must be kept with it.
  void OnBytesAcknowledged(oxdatatransceiver::ChunkSize bytes) override { hooks.Acknowledged(bytes); }

 private:
  const std::shared_ptr<oxdatatransceiver::IDataSink> m_sink;
  const bool m_acknowledge;
};

}  // namespace oxtest::datatransceiver
