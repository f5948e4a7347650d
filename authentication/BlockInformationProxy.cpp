/*
 * Moves one partner's block record between a login and the network side. The constructor runs
 * Load, which sends a request and sleeps on an event until the reply handler has filled a
 * LoadState shared by both. From then on the base class holds the loaded values and the setters
 * collect deltas beside them. The destructor compares deltas, reset flag and failed attempts with
 * the loaded state and sends one write-back if something differs, provided m_loaded is set.
 */
#include "authentication/BlockInformationProxy.h"

#include "core/commands/BCommand.h"
#include "core/runtime/CEvent.h"
#include "core/runtime/Logging.h"
#include "ipc/INetworkSideChannel.h"

#include <boost/date_time/posix_time/posix_time_duration.hpp>
#include <boost/format.hpp>

#include <mutex>
#include <optional>
#include <utility>

namespace oxshared {
namespace {

constexpr std::uint8_t kBlockParamPartner = 1;
constexpr std::uint8_t kBlockParamBlockedUntil = 2;
constexpr std::uint8_t kBlockParamBlockCount = 3;
constexpr std::uint8_t kBlockParamLoad = 4;
constexpr std::uint8_t kBlockParamReset = 5;
constexpr std::uint8_t kBlockParamFailedAttempts = 6;
constexpr std::uint32_t kNetworkSideType = 1;
// Event states: the answer arrived, or the channel gave up.
constexpr std::int32_t kLoadAnswered = 1;
constexpr std::int32_t kLoadFailed = 3;

// An absent parameter becomes nullopt instead of 0, so Load can tell "not sent" from a real zero
// and leaves the base class's value alone.
std::optional<std::uint32_t> AnsweredValue(const oxhelper::BCommand& answer, std::uint8_t id) {
  const auto [found, value] = answer.GetParamUInt(id);
  return found != 0 ? std::optional<std::uint32_t>(value) : std::nullopt;
}

}  // namespace

// What the reply handler fills; shared with it, so that an answer arriving
// after the proxy gave up (or went) touches nothing of the proxy.
struct BlockInformationProxy::LoadState {
  explicit LoadState(std::shared_ptr<oxhelper::IUtcClock> clock) : event(false, std::move(clock)) {}

  // Guards the answer fields below, which the channel's thread writes and the loading thread
  // reads.
  std::mutex mutex;
  bool answered = false;
  std::optional<std::uint32_t> blockedUntil;
  std::optional<std::uint32_t> blockCount;
  std::optional<std::uint32_t> failedAttempts;
  oxhelper::CEvent event;
};

BlockInformationProxy::BlockInformationProxy(std::uint32_t partnerId, std::shared_ptr<INetworkSideChannel> channel,
                                             std::shared_ptr<oxhelper::IUtcClock> clock)
    : BlockInformation(partnerId), m_channel(channel ? std::move(channel) : GetProcessNetworkSideChannel()) {
  // Runs in the body, after m_channel is set and the deltas are zero, as Load needs the channel.
  Load(clock);
}

void BlockInformationProxy::Load(const std::shared_ptr<oxhelper::IUtcClock>& clock) {
  const auto state = std::make_shared<LoadState>(clock);
  oxhelper::BCommand request(kCommandType, kCommandClass, std::shared_ptr<const oxhelper::BCommand>());
  request.AddParamUInt(kBlockParamPartner, GetKey());
  request.AddParamBool(kBlockParamLoad, true);
  const bool sent = m_channel->SendCommand(
      request, kNetworkSideType,
      [state](const oxhelper::BCommand& answer, oxclientbase::CBCommandCallback::ECallbackResult result) {
        // A result without an answer still sets the event, so the login goes on at once instead of
        // sitting out the full wait; answered stays false and marks the failure.
        if (result != oxclientbase::CBCommandCallback::Result_Answer) {
          state->event.Set(kLoadFailed, 1);
          return;
        }
        {
          // The inner scope frees the mutex before the event is set, so the woken thread does not
          // run straight into a held lock.
          std::lock_guard lock(state->mutex);
          state->answered = true;
          state->blockedUntil = AnsweredValue(answer, kBlockParamBlockedUntil);
          state->blockCount = AnsweredValue(answer, kBlockParamBlockCount);
          state->failedAttempts = AnsweredValue(answer, kBlockParamFailedAttempts);
        }
        state->event.Set(kLoadAnswered, 1);
      },
      kReplyTimeoutSeconds);
  // Without a request on its way no handler may ever set the event, so waiting would only delay
  // the login.
  if (!sent) {
    oxhelper::LogFormatted(
        boost::wformat(L"BlockInformationProxy: the block information of partner %1% could not be requested") %
            GetKey(),
        300);
    return;
  }
  // How the wait ended is not looked at: the answered flag, read under the lock, decides. An
  // answer stored just as the time runs out is therefore still used.
  state->event.Wait(boost::posix_time::seconds(kLoadWaitSeconds));
  std::lock_guard lock(state->mutex);
  if (!state->answered) {
    oxhelper::LogFormatted(
        boost::wformat(L"BlockInformationProxy: no answer to the block information of partner %1%") % GetKey(), 300);
    return;
  }
  m_loaded = true;
  // The qualified calls bypass this class's overrides, which would book the loaded values as
  // deltas and so send them back to be added again.
  if (state->blockedUntil) BlockInformation::SetBlockedUntil(*state->blockedUntil);
  if (state->blockCount) BlockInformation::SetBlockCount(*state->blockCount);
  if (state->failedAttempts) SetFailedAttempts(*state->failedAttempts);
  // Baseline for the destructor: failed attempts have no delta, so a change shows as a difference
  // from this number.
  m_loadedFailedAttempts = GetFailedAttempts();
}

BlockInformationProxy::~BlockInformationProxy() {
  const bool changed =
      m_blockedUntilDelta != 0 || m_blockCountDelta != 0 || m_reset || GetFailedAttempts() != m_loadedFailedAttempts;
  if (!m_loaded) {
    if (changed) {
      oxhelper::LogFormatted(boost::wformat(L"BlockInformationProxy: the block information of partner %1% was not "
                                            L"loaded, its changes are not written back") %
                                 GetKey(),
                             300);
    }
    return;
  }
  if (!changed) return;
  oxhelper::BCommand writeBack(kCommandType, kCommandClass, std::shared_ptr<const oxhelper::BCommand>());
  writeBack.AddParamUInt(kBlockParamPartner, GetKey());
  writeBack.AddParamBool(kBlockParamLoad, false);
  writeBack.AddParamUInt(kBlockParamBlockedUntil, m_blockedUntilDelta);
  writeBack.AddParamUInt(kBlockParamBlockCount, m_blockCountDelta);
  writeBack.AddParamUInt(kBlockParamFailedAttempts, GetFailedAttempts());
  writeBack.AddParamBool(kBlockParamReset, m_reset);
  // Sent without a reply handler, so the destructor does not wait for the network side.
  m_channel->SendCommand(writeBack, kNetworkSideType);
}

void BlockInformationProxy::SetBlockedUntil(std::uint32_t value) {
  const std::uint32_t loaded = BlockInformation::GetBlockedUntil();
  // The test keeps the unsigned subtraction from wrapping: with 100 loaded, 90 would give a delta
  // of 4294967286. A repeated call replaces the delta: 160 and then 130 leave 30, not 90.
  if (value >= loaded) m_blockedUntilDelta = value - loaded;
}

std::uint32_t BlockInformationProxy::GetBlockedUntil() const {
  return BlockInformation::GetBlockedUntil() + m_blockedUntilDelta;
}

void BlockInformationProxy::SetBlockCount(std::uint32_t value) {
  const std::uint32_t loaded = BlockInformation::GetBlockCount();
  // With 2 loaded, setting 3 stores a delta of 1. Two logins doing so at the same time send 1
  // each, and the hub reaches 4 instead of 3.
  if (value >= loaded) m_blockCountDelta = value - loaded;
}

std::uint32_t BlockInformationProxy::GetBlockCount() const {
  return BlockInformation::GetBlockCount() + m_blockCountDelta;
}

// Leaves values and deltas as they are, so the getters answer as before; the flag alone is enough
// to cause a write-back.
void BlockInformationProxy::MarkReset() { m_reset = true; }

}  // namespace oxshared
