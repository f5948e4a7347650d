#pragma once
// The kinds of data transceiver a session's manager keeps (at most one of
// each), and the side that a session's transfers take.

#include <cstdint>
#include <string>

namespace oxdatatransceiver {

enum class DataTransceiverType : std::int32_t {
  ClassicalFileTransfer = 0,
  FileBox = 1,
  SendFile = 2,
  DragAndDrop = 3,
  Clipboard = 4,
  Cloud = 5,
};

// The routing's answer for a command that belongs to no transceiver.
inline constexpr std::int32_t kNoDataTransceiver = 1000;
// The manager keeps one slot per type 0 to 5.
inline constexpr std::int32_t kDataTransceiverSlots = 6;

// "ClassicalFileTransfer", "FileBox", "SendFile", "DragAndDrop", "Clipboard",
// "Cloud"; "Unknown" for any other value. Log lines only.
std::wstring DataTransceiverTypeToString(std::int32_t type);
inline std::wstring DataTransceiverTypeToString(DataTransceiverType type) {
  return DataTransceiverTypeToString(static_cast<std::int32_t>(type));
}

// Which side of the transfer operations this device takes in a session.
enum class ParticipantMode : std::int32_t {
  // Neither: the session's own transfer control (the classical handling's
  // legacy path), or no session options to ask.
  None = 0,
  // This side drives the transfer operations.
  Client = 1,
  // This side serves the partner's requests (the device in a remote-support
  // session).
  Server = 2,
};

}  // namespace oxdatatransceiver
