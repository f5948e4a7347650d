#pragma once
// The incremental reader of carrier-command frames (V1 and V2, see
// core/commands/CCommand.h) on a byte stream. Bytes are appended as they
// arrive; each ParseNext yields one complete command with its frame header,
// or AsioLib 12 ("Not enough data": wait for more bytes), or a framing error
// (AsioLib 7 wrong magic, 8 body above 32768 bytes, 9 V2 header below 24
// bytes, 10 V2 header above 16384 bytes, 11 wrong state). A step that lacks
// bytes consumes nothing, so a frame may arrive in any number of pieces.
//
// The usual loop: Write what arrived, then ParseNext until it does not
// succeed; AsioLib 12 ends the loop until more bytes arrive; any other error
// is fatal for the stream (the reader stays where the error arose, with the
// bytes of that step consumed) until Reset. Run that way, at most one
// incomplete frame stays buffered between loops.
//
// Bodies of scrambled types (oxhelper::IsScrambledCommandType) are rotated
// back; the V1 type byte is read as signed and widened (0x80-0xFF give
// 0xFF80-0xFFFF). V2 header bytes beyond 24 are skipped.
//
// Feed does the same loop over bytes it does not keep: a frame that lies
// whole in them is read where it lies (its body copied once, into the
// command, rotated back on the way). A body that goes on beyond the bytes
// fed is taken, piece by piece, straight into the buffer of the command it
// becomes (rotated back on the way, the rotation's wrap-around byte put in
// when the last piece comes): each body byte is copied once however the
// stream is cut. Only headers cut apart pass through the reader's own buffer.

#include "core/commands/CCommand.h"
#include "transport/connection/AsioLibCategory.h"

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace oxasiolib {

// The header of a frame as read; V1 frames fill magic, type and length only.
struct CCommandFrameHeader {
  std::uint16_t magic = 0;
  std::uint16_t commandType = 0;
  std::uint32_t length = 0;
  std::uint32_t commandNumber = 0;
  std::uint32_t ackNumber = 0;
  std::uint32_t flags = 0;
  std::uint32_t headerSize = 0;

  friend bool operator==(const CCommandFrameHeader&, const CCommandFrameHeader&) = default;
};

class CCommandStreamParser {
 public:
  enum State : int {
    State_ExpectMagic = 1,
    State_ExpectHeaderV1 = 2,
    State_ExpectHeaderV2 = 3,
    State_SkipHeaderV2 = 4,
    State_ExpectBody = 5,
  };

  static constexpr std::uint32_t kMaxBodyLength = oxhelper::CCommand::kMaxBodyLength;  // 32768
  static constexpr std::uint32_t kMinHeaderSizeV2 = oxhelper::CCommand::kHeaderSizeV2;  // 24
  static constexpr std::uint32_t kMaxHeaderSizeV2 = 16384;

  CCommandStreamParser();
  CCommandStreamParser(const CCommandStreamParser&) = delete;
  CCommandStreamParser& operator=(const CCommandStreamParser&) = delete;
  ~CCommandStreamParser();

  // Appends the bytes.
  void Write(const std::uint8_t* data, std::size_t length);
  // Success with one command and its header, or an AsioLib error (see above).
  // A body of the frame's length already in `command` is written over
  // instead of being replaced; type, class, flags and attachment are set as
  // for a new command either way.
  boost::system::error_code ParseNext(oxhelper::CCommand& command, CCommandFrameHeader& header);
  boost::system::error_code ParseNext(oxhelper::CCommand& command);
  // Write, then ParseNext until it does not succeed, calling
  // deliver(command, header) for every command: the result is success once
  // every byte was taken (a frame's beginning stays buffered), or the framing
  // error, with the bytes not parsed buffered as Write would have left them.
  // A Reset from within `deliver` drops the bytes not yet parsed as well.
  template <class Deliver>
  boost::system::error_code Feed(const std::uint8_t* data, std::size_t length, Deliver&& deliver);
  // Drops every buffered byte and starts again at a frame boundary.
  void Reset();

  // "State: s MC: m0 m1 CT: t L: l CN: n AN: a F: f O: o", a line break and a
  // hex dump of the buffered bytes (at most maxBytes of them unless it is 0).
  std::wstring ToString(std::size_t maxBytes) const;

  int GetState() const { return m_state; }
  // The header read so far of the frame being read.
  const CCommandFrameHeader& GetCurrentHeader() const { return m_header; }
  // Bytes written and not yet consumed (a body begun counts with what it has).
  std::size_t GetBufferedSize() const { return m_bytes.size() - m_head + m_bodyFilled; }

 private:
  const std::uint8_t* Front() const { return m_bytes.data() + m_head; }
  void Append(const std::uint8_t* data, std::size_t length);
  // `need` contiguous unread bytes (the buffered ones first, then the fed
  // ones), or false when there are fewer; nothing is consumed either way.
  bool Peek(std::size_t need, const std::uint8_t*& at);
  // Consumes n bytes that the last successful Peek showed.
  void Drop(std::size_t n);
  // Takes what there is of the current frame's body (buffered bytes first)
  // into m_body; true once the body is whole.
  bool FillBody();
  // Gives the command the current frame's type and a new command's class,
  // flags and attachment, for its buffer to take the frame's body.
  void ReuseForBody(oxhelper::CCommand& command) const;
  // Appends n wire bytes to the body being filled.
  void AddToBody(const std::uint8_t* wire, std::size_t n);

  int m_state = State_ExpectMagic;
  // Buffered bytes: [m_head, end).
  std::vector<std::uint8_t> m_bytes;
  std::size_t m_head = 0;
  // The bytes being fed and not parsed yet.
  const std::uint8_t* m_input = nullptr;
  std::size_t m_inputLeft = 0;
  std::uint64_t m_resets = 0;
  CCommandFrameHeader m_header;
  // The body of the current frame while it arrives in pieces: m_bodyFilled
  // of its bytes are in, m_bodyFirst and m_bodyLast are the first and the
  // latest wire byte (the rotation back needs them at the joins).
  oxhelper::CCommand m_body;
  std::uint32_t m_bodyFilled = 0;
  bool m_bodyBegun = false;
  std::uint8_t m_bodyFirst = 0;
  std::uint8_t m_bodyLast = 0;
};

template <class Deliver>
boost::system::error_code CCommandStreamParser::Feed(const std::uint8_t* data, std::size_t length,
                                                     Deliver&& deliver) {
  m_input = data;
  m_inputLeft = data ? length : 0;
  boost::system::error_code result;
  // One command for the whole loop: a body that `deliver` leaves in it is
  // filled again by the next frame of its length.
  oxhelper::CCommand command;
  for (;;) {
    CCommandFrameHeader header;
    const boost::system::error_code error = ParseNext(command, header);
    if (error) {
      if (error.category() != GetAsioLibCategory() || error.value() != AsioLib_NotEnoughData) result = error;
      break;
    }
    const std::uint64_t resets = m_resets;
    deliver(command, header);
    if (resets != m_resets) m_inputLeft = 0;
  }
  // What was not parsed waits in the buffer, as if it had been written.
  const std::uint8_t* rest = m_input;
  const std::size_t restLength = m_inputLeft;
  m_input = nullptr;
  m_inputLeft = 0;
  Append(rest, restLength);
  return result;
}

}  // namespace oxasiolib
