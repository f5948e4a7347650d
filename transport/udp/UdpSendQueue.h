#pragma once
// The send queue of a UDP connection: three first-in-first-out lists, taken
// in this order of precedence:
//   1. bypass: datagrams written outside flow control (acknowledgements,
//      resend requests, heartbeats, resent datagrams);
//   2. unnumbered: datagrams flagged unnumbered, never resent;
//   3. numbered: every other entry, markers (no buffer) included.
// The byte total is the sum of the entries' buffer sizes.
//
// Used on the connection's strand only; not thread-safe.

#include "transport/connection/IConnection.h"

#include <cstddef>
#include <deque>

namespace oxasiolib {

class UdpSendQueue {
 public:
  void Push(SendCompletion entry);
  // The head of the first non-empty list; empty (a default entry) when the
  // queue is empty.
  SendCompletion Pop();

  bool IsEmpty() const { return m_bypass.empty() && m_unnumbered.empty() && m_numbered.empty(); }
  bool HasBypass() const { return !m_bypass.empty(); }
  bool HasUnnumbered() const { return !m_unnumbered.empty(); }
  std::size_t GetCount() const { return m_bypass.size() + m_unnumbered.size() + m_numbered.size(); }
  std::size_t GetBytes() const { return m_bytes; }
  // The numbered list, for collecting what was not sent.
  const std::deque<SendCompletion>& GetNumbered() const { return m_numbered; }

 private:
  static std::size_t SizeOf(const SendCompletion& entry);

  std::deque<SendCompletion> m_bypass;
  std::deque<SendCompletion> m_unnumbered;
  std::deque<SendCompletion> m_numbered;
  std::size_t m_bytes = 0;
};

}  // namespace oxasiolib
