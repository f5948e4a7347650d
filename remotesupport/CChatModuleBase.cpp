/*
 * Carries chat texts between the session and the chat window. An incoming command passes through
 * ProcessStreamCommand, which settles the partner's name, to ReceivedChatMessage, which decides
 * under m_mutex whether to deliver, queue or drop it; Deliver then calls out with the lock
 * released. The first SetChatUIReceiver starts HandOverHeld, which empties the queue message by
 * message while m_handingOver makes new arrivals queue behind. Outgoing texts touch none of this
 * state and go straight to TrySendModuleCommand.
 */
#include "remotesupport/CChatModuleBase.h"

#include <boost/format.hpp>

#include <optional>
#include <utility>

#include "app/sessions/InfoCommandHandlerBase.h"
#include "core/commands/BCommand.h"
#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/ByteArrayTuple.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "remotesupport/CRemoteSupportSession.h"

namespace oxremotesupport {

namespace {

// The message as the partner wrote it: a wide text with its terminator, an
// unpaired surrogate in it shown as U+FFFD rather than dropped unseen. A
// text without terminator reads (and logs) as the parameter reader has it.
std::wstring ChatText(const oxhelper::BCommand& command, std::uint8_t id) {
  const oxhelper::ByteArrayTuple text = command.GetParam(id);
  const std::uint8_t* bytes = text.second.get();
  // The size test comes first because the two reads at the end need at least 2 bytes. "Hi" with
  // its terminator is 48 00 69 00 00 00, 6 bytes, of which the converter gets the first 4.
  if (text.first < 2 || !bytes || bytes[text.first - 1] != 0 || bytes[text.first - 2] != 0)
    return command.GetParamString(id).second;
  return oxhelper::Utf16LEBytesToWStringReplacing(bytes, static_cast<std::size_t>(text.first) - 2);
}

}  // namespace

CChatModuleBase::CChatModuleBase(std::uint32_t flagsA, std::uint32_t flagsB,
                                 std::weak_ptr<RSModuleManager_Base> manager,
                                 std::shared_ptr<oxshared::IPlatformNotifications> notifications)
    : RSModule(kModuleType, flagsA, flagsB, std::move(manager)),
      m_notifications(notifications ? std::move(notifications) : oxshared::GetPlatformNotifications()) {}

bool CChatModuleBase::init(const SessionPtr& session) {
  if (!session) {
    oxhelper::LogText(L"CChatModuleBase::init: pSession is null", 300);
    return false;
  }
  session->CreateModuleStream(kStreamType);
  return true;
}

bool CChatModuleBase::ProcessStreamCommand(const CommandPtr& command, const SessionPtr& session) {
  if (!command || command->GetCommandType() != kCommandChatMessage) return false;
  bool unnamed = false;
  {
    std::lock_guard lock(m_mutex);
    unnamed = m_partnerName.empty();
  }
  if (unnamed) {
    // The lookup runs between two locked sections, so m_mutex is free during the call. The second
    // test keeps a name that was stored meanwhile, and an empty result leaves the name open for
    // the next message to look up again.
    std::wstring name =
        oxshared::InfoCommandHandlerBase::GetRemotePartnerName(session.get(), command->GetSourceParticipant(), kNameLength);
    std::lock_guard lock(m_mutex);
    if (m_partnerName.empty()) m_partnerName = std::move(name);
  }
  ReceivedChatMessage(*command);
  return true;
}

void CChatModuleBase::ReceivedChatMessage(const oxhelper::BCommand& command) {
  const std::wstring message = ChatText(command, kParamText);
  if (!command.HasParam(kParamText)) oxhelper::LogText(L"CChatModuleBase::ReceivedChatMessage: No message set", 70);
  LogVerboseModuleCommand(kCommandChatMessage, true, L"", std::to_wstring(message.size()) + L" characters received");

  std::shared_ptr<IChatUIReceiver> receiver;
  std::wstring partnerName;
  bool held = false;
  bool firstDrop = false;
  bool textFull = false;
  {
    std::lock_guard lock(m_mutex);
    // While the queue is being emptied a new message has to wait too, or it would overtake older
    // ones still in m_held.
    held = !m_receiverGiven || m_handingOver;
    if (!held) {
      receiver = m_receiver.lock();
      partnerName = m_partnerName;
    } else if (m_held.size() < kHeldMessages && message.size() <= kHeldCharacters - m_heldCharacters) {
      // The subtraction in the test cannot wrap, since the sum stays at or below kHeldCharacters:
      // with 1,000,000 characters held, 48,576 more fit. A message too long for the rest is
      // refused, but a shorter one after it may still be queued.
      m_held.push_back(message);
      m_heldCharacters += message.size();
    } else {
      // With room left in the message count, it was the character limit that refused the text;
      // this picks the log line below.
      textFull = m_held.size() < kHeldMessages;
      firstDrop = m_heldDropped++ == 0;
    }
  }
  if (firstDrop && textFull) {
    oxhelper::LogFormatted(
        boost::wformat(L"CChatModuleBase::ReceivedChatMessage: no chat window yet, at most %1% characters held; later "
                       L"messages are dropped") %
            kHeldCharacters,
        300);
  } else if (firstDrop) {
    oxhelper::LogFormatted(
        boost::wformat(L"CChatModuleBase::ReceivedChatMessage: no chat window yet, %1% messages held; later ones are "
                       L"dropped") %
            kHeldMessages,
        300);
  }
  if (!held) Deliver(receiver, message, partnerName);
}

void CChatModuleBase::Deliver(const std::shared_ptr<IChatUIReceiver>& receiver, const std::wstring& message,
                              const std::wstring& partnerName) {
  // Returning here skips the notification as well, so a message whose window has gone is not
  // announced.
  if (!receiver) {
    oxhelper::LogText(L"CChatModuleBase::Received_ChatMessage: pReceiver is null", 300);
    return;
  }
  receiver->ReceivedChatMessage(message, partnerName);
  if (m_notifications) {
    const std::wstring text =
        (boost::wformat(L"%1% %2%:\n%3%") % oxhelper::LoadLocalizedString(std::wstring_view(L"IDS_RS_CHAT_MSG")) %
         partnerName % message)
            .str();
    m_notifications->Notify(text, 0);
  }
}

std::int32_t CChatModuleBase::SendChatMessage(const std::wstring& message) {
  oxhelper::BCommand command(kCommandChatMessage, std::int32_t{0});
  command.AddParamString(kParamText, message);
  LogVerboseModuleCommand(kCommandChatMessage, false, L"", std::to_wstring(message.size()) + L" characters sent");
  return TrySendModuleCommand(command, kStreamType);
}

void CChatModuleBase::SetChatUIReceiver(std::weak_ptr<IChatUIReceiver> receiver) {
  std::weak_ptr<IChatUIReceiver> earlier;
  {
    std::lock_guard lock(m_mutex);
    earlier = std::exchange(m_receiver, std::move(receiver));
    const bool first = !std::exchange(m_receiverGiven, true);
    // A later call just replaces the receiver. A hand-over still running picks the new one up,
    // because it locks m_receiver afresh for each message.
    if (!first || m_held.empty()) return;
    // Set in the same locked section as m_receiverGiven; otherwise a message arriving before
    // HandOverHeld starts would be delivered ahead of the queue.
    m_handingOver = true;
  }
  HandOverHeld();
}

void CChatModuleBase::HandOverHeld() {
  for (;;) {
    std::optional<std::wstring> message;
    std::shared_ptr<IChatUIReceiver> receiver;
    std::wstring partnerName;
    std::size_t dropped = 0;
    {
      std::lock_guard lock(m_mutex);
      if (m_held.empty()) {
        // Cleared in the locked section that finds the queue empty. An arriving message is
        // therefore either queued before this and taken by the loop, or sees false and is
        // delivered directly; none stays behind in m_held.
        m_handingOver = false;
        dropped = std::exchange(m_heldDropped, 0);
      } else {
        message = std::move(m_held.front());
        m_held.pop_front();
        m_heldCharacters -= message->size();
        receiver = m_receiver.lock();
        partnerName = m_partnerName;
      }
    }
    if (!message) {
      if (dropped > 0) {
        oxhelper::LogFormatted(
            boost::wformat(L"CChatModuleBase::SetChatUIReceiver: %1% messages that came before the chat window "
                           L"were dropped") %
                dropped,
            300);
      }
      return;
    }
    Deliver(receiver, *message, partnerName);
  }
}

}  // namespace oxremotesupport
