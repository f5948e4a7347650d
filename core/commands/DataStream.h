#pragma once
// The plain descriptor of one data stream inside a session. The stream layer
// fills and interprets the fields and derives its outgoing and incoming stream
// objects from it. Copies share one mutex.

#include "core/runtime/ParticipantIdentifier.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace oxhelper {

class DataStream {
 public:
  DataStream();
  virtual ~DataStream();
  DataStream(const DataStream&) = default;
  DataStream& operator=(const DataStream&) = default;

  ParticipantIdentifier m_sourceParticipant;  // (0, 0) until set
  std::uint32_t m_streamId = 0;
  std::uint32_t m_streamType = 0;  // oxhelper::StreamType
  std::uint8_t m_priority = 128;
  bool m_autoSubscribe = false;           // parameter 102
  bool m_prioritizedCommand = false;      // parameter 103
  bool m_private = false;                 // parameter 104
  bool m_cached = false;                  // parameter 106
  bool m_bucket = false;                  // parameter 110
  bool m_doubleLayered = false;           // parameter 112
  bool m_flag240 = false;                 // parameter 240
  std::uint32_t m_compression = 0;        // oxhelper::StreamCompression
  std::uint64_t m_features = 0;           // parameter 107
  std::uint32_t m_opaqueValue = 0;        // parameter 105
  std::uint32_t m_standardSlot = 0;       // parameter 108: the standard stream slot of a confirmation
  std::uint32_t m_answeredCommand = 0;    // parameter 250
  std::shared_ptr<std::mutex> m_mutex;    // made with the descriptor, shared by its copies
};

}  // namespace oxhelper
