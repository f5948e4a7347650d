#pragma once
// A participant's clipboard instance of the extended kind: it announces the
// clipboard's contents in a clipboard command (type 11, the content as
// parameter 1) on its own transfer stream (type 24), serves the formats'
// data when the participant asks for them (its clipboard source) and hands
// received contents to its clipboard sink. A content never goes back to the
// participant it came from, nor out when it is the local participant's own.
//
// Threads: sends on the clipboard controller's thread, data requests and the
// stream's readiness on the transfer engine's; the source and the sink are
// replaced under a mutex and called after it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "datatransceiver/clipboard/DataTransceiverInstanceClipboardBase.h"
#include "datatransceiver/ITransferProtocol.h"

namespace oxdatatransceiver {

class ClipboardSink;
class ClipboardSource;
class DataTransceiverCommandsService;
class ITransferParticipantOptions;

class DataTransceiverInstanceClipboard : public DataTransceiverInstanceClipboardBase,
                                         public std::enable_shared_from_this<DataTransceiverInstanceClipboard> {
 public:
  static constexpr std::uint8_t kCommandClipboard = 11;
  static constexpr std::uint8_t kParamContent = 1;

  // On a transfer protocol to the participant (type 4, stream type 24).
  static std::shared_ptr<DataTransceiverInstanceClipboard> Create(
      std::shared_ptr<ITransferParticipantOptions> options, std::shared_ptr<DataTransceiverCommandsService> service);
  // On the given protocol (tests).
  DataTransceiverInstanceClipboard(std::shared_ptr<ITransferParticipantOptions> options,
                                   std::shared_ptr<ITransferProtocol> protocol);

  // Starts the protocol (1, 1) with the stream-ready, data-request and send
  // callbacks, each bound weakly.
  bool Start() override;
  bool SendClipboardContent(const std::shared_ptr<ClipboardSnapshot>& snapshot,
                            const std::shared_ptr<ClipboardContent>& content,
                            const oxhelper::ParticipantIdentifier& origin, const std::wstring& text) override;
  void ReceivedClipboardContent(const std::shared_ptr<ClipboardContent>& content) override;

 private:
  void StreamReady(bool ready);
  void DataRequest(const std::shared_ptr<ITransferProtocol>& requester, std::uint32_t transferId,
                   std::uint32_t format, std::uint32_t index);
  // Sends over a connected socket; drops the command otherwise.
  void SendCommand(oxhelper::BCommand& command, const ITransferProtocol::ReplyCallback& reply);

  std::mutex m_mutex;
  std::shared_ptr<ClipboardSource> m_source;  // under m_mutex
  std::shared_ptr<ClipboardSink> m_sink;      // under m_mutex
};

}  // namespace oxdatatransceiver
