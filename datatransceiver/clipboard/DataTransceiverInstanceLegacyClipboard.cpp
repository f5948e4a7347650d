/*
 * Sends clipboard text as one command over the participant's socket, without a transfer protocol:
 * the constructor gives the base a null one. A send first checks for options, a socket and a text
 * that is new, then builds the command, hands it to the socket and records the text for the next
 * comparison.
 */
#include "datatransceiver/clipboard/DataTransceiverInstanceLegacyClipboard.h"

#include <utility>

#include <boost/format.hpp>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "datatransceiver/ITransferParticipantOptions.h"
#include "datatransceiver/ITransferSocket.h"

namespace oxdatatransceiver {

DataTransceiverInstanceLegacyClipboard::DataTransceiverInstanceLegacyClipboard(
    std::shared_ptr<ITransferParticipantOptions> options)
    : DataTransceiverInstanceClipboardBase(std::move(options), nullptr) {}

bool DataTransceiverInstanceLegacyClipboard::SendClipboardContent(const std::shared_ptr<ClipboardSnapshot>&,
                                                                  const std::shared_ptr<ClipboardContent>&,
                                                                  const oxhelper::ParticipantIdentifier&,
                                                                  const std::wstring& text) {
  const std::shared_ptr<ITransferParticipantOptions>& options = GetOptions();
  if (!options) return false;
  const std::shared_ptr<ITransferSocket> socket = options->GetTransferSocket();
  if (!socket) return false;
  {
    // The lock covers the comparison alone and is released before the socket call, so the mutex is
    // not held while sending. Check and record are thus separate steps, which relies on sends
    // staying on one thread.
    std::lock_guard lock(m_mutex);
    if (text.empty() || text == m_lastText) return false;
  }
  const oxhelper::ParticipantIdentifier participant = options->GetParticipantIdentifier();
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(
        boost::wformat(L"DataTransceiverInstanceLegacyClipboard::SendClipboardContent: Sending to %1%") %
            participant.ToString(),
        70);
  }
  oxhelper::BCommand command(kCommandClipboard, participant);
  command.AddParamString(kParamText, text);
  socket->SendCommand(command, {}, ITransferSocket::kPriorityClass, ITransferSocket::kProcessTypes);
  std::lock_guard lock(m_mutex);
  // Recorded after the socket call, so an early return for missing options or socket leaves the
  // text free for the next attempt. Only the latest text is compared: "a", "b", "a" goes out three
  // times, "a", "a" once.
  m_lastText = text;
  return true;
}

}  // namespace oxdatatransceiver
