// Feeds chunk commands with any of the parameters 2 to 11, 100, 101 and any
// list in parameter 9 to a running outgoing transfer (a memory source of a
// few chunks, its transmitter on its own thread) and to an incoming one (a
// memory sink of three items), and lists to the receiver's SetExtendedData,
// between begun, cancelled and ended items. Findings: an exception escaping;
// more than window + 1 chunks in flight at any read of the source (chunks
// with data handed to the send function minus the acknowledgements the
// transfer took; already window + 1 before the read is one too many); an
// acknowledgement sent that no chunk of data the incoming transfer received
// earned.
//
// Input: an option byte (bit 0: a steered transfer control, window 10, else
// window 0; bit 1: the sink creates items on selection; bit 2: no
// acknowledgements; bits 3-5: the source's whole chunks), a byte of the
// source's last short chunk, then steps of one selector byte:
//   bits 0-1 = 0 or 1: a command to the outgoing (0) or incoming (1) transfer:
//     a count byte (at most 15 parameters), each an id byte (one of the ids
//     above, by its value modulo 12), a length byte and the bytes;
//   2: a list to SetExtendedData: a count byte (at most 7), each a length
//     byte and the bytes;
//   3: by bits 2-3: begin an item (index byte, value byte), cancel an item
//     (index byte), acknowledge to the outgoing transfer (bits 4-7 times),
//     or end the incoming transfer (abort, finish or close, by bits 4-7).
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "datatransceiver/ChunkCommand.h"
#include "datatransceiver/ISendAheadTarget.h"
#include "datatransceiver/SendAheadControl.h"
#include "datatransceiver/TransferControl.h"
#include "datatransceiver/TransferParticipantOptions.h"
#include "fuzz/FuzzSupport.h"
#include "tests/datatransceiver/MemoryDataSink.h"
#include "tests/datatransceiver/MemoryDataSource.h"
#include "tests/datatransceiver/TestIncomingTransfer.h"
#include "tests/datatransceiver/TestOutgoingTransfer.h"

namespace oxfuzz::chunk_transfer_fuzz {

using namespace oxdatatransceiver;
using oxhelper::BCommand;
using oxtest::datatransceiver::MemoryDataSink;
using oxtest::datatransceiver::MemoryDataSource;
using oxtest::datatransceiver::TestIncomingTransfer;
using oxtest::datatransceiver::TestOutgoingTransfer;

constexpr std::uint8_t kIds[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 100, 101};
constexpr int kMostSteps = 64;
constexpr std::uint32_t kChunk = TransferControl::kSmallChunkSize;

class Dummy : public ISendAheadTarget {
 public:
  void SetSendAheadPackages(std::uint32_t) override {}
};

// A transmission registered first and never gone holds the large window, so
// that every steered transmission here gets the standard one.
void HoldTheLargeWindow() {
  static const auto control = std::make_shared<TransferControl>(2, DataTransceiverType::Clipboard, 2);
  static const auto dummy = std::make_shared<Dummy>();
  static const bool registered = (control->RegisterTransmission(0, dummy), true);
  (void)registered;
}

const std::shared_ptr<const std::string>& SourceBytes() {
  static const auto bytes = std::make_shared<const std::string>(8 * kChunk + 255, 'c');
  return bytes;
}

class Reader {
 public:
  Reader(const std::uint8_t* next, const std::uint8_t* end) : m_next(next), m_end(end) {}
  bool Empty() const { return m_next == m_end; }
  std::uint8_t Byte() { return m_next == m_end ? 0 : *m_next++; }
  std::vector<std::uint8_t> Bytes(std::size_t count) {
    const std::size_t take = std::min<std::size_t>(count, static_cast<std::size_t>(m_end - m_next));
    std::vector<std::uint8_t> bytes(m_next, m_next + take);
    m_next += take;
    return bytes;
  }

 private:
  const std::uint8_t* m_next;
  const std::uint8_t* const m_end;
};

std::shared_ptr<BCommand> ReadCommand(Reader& reader) {
  auto command = std::make_shared<OXCmdDataTransceiverChunks>(kChunkCommandClass);
  const int count = reader.Byte() & 15;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t id = kIds[reader.Byte() % sizeof(kIds)];
    const std::vector<std::uint8_t> bytes = reader.Bytes(reader.Byte());
    command->AddParam(id, bytes.data(), bytes.size());
  }
  return command;
}

std::shared_ptr<BCommand> Acknowledgement() {
  auto command = std::make_shared<OXCmdDataTransceiverChunks>(kChunkCommandClass);
  command->AddParamUInt(ChunkParam::TransferId, 7);
  command->AddParamUInt(ChunkParam::SecondRequestValue, 0);
  command->AddParamUInt(ChunkParam::FirstRequestValue, kNoRequestValue);
  command->AddParamByte(ChunkParam::Acknowledgement, 0);
  return command;
}

// A chunk of data the incoming transfer writes (and owes an acknowledgement).
bool EarnsAnAcknowledgement(const BCommand& command) {
  return ReadChunkUInt(command, ChunkParam::TransferId) && command.GetParam(ChunkParam::ChunkData).first != 0;
}

void Run(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  HoldTheLargeWindow();
  const std::uint8_t options = data[0];
  const bool steered = (options & 1) != 0;
  const std::uint32_t window = steered ? SendAheadControl::kStandardSendAhead : 0;
  auto control = steered ? std::make_shared<TransferControl>(2, DataTransceiverType::Clipboard, 2)
                         : std::make_shared<TransferControl>(2, DataTransceiverType::ClassicalFileTransfer, 2);
  auto participant = std::make_shared<TransferParticipantOptions>(2, nullptr, 3);
  auto source = std::make_shared<MemoryDataSource>(
      std::make_shared<const std::string>(SourceBytes()->substr(0, ((options >> 3) & 7) * kChunk + data[1])));

  std::atomic<std::uint32_t> chunksSent{0};
  std::atomic<bool> overrun{false};
  TestOutgoingTransfer::Setup out;
  out.options = participant;
  out.control = control;
  out.source = source;
  out.send = [&chunksSent](BCommand& command, const auto&) {
    if (command.GetParam(ChunkParam::ChunkData).first != 0) ++chunksSent;
  };
  auto outgoing = std::make_shared<TestOutgoingTransfer>(out);
  source->OnRead([&](std::size_t) {
    const std::int64_t inFlight =
        static_cast<std::int64_t>(chunksSent.load()) - static_cast<std::int64_t>(outgoing->acknowledgements.load());
    // The chunk read now makes it window + 1 at most.
    if (inFlight > static_cast<std::int64_t>(window)) overrun = true;
  });

  MemoryDataSink::Options sinkOptions;
  sinkOptions.sizes = {5, 0, 40};
  sinkOptions.createOnSelect = (options & 2) != 0;
  sinkOptions.fileByFile = false;
  std::uint32_t acknowledgementsSent = 0;
  std::uint32_t chunksReceived = 0;
  TestIncomingTransfer::Setup in;
  in.options = participant;
  in.control = control;
  in.sink = std::make_shared<MemoryDataSink>(sinkOptions);
  in.acknowledge = (options & 4) == 0;
  in.send = [&acknowledgementsSent](BCommand& command, const auto&) {
    if (command.HasParam(ChunkParam::Acknowledgement)) ++acknowledgementsSent;
  };
  auto incoming = std::make_shared<TestIncomingTransfer>(in);

  outgoing->Start();
  outgoing->StartItem(0, false, 0);
  incoming->Start();
  incoming->StartItem(0, 0);

  Reader reader(data + 2, data + size);
  for (int step = 0; step < kMostSteps && !reader.Empty(); ++step) {
    const std::uint8_t selector = reader.Byte();
    switch (selector & 3) {
      case 0:
        outgoing->ProcessCommand(ReadCommand(reader));
        break;
      case 1: {
        const std::shared_ptr<BCommand> command = ReadCommand(reader);
        if (EarnsAnAcknowledgement(*command)) ++chunksReceived;
        incoming->ProcessCommand(command);
        break;
      }
      case 2: {
        std::vector<oxhelper::ByteArrayTuple> list;
        const int count = reader.Byte() & 7;
        for (int i = 0; i < count; ++i) {
          const std::vector<std::uint8_t> bytes = reader.Bytes(reader.Byte());
          list.push_back(oxhelper::MakeByteArrayTuple(bytes.data(), bytes.size()));
        }
        if (const auto receiver = incoming->GetReceiver()) receiver->SetExtendedData(list);
        break;
      }
      default:
        switch ((selector >> 2) & 3) {
          case 0: {
            const std::uint8_t index = reader.Byte() % 4;
            incoming->StartItem(index, reader.Byte());
            break;
          }
          case 1:
            incoming->CancelItem(reader.Byte() % 4);
            break;
          case 2:
            for (int i = 0; i <= selector >> 4; ++i) outgoing->ProcessCommand(Acknowledgement());
            break;
          default:
            switch ((selector >> 4) % 3) {
              case 0:
                incoming->Abort();
                break;
              case 1:
                incoming->Finish();
                break;
              default:
                incoming->Close();
                break;
            }
            break;
        }
        break;
    }
    Check(acknowledgementsSent <= chunksReceived);
  }
  // Joins the transmitter's worker.
  outgoing->Abort();
  Check(!overrun.load());
}

}  // namespace oxfuzz::chunk_transfer_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(300, [&] { oxfuzz::chunk_transfer_fuzz::Run(data, size); });
}
