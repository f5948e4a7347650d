#pragma once
// Reads the first answer of the HTTP tunnel's client end, in plain or fast
// mode, from the pieces the first din delivers, however the path cuts them.
//
// Plain mode: the answer is 10 bytes, 0x17 0x24 and the session id in eight
// decimal digits. The pieces are gathered up to 10 bytes; a wrong prefix,
// or more than 10 bytes, is a wrong answer.
//
// Fast mode: the answer starts with 14 bytes, 0x17 0x24, "fast" and the
// eight digits; the server then holds the din open and echoes the probe
// "123" that the client posts. The pieces are gathered up to 14 bytes. When
// the piece that completes them carries more, the path buffered the answer
// (the echo cannot precede the probe): the client posts the abort probe
// "000" and goes on in plain mode, and the bytes after the first 14 count
// as a failed echo. Otherwise the client posts the probe and checks the
// echo byte by byte; a mismatch, or any byte after "123", fails the fast
// mode and the client goes on in plain mode.
//
// In both modes a session id of 0 is a wrong answer (the server never gives
// it, and a probe for session 0 would open a new session), and digits that
// do not read as a number fail the connect.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace oxasiolib {

class HttpTunnelHandshake {
 public:
  // What the connection must do, in order, after a piece was fed.
  enum class Step {
    // The answer has the wrong form (AnswerText has its bytes): end the carrier.
    WrongData,
    // The digits do not read as a number: end the carrier.
    BadSessionId,
    // Plain mode: connected with SessionId.
    Connected,
    // Fast mode: post the probe "123".
    SendProbe,
    // Fast mode: post the abort probe "000" and leave fast mode.
    SendAbortProbe,
    // Fast mode: the echo matched.
    FastEstablished,
    // Fast mode: the echo failed; leave fast mode.
    FastFailed,
  };

  // Bytes of the plain answer and of the fast answer before its echo.
  static constexpr std::size_t kPlainAnswerSize = 10;
  static constexpr std::size_t kFastAnswerSize = 14;
  // The most bytes of a wrong answer kept for the log.
  static constexpr std::size_t kMaxAnswerText = 1024;

  explicit HttpTunnelHandshake(bool fast) : m_fast(fast) {}

  // Feeds the next piece of the first din's data. Once the answer was wrong
  // (or, in plain mode, connected), further pieces give no step.
  std::vector<Step> Feed(const std::uint8_t* data, std::size_t size);

  // The eight digits as a number; false when they do not read as one
  // ("+" or "-" may lead; "-" negates modulo 2^32).
  static bool ParseSessionId(const std::uint8_t* digits, std::uint32_t& sessionId);

  bool IsFast() const { return m_fast; }
  std::uint32_t GetSessionId() const { return m_sessionId; }
  // Up to kMaxAnswerText bytes of the wrong answer.
  const std::string& GetAnswerText() const { return m_answerText; }
  // The answer was wrong or its id unreadable.
  bool HasFailed() const { return m_state == State::Failed; }

 private:
  enum class State { Gathering, Echo1, Echo2, Echo3, EchoDone, Plain, Failed };

  void Fail(Step step, std::vector<Step>& steps, const std::uint8_t* data, std::size_t size);
  // Walks echo bytes from the current state.
  void WalkEcho(const std::uint8_t* data, std::size_t size, std::vector<Step>& steps);

  const bool m_fast;
  State m_state = State::Gathering;
  std::string m_gathered;
  std::string m_answerText;
  std::uint32_t m_sessionId = 0;
};

}  // namespace oxasiolib
