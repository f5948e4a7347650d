#pragma once
// The model of the clipboard bar at the bottom of a file list: the number of
// marked entries ("itemCount", following the clipboard's) and the bar's
// action ("buttonAction", 0 here; the device-side and partner-side models set
// it). Both observable. Main thread only.
//
// Actions: 0 none, 1 send (device entries, session running, device list),
// 2 receive (partner entries, partner list), 3 drop here (partner entries,
// device list), 4 drop here (device entries, partner list), 5 connect
// (device entries, no session, device list).
#include <cstdint>
#include <memory>

#include "platform/UserDefaults.h"
#include "ui/filetransfer/FTClipboard.h"
#include "ui/support/KVOControllerHelper.h"

namespace oxgui {

class FTClipboardViewModel : public oxplatform::KeyValueObservable {
 public:
  static constexpr char kItemCountKey[] = "itemCount";
  static constexpr char kButtonActionKey[] = "buttonAction";

  static constexpr std::uint32_t kActionNone = 0;
  static constexpr std::uint32_t kActionSend = 1;
  static constexpr std::uint32_t kActionReceive = 2;
  static constexpr std::uint32_t kActionDropOnDevice = 3;
  static constexpr std::uint32_t kActionDropOnPartner = 4;
  static constexpr std::uint32_t kActionConnect = 5;

  // Follows the clipboard's count from now on (copied once at once).
  explicit FTClipboardViewModel(std::shared_ptr<FTClipboard> clipboard);
  ~FTClipboardViewModel() override = default;
  FTClipboardViewModel(const FTClipboardViewModel&) = delete;
  FTClipboardViewModel& operator=(const FTClipboardViewModel&) = delete;

  const std::shared_ptr<FTClipboard>& clipboard() const { return m_clipboard; }
  std::uint32_t itemCount() const { return m_itemCount; }
  std::uint32_t buttonAction() const { return m_buttonAction; }

  // Empties the clipboard.
  void resetClipboard();

 protected:
  void setButtonAction(std::uint32_t action);

 private:
  void setItemCount(std::uint32_t count);

  std::shared_ptr<FTClipboard> m_clipboard;
  std::uint32_t m_itemCount = 0;
  std::uint32_t m_buttonAction = kActionNone;
  KVOControllerHelper m_kvo;
};

}  // namespace oxgui
