#pragma once
// Results of the meeting operations on streams, sent back to a participant in
// the Error parameter (4) of a meeting command: 0 is success, every other
// value names why a request was refused.

#include <cstdint>

namespace oxhelper {

enum MeetingError : std::int32_t {
  MeetingError_Success = 0,
  // The cache file of a cached stream could not be created (making the writer failed).
  MeetingError_CacheFileFailed = 1,
  // The participant is not subscribed to the stream.
  MeetingError_NotSubscribed = 3,
  // The stream's source or the subscriber can no longer be reached.
  MeetingError_ParticipantUnreachable = 4,
  // The participant is not the target of the private stream.
  MeetingError_NotPrivateTarget = 6,
  // The participant is subscribed already.
  MeetingError_AlreadySubscribed = 7,
  // The target of a private stream is invalid.
  MeetingError_InvalidPrivateTarget = 9,
  // The cache file of a cached stream could not be created (no writer).
  MeetingError_NoCacheFile = 10,
};

}  // namespace oxhelper
