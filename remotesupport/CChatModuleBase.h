#pragma once
// The chat module (type 3): text messages between the device's user and the
// partner on the module's stream (type 22), both ways as a stream command of
// type 6 whose parameter 0 holds the text. Incoming messages go to the chat
// window with the partner's name (looked up once, on the first message, and
// kept) and raise a notification; the window sends the user's messages
// through SendChatMessage, which sends only while the module is started.
//
// Messages that come before the window has given its receiver are held (at
// most kHeldMessages, and at most kHeldCharacters of text together: the
// partner decides how long a message is; later ones are dropped, in one log
// line) and handed
// to the receiver, in order, when it is given: the window is made on the
// main thread, which may come to it after the partner's first words. A
// receiver given once and gone since gets nothing (the message is dropped).
//
// Threads: incoming messages arrive on the session's strand; the window sets
// its receiver and sends from its own thread. The receiver and the partner's
// name are guarded by one mutex, never held for a call out.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "core/runtime/PlatformNotifications.h"
#include "remotesupport/IChatUIReceiver.h"
#include "remotesupport/RSModule.h"

namespace oxremotesupport {

class CChatModuleBase : public RSModule {
 public:
  static constexpr std::int32_t kModuleType = 3;
  static constexpr std::uint32_t kStreamType = 22;
  static constexpr std::uint8_t kCommandChatMessage = 6;
  static constexpr std::uint8_t kParamText = 0;
  // The length argument of the partner-name lookup.
  static constexpr std::int32_t kNameLength = 40;
  // The messages held until the window gives its receiver.
  static constexpr std::size_t kHeldMessages = 64;
  // The characters of the messages held, together.
  static constexpr std::size_t kHeldCharacters = 1024 * 1024;

  // Without notification service the process's is taken.
  CChatModuleBase(std::uint32_t flagsA, std::uint32_t flagsB, std::weak_ptr<RSModuleManager_Base> manager,
                  std::shared_ptr<oxshared::IPlatformNotifications> notifications = {});

  bool ProcessStreamCommand(const CommandPtr& command, const SessionPtr& session) override;
  std::uint32_t GetStreamType() const override { return kStreamType; }
  // Asks the session for the module's stream.
  bool init(const SessionPtr& session) override;

  // The result of TrySendModuleCommand (0 when handed to the session).
  std::int32_t SendChatMessage(const std::wstring& message);
  // The first receiver given also gets the messages held until then.
  void SetChatUIReceiver(std::weak_ptr<IChatUIReceiver> receiver);
  void ReceivedChatMessage(const oxhelper::BCommand& command);

 private:
  // The message to the receiver, and its notice; a receiver that has gone
  // drops it.
  void Deliver(const std::shared_ptr<IChatUIReceiver>& receiver, const std::wstring& message,
               const std::wstring& partnerName);
  // Hands the held messages over, including those that come meanwhile.
  void HandOverHeld();

  const std::shared_ptr<oxshared::IPlatformNotifications> m_notifications;
  std::mutex m_mutex;  // the members below
  std::weak_ptr<IChatUIReceiver> m_receiver;
  std::wstring m_partnerName;
  bool m_receiverGiven = false;
  // While held messages are handed over, new ones queue behind them.
  bool m_handingOver = false;
  std::deque<std::wstring> m_held;
  std::size_t m_heldCharacters = 0;
  std::size_t m_heldDropped = 0;
};

}  // namespace oxremotesupport
