#pragma once
// The subscriber of a cached stream. It forwards like a regular subscriber
// while live. A participant who subscribes while the stream's cache file
// holds data first replays the file: it reads it piece by piece, sends every
// complete V1 frame of a piece to the participant (the stream's priority and
// attribute, no handlers) and asks for the next piece when the last frame of
// a piece is about to be sent (its pre-send callback), until it has caught up
// with the file. Meanwhile it is not ready and the stream skips it: what the
// stream relays in that time is written to the file and reaches it through
// the replay.
//
// The hand-over to the live data happens in IsReady, which the stream asks
// under its lock for every command, before it writes it, and asks again
// those that said no after the write: the subscriber turns live there only
// when every byte of the file has been handed to the participant's sender and
// no piece is being read or sent; a replay that had caught up with the file
// before the write reads on. So each command reaches the participant exactly
// once, either from the file or live, nothing live overtakes the replayed
// frames, and no command waits in the file for a next one. Bytes count as
// replayed once a piece's frames have been handed over.
//
// A frame that does not begin with 17 24 ends the replay: the rest of the
// piece is dropped and the subscriber turns live at the next command rather
// than waiting for data it cannot read. So does a file that ends (the reader
// hands over nothing new) before the size its writer reports.
//
// The reader's callback and the pre-send callback hold the subscriber weakly:
// a subscriber that leaves its stream ends its replay.

#include "transport/streams/RegularStreamSubscriber.h"

#include <boost/asio/streambuf.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace oxasiolib {

class IStreamReader;
class IStreamWriter;
class PrioritizedCommandFactory;

class CachedStreamSubscriber : public RegularStreamSubscriber,
                               public std::enable_shared_from_this<CachedStreamSubscriber> {
 public:
  CachedStreamSubscriber(const std::weak_ptr<IPrioritizedSender>& sender,
                         const oxhelper::ParticipantIdentifier& participant,
                         std::shared_ptr<PrioritizedCommandFactory> commandFactory,
                         std::shared_ptr<IStreamWriter> writer, std::uint8_t priority, std::uint32_t streamId,
                         bool prioritizedAttribute);
  ~CachedStreamSubscriber() override;

  // Live; or caught up with the file, and then live from here on. A replay
  // that caught up but finds the file grown since reads on (the piece is
  // asked for here; readers only post).
  bool IsReady() override;
  // Begins a replay from the reader (the caller then asks it for the first piece).
  void SetReader(std::shared_ptr<IStreamReader> reader);
  // The reader's callback: takes the complete frames out of the buffer and
  // sends them; the rest stays for the next piece.
  void FileWasRead(boost::asio::streambuf& buffer);

 private:
  // After a piece: reads the next one unless live or caught up.
  void ContinueReplay();
  // Gives the replay up: the subscriber turns live at the stream's next command.
  void EndReplay();
  std::uint32_t FileSize() const;

  const std::shared_ptr<PrioritizedCommandFactory> m_commandFactory;
  const std::shared_ptr<IStreamWriter> m_writer;
  const std::uint8_t m_priority;
  const std::uint32_t m_streamId;
  const bool m_prioritizedAttribute;

  std::mutex m_mutex;
  std::shared_ptr<IStreamReader> m_reader;
  std::uint32_t m_bytesReplayed = 0;
  std::uint32_t m_bytesInFlight = 0;  // taken from the current piece, not yet handed over
  bool m_live = true;
  bool m_idle = true;  // no piece asked for, being read or sent
  bool m_replayFailed = false;
  // Bytes left in the reader's buffer after the last piece; touched only by
  // FileWasRead, whose calls the reader serialises.
  std::size_t m_leftover = 0;
};

}  // namespace oxasiolib
