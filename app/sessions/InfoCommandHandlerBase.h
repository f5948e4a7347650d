#pragma once
// The partner information of a session. At the start of a session both ends
// send each other an information command (class 4, type 7): who they are,
// their versions and what they can do. The handler keeps what the partner
// sent, with the starting values below until a command says otherwise, and
// answers questions about it; the session information copies the answers
// into its observable properties. Two fillers write this device's identity
// and capabilities into the outgoing command, and two lookups give the
// partner's name for message texts.
//
// Information parameters (all optional): 0 ID (777: the browser client),
// 5 user name, 13 version text, 19 OS version (255 until sent), 26 and
// 27/28 two texts (taken together), 29 30 31 47 83 84 85 89 capability
// flags, 41 and 42 the sender's login session and lock state, 45 server ID,
// 46 multi-user flag, 58 a value read as two flags (above zero, equal to
// one), 61 and 62 two values taken only together, 72 a further text, 75
// and 76 the screen size.
//
// Threads: a handler belongs to its session; the session's endpoint touches
// it on its strand only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/ParticipantIdentifier.h"

namespace oxhelper {
class ISettings;
class PropertyHandler;
}  // namespace oxhelper

namespace oxshared {

class CConnectParam;
class CGeneralSocket;
class IConnectionHandler;
class IWindowsSessionState;

namespace windowssessionevent {
// The partner's login and lock state: 1 logged on or locked, 2 logged off or
// unlocked.
enum WindowsSessionEventValues : std::int32_t {
  Unknown = 0,
  Entered = 1,
  Left = 2,
};
}  // namespace windowssessionevent

// What the session's information handler knows of this device's
// capabilities, for FillInfoCapabilities.
struct InfoCapabilityValues {
  std::int32_t first = 0;   // parameter 66
  std::int32_t second = 0;  // parameter 60
  std::int32_t third = 0;   // parameter 69
  bool flagA = false;       // 8
  bool flagB = false;       // 7, with flag F
  bool flagC = false;       // 44
  bool flagD = false;       // 68
  bool flagE = false;       // 70
  bool flagF = false;
  std::uint32_t width = 0;              // 75, sent with 76 when both are non-zero
  std::uint32_t height = 0;             // 76
  std::uint32_t displayCount = 0;       // 79 when non-zero
  std::vector<std::int32_t> supported;  // 82
};

// The identity texts and flag for FillInfoIdentity.
struct InfoIdentityValues {
  std::wstring firstText;   // 39
  std::wstring secondText;  // 38
  bool flag = false;        // 34
};

class InfoCommandHandlerBase {
 public:
  // The information command.
  static constexpr std::uint8_t kCommandType = 7;
  static constexpr std::uint8_t kCommandClass = 4;
  // The owner's property that tells a browser partner, and that ID.
  static constexpr wchar_t kBrowserPartnerProperty[] = L"54";
  static constexpr std::int32_t kBrowserClientId = 777;
  // The OS version before a partner sent one.
  static constexpr std::int32_t kUnknownOS = 255;

  explicit InfoCommandHandlerBase(std::shared_ptr<CConnectParam> connectParam);
  InfoCommandHandlerBase(const InfoCommandHandlerBase&) = delete;
  InfoCommandHandlerBase& operator=(const InfoCommandHandlerBase&) = delete;
  virtual ~InfoCommandHandlerBase();

  // The owner holds the property that marks a browser partner.
  void SetOwner(std::shared_ptr<oxhelper::PropertyHandler> owner);
  // The socket the session's information goes to; kept.
  void SetListener(std::shared_ptr<CGeneralSocket> socket);
  std::shared_ptr<CGeneralSocket> GetListener() const { return m_listener; }

  // Takes the partner's information command; nothing without connection
  // parameters or owner.
  void ReceivedInfo(const oxhelper::BCommand& command);
  // 5 logon, 6 logoff, 7 lock, 8 unlock; other numbers change nothing.
  void SetStateFromEvent(std::int32_t eventNumber);

  std::int32_t GetOSVersion() const { return m_osVersion; }
  const std::wstring& GetVersionText() const { return m_versionText; }
  const std::wstring& GetText27() const { return m_text27; }
  const std::wstring& GetText28() const { return m_text28; }
  const std::wstring& GetText72() const { return m_text72; }
  bool GetFlag83() const { return m_flag83; }
  bool GetFlag84() const { return m_flag84; }
  bool GetFlag85() const { return m_flag85; }
  bool GetFlag89() const { return m_flag89; }
  bool GetFlag58AboveZero() const { return m_flag58AboveZero; }
  bool GetFlag58EqualsOne() const { return m_flag58EqualsOne; }
  std::int32_t GetValue61() const { return m_value61; }
  std::int32_t GetValue62() const { return m_value62; }
  windowssessionevent::WindowsSessionEventValues GetLogonState() const { return m_logonState; }
  windowssessionevent::WindowsSessionEventValues GetLockState() const { return m_lockState; }
  std::uint32_t GetWidth() const { return m_width; }
  std::uint32_t GetHeight() const { return m_height; }

  // The flags 29, 30, 31 and 47 combined with the participant manager's two
  // meeting modes (A and B) and, for the second, the connection type 9.
  bool CheckFlag29() const;  // A, B or 29
  bool CheckFlag30() const;  // A, B, type 9 or 30
  bool CheckFlag31() const;  // A or 31
  bool CheckFlag47() const;  // A, B or 47

  // The display name of a participant, or of the session's partner, from
  // the session's participant manager; the text of
  // "IDS_UNKNOWN_REMOTE_PARTNER_NAME" without session or manager.
  static std::wstring GetRemotePartnerName(const IConnectionHandler* session,
                                           const oxhelper::ParticipantIdentifier& participant, std::int32_t length);
  static std::wstring GetRemotePartnerName(const IConnectionHandler* session, std::int32_t length);

  // Write this device's capabilities and identity into an outgoing
  // information command. The settings are the client settings; without a
  // session-state source parameters 41 and 42 are 0.
  static void FillInfoCapabilities(oxhelper::BCommand& command, const InfoCapabilityValues& values,
                                   bool connectionTypeIs9, const oxhelper::ISettings& settings);
  static void FillInfoIdentity(oxhelper::BCommand& command, const InfoIdentityValues& values, bool connectionTypeIs9,
                               const oxhelper::ISettings& settings, IWindowsSessionState* sessionState);

 private:
  struct MeetingModes {
    bool a = false;
    bool b = false;
  };
  MeetingModes GetMeetingModes() const;
  bool IsConnectionType9() const;

  std::shared_ptr<oxhelper::PropertyHandler> m_owner;
  const std::shared_ptr<CConnectParam> m_connectParam;
  std::shared_ptr<CGeneralSocket> m_listener;

  std::int32_t m_osVersion = kUnknownOS;
  std::wstring m_versionText;
  std::wstring m_text72;
  std::wstring m_text27;
  std::wstring m_text28;
  bool m_flag29 = false;
  bool m_flag30 = false;
  bool m_flag31 = false;
  bool m_flag47 = false;
  bool m_flag89 = false;
  bool m_flag83 = false;
  bool m_flag84 = false;
  bool m_flag85 = true;
  bool m_flag58AboveZero = false;
  bool m_flag58EqualsOne = true;
  std::int32_t m_value61 = -1;
  std::int32_t m_value62 = -1;
  windowssessionevent::WindowsSessionEventValues m_logonState = windowssessionevent::Unknown;
  windowssessionevent::WindowsSessionEventValues m_lockState = windowssessionevent::Unknown;
  std::uint32_t m_width = 0;
  std::uint32_t m_height = 0;
};

}  // namespace oxshared
