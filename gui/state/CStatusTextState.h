#pragma once
// The main screen's status line, written into "CGSComplexStatus" as [kind,
// text] (kind 0 information, 1 progress, 2 error). In precedence: the first
// active progress state of the list below (unless an explicit text of at
// least its kind is present), an explicit text (control command 7, shown for
// 8 s after its command), else the connection state by "CGSIDLabelContent".
//
// Everything runs on the state's strand: the explicit text, its expiry and
// the shut-down flag need no lock. Each arming of the expiry gets a number;
// an expiry that belongs to an older arming (already queued when a newer
// text replaced the timer) does nothing.

#include <cstdint>
#include <memory>
#include <string>

#include "gui/state/CGUIState.h"

namespace oxgui {

class CStatusTextState : public CGUIState {
 public:
  static constexpr int kExpirySeconds = 8;
  static constexpr std::int32_t kKindInformation = 0;
  static constexpr std::int32_t kKindProgress = 1;
  static constexpr std::int32_t kKindError = 2;

  struct ProgressEntry {
    std::int32_t stateId;
    std::int32_t kind;
    const char* textId;
  };
  // Earlier entries win.
  static constexpr ProgressEntry kProgress[] = {
      {8, kKindProgress, "IDS_STATUS_AUTHENTICATING"},
      {7, kKindProgress, "IDS_STATUS_WAITFORAUTH"},
      {6, kKindProgress, "IDS_STATUS_INCOMINGCONNECTION"},
      {3, kKindProgress, "IDS_STATUS_REQUESTROUTE"},
      {4, kKindProgress, "IDS_STATUS_CONNECTING"},
      {5, kKindProgress, "IDS_STATUS_MSG_CONNECTING_WAITFORCONNECT"},
      {2, kKindProgress, "IDS_STATUS_CONNECTKEEPALIVE"},
      {1, kKindProgress, "IDS_STATUS_CONNECTTOMASTER"},
      {9, kKindProgress, "IDS_STATUS_BEACON_CONNECTING"},
  };

  explicit CStatusTextState(GUIStateEnvironment environment = {});
  ~CStatusTextState() override;

  void Initialize(CGUIStateManager& manager) override;
  // From now on explicit texts never expire.
  void Shutdown() override;
  // An explicit text (control command 7), on the strand: stored, shown and
  // armed to expire after kExpirySeconds. A timer that cannot be armed is
  // logged; the text then stays until replaced or discarded.
  void SetStatusText(std::int32_t kind, std::wstring textId, std::wstring first, std::wstring second);

  // The localised text of the id, its %1% and %2% filled with the arguments
  // when the first is not empty (the second only when it is not empty either).
  // A text that does not take them is logged and given unformatted.
  static std::wstring GetStatusMessageText(const std::wstring& textId, const std::wstring& first,
                                           const std::wstring& second);

 protected:
  void UpdateImpl() override;

 private:
  void ApplyStatusText(std::int32_t kind, const std::wstring& textId, const std::wstring& first,
                       const std::wstring& second);
  void Expired(std::uint64_t arm);
  // Publishes the explicit text when it is present, not empty and of at least
  // the kind; otherwise discards it for good.
  bool PublishExplicitText(std::int32_t threshold);
  void Publish(std::int32_t kind, const std::wstring& text);

  // On the strand.
  bool m_present = false;
  std::int32_t m_kind = 0;
  std::wstring m_text;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_timer;
  std::uint64_t m_arm = 0;
  bool m_shutDown = false;
};

}  // namespace oxgui
