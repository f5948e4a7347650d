#pragma once
// The partner's end of a chunked transfer, written from the chunk command's
// tables with the peer kit's own codec (never the device's transfer classes
// nor its command class), so that a fault of the device's engine is not
// mirrored here. One peer serves one transfer id, as receiver (the device
// sends) or as sender (the device receives), and records every command it
// receives and sends, in order.
//
// The chunk command: type 63, class 4 (254 = 4); 246 the stream (4 bytes),
// 2 the transfer id (4), 100 the flag (1), 101 the transfer kind (1); then
//   as receiver  item request     8 = first value, 3 = second value (4 each)
//                acknowledgement  5 = 0, 3 = 0, 8 = 0xFFFFFFFF: one per chunk
//                                 with data, when it arrives
//                item complete    6 = 1, the answer to the end of data 1
//                close 7 = 3      finish 7 = 1      abort 7 = 2
//   as sender    data chunk       11 = 0; 4 = the bytes when there are any;
//                                 9 = the records, on the last chunk;
//                                 10 = 1 on the first chunk of a restart
//                end of data      6 = 1 (or any value asked for)
//                finish 7 = 1     abort 7 = 2 (on the main stream)
//                close            neither 6 nor 7
// Parameter 9 is a list of byte arrays: per entry a length (uint32 LE) and
// the bytes, no count. One entry, the extended-data record: key (uint32 LE)
// | item index (uint32 LE) | length (uint32 LE) | the item's bytes.
// As sender the peer keeps a window: at most window + 1 chunks with data
// unacknowledged; a further chunk goes when an acknowledgement comes.
//
// Switches: acknowledgements held back (ackDelay) or sent ahead of any data
// (AcknowledgeAhead), a first chunk smaller than the rest, no parameter 2,
// any value of 6 and 7, records of any length (raw entries).
//
// Threads: any. One mutex guards the state and the records; what the peer
// sends goes out in order, with the mutex released, through the send
// function (which may call back into the peer).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "tests/peers/wire/WireBCommand.h"

namespace oxtest::peers {

class ChunkPeer {
 public:
  static constexpr std::uint8_t kCommandType = 63;
  static constexpr std::uint8_t kCommandClass = 4;

  struct Options {
    std::uint32_t transferId = 7;
    // The stream its chunks and end messages travel on, and the main stream
    // (its aborts; everything it sends as receiver).
    std::uint32_t dataStream = 5;
    std::uint32_t mainStream = 5;
    std::uint8_t flag = 1;
    std::uint8_t transferKind = 2;
    // As sender: the chunk size, that of the first chunk (0: the same) and
    // the window.
    std::uint32_t chunkSize = 32255;
    std::uint32_t firstChunkSize = 0;
    std::uint32_t window = 0;
    // As receiver: acknowledgements owed are held back while there are at
    // most this many (all go with the end of data).
    std::uint32_t ackDelay = 0;
    // As receiver: the end of data 1 is answered with item complete.
    bool completeOnEndOfData = true;
    // Every command it sends lacks parameter 2.
    bool omitTransferId = false;
  };

  // One extended-data record as it travels.
  struct Record {
    std::uint32_t key = 0;
    std::uint32_t itemIndex = 0;
    WireBytesT content;
  };
  static WireBytesT WriteRecord(const Record& record);

  // An item to send: its bytes (cut into chunks), the entries of parameter 9
  // on the last chunk (records or any bytes), the restart marker, and the end
  // message's value (none: no end message).
  struct Item {
    WireBytesT data;
    std::vector<WireBytesT> extendedData;
    bool restart = false;
    std::optional<std::uint8_t> end = 1;
  };

  using Send = std::function<void(const WireBytesT& command)>;

  ChunkPeer(Options options, Send send);
  ChunkPeer(const ChunkPeer&) = delete;
  ChunkPeer& operator=(const ChunkPeer&) = delete;

  // A command of the device (its bytes).
  void Receive(const WireBytesT& bytes);

  // As receiver.
  void RequestItem(std::uint32_t first, std::uint32_t second);
  // Acknowledgements that no chunk earned.
  void AcknowledgeAhead(std::uint32_t count);
  // Sends the acknowledgements held back.
  void ReleaseAcknowledgements();
  // {6: code}: as receiver 1 complete, 2 failed; as sender the end of data.
  // A peer that has sent an item is a sender: the device's 6 is then its
  // answer, which the peer only records.
  void EndItem(std::uint8_t code);
  // {7: code} on the main stream: 1 finish, 2 abort, 3 close; any value.
  void EndSession(std::uint8_t code);

  // As sender: the item's chunks within the window, then its end.
  void SendItem(Item item);
  // The sender's close: a message with neither 6 nor 7.
  void SendClose();

  // What it saw and did.
  std::vector<WireBCommand> Received() const;
  std::vector<WireBCommand> Sent() const;
  // Commands of the device that were not one well-formed command.
  std::size_t Unparsed() const;
  // The bytes of every data chunk received, in order, and their sizes.
  WireBytesT ReceivedData() const;
  std::vector<std::uint32_t> ReceivedChunkSizes() const;
  // The records of every parameter 9 received; lists or records that could
  // not be read are counted.
  std::vector<Record> ReceivedRecords() const;
  std::size_t UnreadableRecords() const;
  // The item requests of the device: (first, second).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ItemRequests() const;
  // The values of 6 and of 7 the device sent, in order.
  std::vector<std::uint8_t> ItemEnds() const;
  std::vector<std::uint8_t> SessionEnds() const;
  // Chunks received with the restart marker.
  std::size_t Restarts() const;
  std::uint32_t AcknowledgementsSent() const;
  std::uint32_t AcknowledgementsReceived() const;
  // As sender: chunks with data not acknowledged now, and the most ever.
  std::uint32_t InFlight() const;
  std::uint32_t MostInFlight() const;
  // As sender: every chunk and the end of the item have gone.
  bool ItemSent() const;

  // Waits until the condition (which may read the peer) holds, looking again
  // whenever the peer receives or sends; false after a minute.
  bool Wait(const std::function<bool()>& condition) const;

 private:
  WireBCommand Command(std::uint32_t stream) const;
  // Under m_mutex: queues a command to go out.
  void Queue(WireBCommand command);
  // Under m_mutex: chunks as far as the window allows, then the end.
  void SendChunksLocked();
  void AcknowledgeLocked(std::uint32_t count);
  void ReceiveChunkLocked(const WireBCommand& command);
  // Sends what is queued, in order, with the mutex released; one caller at
  // a time sends, the others leave theirs to it.
  void Flush();

  const Options m_options;
  const Send m_send;

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  // Every field below is guarded by m_mutex.
  std::deque<WireBCommand> m_outbox;
  bool m_flushing = false;
  std::uint64_t m_changes = 0;
  std::vector<WireBCommand> m_received;
  std::vector<WireBCommand> m_sent;
  std::size_t m_unparsed = 0;
  WireBytesT m_data;
  std::vector<std::uint32_t> m_chunkSizes;
  std::vector<Record> m_records;
  std::size_t m_unreadableRecords = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> m_itemRequests;
  std::vector<std::uint8_t> m_itemEnds;
  std::vector<std::uint8_t> m_sessionEnds;
  std::size_t m_restarts = 0;
  std::uint32_t m_acknowledgementsOwed = 0;
  std::uint32_t m_acknowledgementsSent = 0;
  std::uint32_t m_acknowledgementsReceived = 0;
  // It has sent an item: a 6 of the device answers its item, not the end
  // of the device's data.
  bool m_isSender = false;
  // As sender: the item's chunks still to go, each with whether it carries data.
  std::deque<std::pair<WireBCommand, bool>> m_chunks;
  std::optional<WireBCommand> m_end;
  std::uint32_t m_inFlight = 0;
  std::uint32_t m_mostInFlight = 0;
};

}  // namespace oxtest::peers
