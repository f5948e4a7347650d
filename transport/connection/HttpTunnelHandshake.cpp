/*
 * Turns the pieces of the server's first answer into steps for the connection to carry out. Feed
 * gathers bytes until the answer has its full size, checking the prefix with every piece and the
 * session id at the end. In fast mode WalkEcho then takes over and compares later bytes with the
 * probe, one state per byte. The state lasts between calls, so pieces must be fed in arrival
 * order; Failed and Plain are end states in which Feed gives no steps.
 */
#include "transport/connection/HttpTunnelHandshake.h"

#include <algorithm>
#include <cstring>

namespace oxasiolib {
namespace {

constexpr char kPrefix[] = {'\x17', '\x24'};
constexpr char kFastPrefix[] = {'\x17', '\x24', 'f', 'a', 's', 't'};
constexpr char kProbe[] = {'1', '2', '3'};

}  // namespace

// The caller must have all eight bytes in place. A sign uses up one of the eight places:
// "-0000005" gives 2^32 - 5 = 4294967291. On false, sessionId keeps its old value.
bool HttpTunnelHandshake::ParseSessionId(const std::uint8_t* digits, std::uint32_t& sessionId) {
  std::size_t at = 0;
  bool negative = false;
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    at = 1;
  }
  // Eight digits at most: the value cannot leave 32 bits.
  std::uint32_t value = 0;
  for (; at < 8; ++at) {
    if (digits[at] < '0' || digits[at] > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(digits[at] - '0');
  }
  sessionId = negative ? 0u - value : value;
  return true;
}

void HttpTunnelHandshake::Fail(Step step, std::vector<Step>& steps, const std::uint8_t* data, std::size_t size) {
  m_state = State::Failed;
  // The text is what earlier pieces left in m_gathered, then the current piece. Feed therefore
  // cuts the current piece off m_gathered before a WrongData, or its bytes would appear twice.
  if (step == Step::WrongData) {
    m_answerText = m_gathered.substr(0, kMaxAnswerText);
    const std::size_t room = kMaxAnswerText - m_answerText.size();
    m_answerText.append(reinterpret_cast<const char*>(data), std::min(size, room));
  }
  m_gathered.clear();
  steps.push_back(step);
}

std::vector<HttpTunnelHandshake::Step> HttpTunnelHandshake::Feed(const std::uint8_t* data, std::size_t size) {
  std::vector<Step> steps;
  if (size == 0 || m_state == State::Failed || m_state == State::Plain) return steps;
  if (m_state != State::Gathering) {
    WalkEcho(data, size, steps);
    return steps;
  }

  const std::size_t answerSize = m_fast ? kFastAnswerSize : kPlainAnswerSize;
  const std::size_t take = std::min(size, answerSize - m_gathered.size());
  const std::size_t before = m_gathered.size();
  m_gathered.append(reinterpret_cast<const char*>(data), take);
  const char* prefix = m_fast ? kFastPrefix : kPrefix;
  const std::size_t prefixSize = m_fast ? sizeof(kFastPrefix) : sizeof(kPrefix);
  // Only the part of the prefix that has arrived is compared, so a wrong first byte fails at once
  // instead of waiting for the full answer.
  const std::size_t known = std::min(m_gathered.size(), prefixSize);
  if (std::memcmp(m_gathered.data(), prefix, known) != 0) {
    m_gathered.resize(before);
    Fail(Step::WrongData, steps, data, size);
    return steps;
  }
  if (m_gathered.size() < answerSize) return steps;

  const std::size_t rest = size - take;
  if (!m_fast && rest > 0) {
    // More than the plain answer.
    m_gathered.resize(before);
    Fail(Step::WrongData, steps, data, size);
    return steps;
  }
  const auto* digits = reinterpret_cast<const std::uint8_t*>(m_gathered.data()) + prefixSize;
  std::uint32_t id = 0;
  if (!ParseSessionId(digits, id)) {
    Fail(Step::BadSessionId, steps, data, size);
    return steps;
  }
  if (id == 0) {
    m_gathered.resize(before);
    Fail(Step::WrongData, steps, data, size);
    return steps;
  }
  m_sessionId = id;
  m_gathered.clear();
  if (!m_fast) {
    m_state = State::Plain;
    steps.push_back(Step::Connected);
    return steps;
  }
  if (rest == 0) {
    m_state = State::Echo1;
    steps.push_back(Step::SendProbe);
    return steps;
  }
  // The echo came with the answer: the path holds answers back whole.
  m_state = State::EchoDone;
  // The remaining bytes meet EchoDone, where the first of them fails, so the caller gets
  // SendAbortProbe and then FastFailed in one list.
  steps.push_back(Step::SendAbortProbe);
  WalkEcho(data + take, rest, steps);
  return steps;
}

void HttpTunnelHandshake::WalkEcho(const std::uint8_t* data, std::size_t size, std::vector<Step>& steps) {
  for (std::size_t i = 0; i < size; ++i) {
    switch (m_state) {
      case State::Echo1:
      case State::Echo2:
      case State::Echo3: {
        const int at = m_state == State::Echo1 ? 0 : m_state == State::Echo2 ? 1 : 2;
        if (data[i] != static_cast<std::uint8_t>(kProbe[at])) {
          // The next byte (or the din's end) tells the failure.
          m_state = State::Plain;
          steps.push_back(Step::FastFailed);
          return;
        }
        // EchoDone still watches for extra bytes: "1234" in one piece gives FastEstablished and
        // then FastFailed.
        if (at == 2) {
          m_state = State::EchoDone;
          steps.push_back(Step::FastEstablished);
        } else {
          m_state = at == 0 ? State::Echo2 : State::Echo3;
        }
        break;
      }
      default:
        // A byte past the echo.
        m_state = State::Plain;
        steps.push_back(Step::FastFailed);
        return;
    }
  }
}

}  // namespace oxasiolib
