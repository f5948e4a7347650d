#pragma once
// Numbers of sessions as users see them: a kind letter ('s' support session,
// 'm' meeting) and a 32-bit number shown in groups ("m12-345-678"), parsed
// back from what the user types. A special text stands for a session that has
// no number yet (a new meeting).
#include <cstdint>
#include <string>

namespace oxhelper {

// Results with which the creation of an outgoing session reports its outcome.
extern const std::wstring kSessionConnectResultSuccess;                  // "Success"
extern const std::wstring kSessionConnectResultStartDesktopFailed;       // "StartDesktopFailed"
extern const std::wstring kSessionConnectResultConnectFailed;            // "ConnectFailed"
extern const std::wstring kSessionConnectResultConnectForbidden;         // "ConnectForbidden"
extern const std::wstring kSessionConnectResultConnectAlreadyJoined;     // "ConnectAlreadyJoined"
extern const std::wstring kSessionConnectResultVideoChatAlreadyRunning;  // "VideoChatAlreadyRunning"
extern const std::wstring kSessionConnectResultAudioCallAlreadyRunning;  // "AudioCallAlreadyRunning"

// The special text of a new meeting.
extern const std::wstring kSpecialIdNewMeeting;  // "SPECIAL_ID_NEW_MEETING"

class GenericSessionIdentifier {
 public:
  GenericSessionIdentifier(wchar_t kindLetter, std::wstring specialText);
  GenericSessionIdentifier(wchar_t kindLetter, std::wstring specialText, int32_t number);
  // Parses the text: trimmed, either the special text or the kind letter (any
  // case) followed by digits in groups separated by "-".
  GenericSessionIdentifier(wchar_t kindLetter, std::wstring specialText, const std::wstring& input);
  GenericSessionIdentifier(const GenericSessionIdentifier&) = default;
  GenericSessionIdentifier& operator=(const GenericSessionIdentifier&) = default;
  virtual ~GenericSessionIdentifier();

  int32_t GetNumber() const { return m_number; }
  bool IsValid() const { return m_number != 0; }
  bool IsMadeFromText() const { return m_madeFromText; }
  wchar_t GetKindLetter() const { return static_cast<wchar_t>(m_kindLetter); }
  // The special text when made from it, else for example "m12-345-678".
  std::wstring ToString() const;

  // Only the numbers count.
  bool operator==(const GenericSessionIdentifier& other) const { return m_number == other.m_number; }
  bool operator!=(const GenericSessionIdentifier& other) const { return m_number != other.m_number; }
  bool operator<(const GenericSessionIdentifier& other) const { return m_number < other.m_number; }

 private:
  std::wstring m_specialText;
  uint32_t m_kindLetter;
  int32_t m_number = 0;
  bool m_madeFromText = false;
};

class SupportSessionIdentifier : public GenericSessionIdentifier {
 public:
  SupportSessionIdentifier();
  explicit SupportSessionIdentifier(int32_t number);
};

class MeetingIdentifier : public GenericSessionIdentifier {
 public:
  MeetingIdentifier();
  explicit MeetingIdentifier(int32_t number);
  explicit MeetingIdentifier(const std::wstring& input);
};

}  // namespace oxhelper
