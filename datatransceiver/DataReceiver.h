#pragma once
// The receiving counterpart of the data transmitter: it belongs to one
// incoming transfer, writes the chunks the transfer hands it into the data
// sink, acknowledges every chunk of data to the sender, keeps the item's
// completion code, and takes whole small items out of the extended data that
// came with an earlier chunk (records of ExtendedDataRecord).
//
// Acknowledgements: each chunk of data is acknowledged once, for its own
// size, when it arrives (also when the sink refuses to keep it); the end of
// an item acknowledges nothing further. So the number of acknowledgements
// never exceeds the number of chunks received, whatever sizes the sender
// chooses.
//
// Items follow one another through AdvanceItem; an item that completes at
// once (empty, or taken from extended data) makes the sink ask for the next
// one from within BeginItem, and the advance then continues in the loop of
// the outer AdvanceItem instead of nesting, so a long run of such items does
// not deepen the stack.
//
// The destructor tells the sink of an item it has not heard the end of: one
// that was begun and not ended, or ended quietly (cancelled), is finished
// with code 2 (incomplete); before the first item it calls nothing.
//
// Only the item under way ends: the sender's end of data before the first
// item, or for an item that has ended already (by an earlier end, an abort or
// a cancel), is ignored, and the count logged once when the receiver goes:
// "DataReceiver: <n> ends of data without an item under way ignored" (200).
//
// Threads: chunks, extended data and completion arrive on the transfer
// protocol's command thread, BeginItem and EndItem on the owner's threads.
// m_mutex guards the item's state, the counters and the extended-data
// store; sink requests and sink calls are made with it released.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "datatransceiver/IReceiver.h"
#include "datatransceiver/files/SinkRequest.h"

namespace oxdatatransceiver {

class IDataSink;
class TransferControl;

class DataReceiver : public IReceiver {
 public:
  // request: in practice a weak binding to the transfer's HandleSinkRequest;
  // empty issues nothing. acknowledge: when false, nothing is acknowledged.
  DataReceiver(SinkRequestFunction request, std::shared_ptr<TransferControl> control, std::shared_ptr<IDataSink> sink,
               bool acknowledge);
  DataReceiver(const DataReceiver&) = delete;
  DataReceiver& operator=(const DataReceiver&) = delete;
  ~DataReceiver() override;

  std::uint32_t GetItemIndex() const override;
  // Resets the item's state, selects the item in the sink; an empty item of
  // a sink that creates on selection completes at once, one held in the
  // extended data is taken from there, any other is requested from the
  // sender (kind 1: the sink's data key, the value).
  void BeginItem(std::uint32_t index, std::uint32_t value) override;
  void AdvanceItem() override;
  bool IsRunning() const override;
  void EndItem(std::int32_t code, bool quiet) override;
  // Queues the bytes into the sink (a refusal issues kind 3, the item goes
  // on); then kind 8 for bytes from extended data, else the acknowledgement.
  void WriteChunk(ChunkSize size, const ByteArrayPtr& buffer, bool fromExtendedData) override;
  // Stores the code, ends the item, logs the counts and tells the sink; for
  // no item under way, nothing.
  void SignalFileCompletion(std::int32_t code, bool fromExtendedData) override;
  // An unreadable record stops the reading: "DataReceiver::SetExtendedData:
  // couldn't deserialize extended data: <reason>" (70); the records before
  // it stay.
  void SetExtendedData(const std::vector<oxhelper::ByteArrayTuple>& list) override;

 private:
  // The stored content of an item of the extended data.
  using ItemStore = std::map<std::uint32_t, ByteArrayPtr>;

  // True when the item was in the extended data and has been written and completed.
  bool TakeFromExtendedData(std::uint32_t key, std::uint32_t index);
  void Acknowledge(ChunkSize size);
  void Request(const SinkRequest& request) const;
  void FinishInSink(std::uint32_t index, std::int32_t code);

  const SinkRequestFunction m_request;
  // Kept alive for the receiver's life; not used by it.
  const std::shared_ptr<TransferControl> m_control;
  const std::shared_ptr<IDataSink> m_sink;
  const bool m_acknowledge;

  mutable std::mutex m_mutex;
  // Every field below is guarded by m_mutex.
  std::uint32_t m_itemIndex = kNoItem;
  std::int32_t m_code = kItemComplete;
  bool m_finished = false;
  // The sink has been told that the current item ended.
  bool m_sinkTold = false;
  std::uint32_t m_acknowledgedChunks = 0;
  std::uint64_t m_acknowledgedBytes = 0;
  // By the records' key, then by item index.
  std::map<std::uint32_t, ItemStore> m_extendedData;
  // Ends of data for no item under way.
  std::uint32_t m_endsIgnored = 0;
  // An AdvanceItem runs its loop; one called meanwhile asks it to go on.
  bool m_advancing = false;
  bool m_advanceAgain = false;
};

}  // namespace oxdatatransceiver
