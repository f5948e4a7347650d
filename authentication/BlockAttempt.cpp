/*
 * Asks the block store for permission to authenticate one partner and reports the outcome back to
 * it. The constructor sends the begin command and blocks until the answer, a failure or the
 * time-out; Begin then turns the answer into the state and the counts. Later reports go out
 * without waiting and are sent only by a granted attempt, apart from the End after an unreadable
 * answer. The atomic m_ended lets a single caller send the closing report, whether that is a
 * success, a surrender, the last failure or the destructor.
 */
#include "authentication/BlockAttempt.h"

#include <boost/format.hpp>

#include <mutex>
#include <optional>
#include <random>
#include <utility>

#include "core/commands/BCommand.h"
#include "core/runtime/CEvent.h"
#include "core/runtime/Logging.h"
#include "ipc/BlockInformationStore.h"
#include "ipc/INetworkSideChannel.h"

namespace oxshared {
namespace {

constexpr std::uint8_t kAttemptCommandType = 46;
constexpr std::uint8_t kAttemptCommandClass = 1;
constexpr std::uint32_t kAttemptNetworkSide = 1;
constexpr std::int32_t kAttemptBeginAnswered = 1;
constexpr std::int32_t kAttemptBeginFailed = 3;

// Attempt IDs are unique within the process and unlikely to meet another
// process's: they count on from a random start and skip 0.
std::uint32_t NextAttemptId() {
  // The random start is drawn once, even if two threads make the first attempts together. After
  // 0xFFFFFFFF the counter wraps to 0, which the loop below passes over, so the next ID is 1.
  static std::atomic<std::uint32_t> next{[] {
    std::random_device random;
    return static_cast<std::uint32_t>(random());
  }()};
  std::uint32_t id = 0;
  while (id == 0) id = next.fetch_add(1);
  return id;
}

oxhelper::BCommand AttemptCommand(std::uint32_t partner, std::uint32_t id, std::uint32_t operation) {
  oxhelper::BCommand command(kAttemptCommandType, kAttemptCommandClass, std::shared_ptr<const oxhelper::BCommand>());
  command.AddParamUInt(oxnetwork::BlockAttempt_Partner, partner);
  command.AddParamUInt(oxnetwork::BlockAttempt_Id, id);
  command.AddParamUInt(oxnetwork::BlockAttempt_Operation, operation);
  return command;
}

// A parameter whose size is not four bytes counts as absent, so a malformed answer is not mistaken
// for a value of 0.
std::optional<std::uint32_t> AnswerValue(const oxhelper::BCommand& answer, std::uint8_t id) {
  const auto [size, value] = answer.GetParamUInt(id);
  return size == 4 ? std::optional<std::uint32_t>(value) : std::nullopt;
}

}  // namespace

// What the reply handler fills; shared with it, so that an answer arriving
// after the attempt gave up waiting touches nothing of the attempt.
struct BlockAttempt::BeginState {
  explicit BeginState(std::shared_ptr<oxhelper::IUtcClock> clock) : event(false, std::move(clock)) {}

  std::mutex mutex;
  std::optional<oxhelper::BCommand> answer;
  oxhelper::CEvent event;
};

BlockAttempt::BlockAttempt(std::uint32_t partnerId, std::shared_ptr<INetworkSideChannel> channel,
                           std::shared_ptr<oxhelper::IUtcClock> clock)
    : m_partnerId(partnerId),
      m_attemptId(NextAttemptId()),
      m_channel(channel ? std::move(channel) : GetProcessNetworkSideChannel()) {
  // Runs in the constructor's body because it needs the partner, the attempt ID and the channel
  // already set.
  Begin(clock);
}

void BlockAttempt::Begin(const std::shared_ptr<oxhelper::IUtcClock>& clock) {
  const auto state = std::make_shared<BeginState>(clock);
  const bool sent = m_channel->SendCommand(
      AttemptCommand(m_partnerId, m_attemptId, oxnetwork::BlockAttempt_Begin), kAttemptNetworkSide,
      [state](const oxhelper::BCommand& answer, oxclientbase::CBCommandCallback::ECallbackResult result) {
        if (result != oxclientbase::CBCommandCallback::Result_Answer) {
          state->event.Set(kAttemptBeginFailed, 1);
          return;
        }
        {
          std::lock_guard lock(state->mutex);
          // Stored before the event is set, so that the waiting thread finds the answer once it
          // wakes.
          state->answer = answer;
        }
        state->event.Set(kAttemptBeginAnswered, 1);
      },
      kReplyTimeoutSeconds);
  // The result of the wait is not used: what counts is whether an answer is stored. A command that
  // was not sent is not waited for.
  if (sent) state->event.Wait(boost::posix_time::seconds(kWaitSeconds));
  std::optional<oxhelper::BCommand> answer;
  {
    std::lock_guard lock(state->mutex);
    answer = state->answer;
  }
  // An answer with another attempt's ID, or with none, yields no verdict and is treated like
  // silence.
  const std::optional<std::uint32_t> verdict =
      answer && AnswerValue(*answer, oxnetwork::BlockAttempt_Id) == m_attemptId
          ? AnswerValue(*answer, oxnetwork::BlockAttempt_Verdict)
          : std::nullopt;
  const std::optional<std::uint32_t> max = answer ? AnswerValue(*answer, oxnetwork::BlockAttempt_MaxAttempts) : std::nullopt;
  // A maximum of 0 is refused as well, since it would leave no attempt to grant. The state stays
  // Unanswered here.
  if (!verdict || !max || *max == 0) {
    oxhelper::LogFormatted(boost::wformat(L"BlockAttempt: the block record of partner %1% could not be read; the "
                                          L"login is refused") %
                               m_partnerId,
                           300);
    // The store may have granted what was never heard of: let it go.
    if (sent) Report(oxnetwork::BlockAttempt_End);
    m_ended = true;
    return;
  }
  // These counts are optional in the answer: a missing one reads as 0 and does not undo the
  // verdict.
  m_blockCount = AnswerValue(*answer, oxnetwork::BlockAttempt_BlockCount).value_or(0);
  m_failedAttempts = AnswerValue(*answer, oxnetwork::BlockAttempt_FailedAttempts).value_or(0);
  m_maxAttempts = *max;
  m_remainingSeconds = AnswerValue(*answer, oxnetwork::BlockAttempt_RemainingSeconds).value_or(0);
  switch (*verdict) {
    case oxnetwork::BlockAttempt_Granted:
      m_state = State::Granted;
      return;
    case oxnetwork::BlockAttempt_Blocked:
      m_state = State::Blocked;
      break;
    default:
      // A verdict value not known here also lands in Busy, so it refuses instead of granting.
      m_state = State::Busy;
      break;
  }
  m_ended = true;
}

BlockAttempt::~BlockAttempt() {
  if (m_state == State::Granted && !m_ended.exchange(true)) Report(oxnetwork::BlockAttempt_End);
}

void BlockAttempt::Report(std::uint32_t operation) {
  m_channel->SendCommand(AttemptCommand(m_partnerId, m_attemptId, operation), kAttemptNetworkSide);
}

std::uint32_t BlockAttempt::GetRefusalSeconds() const {
  // Blocked with 42 seconds left gives 42; Blocked with 0, Busy and Unanswered give
  // kTryLaterSeconds.
  return m_state == State::Blocked && m_remainingSeconds != 0 ? m_remainingSeconds : kTryLaterSeconds;
}

void BlockAttempt::Succeed() {
  if (m_state != State::Granted || m_ended.exchange(true)) return;
  Report(oxnetwork::BlockAttempt_Success);
}

void BlockAttempt::AddFailedAttempt() {
  if (m_state != State::Granted || m_ended.load()) return;
  // The count includes the failures the store had at the grant. With 3 on record and a maximum of
  // 5, the first failure here makes 4 and the second makes 5, which ends the attempt.
  const std::uint32_t failed = m_failedAttempts.fetch_add(1) + 1;
  Report(oxnetwork::BlockAttempt_Failure);
  // The store blocks the partner with this failure; the attempt is over.
  if (failed >= m_maxAttempts && !m_blocked.exchange(true)) {
    if (!m_ended.exchange(true)) Report(oxnetwork::BlockAttempt_End);
  }
}

void BlockAttempt::Block() {
  // Claiming m_ended here also keeps the destructor from sending an End after the surrender.
  if (m_state != State::Granted || m_blocked.exchange(true) || m_ended.exchange(true)) return;
  Report(oxnetwork::BlockAttempt_GiveUp);
}

boost::posix_time::time_duration BlockAttempt::GetRemainingBlockTime() const {
  if (m_state != State::Blocked || m_remainingSeconds == 0) {
    // Callers must test for this special value before using the duration as a number.
    return boost::posix_time::time_duration(boost::posix_time::not_a_date_time);
  }
  return boost::posix_time::seconds(m_remainingSeconds);
}

}  // namespace oxshared
