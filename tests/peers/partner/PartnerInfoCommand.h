#pragma once
// The scripted partner's information command (class 4, type 7): who it is,
// its version and what it can do, sent once the device has taken the session
// over. Written from a script with the project's command codec only; a field
// the script leaves empty is not sent.
//
// Parameters and their forms (int32 unless said otherwise):
//   0 the partner's ID; 5 its user name (text); 13 its version (text);
//   15, 20 (bool) what it offers for the access controls; 19 its operating
//   system's version (major << 8 | minor << 4 | patch); 26 an information
//   value (uint32); 27 a second name and 28 its display name (texts); 29, 30,
//   31 (bool) capabilities; 34 (bool) asks the device to mark the session in
//   its statistics; 41, 42 its operating-system session ID and lock state;
//   45 the ID of its server, 46 (bool) a multi-user server; 47 (bool); 58 a
//   capability value; 61, 62 two values that count only together; 72 its
//   update version (text); 75, 76 (uint32) its display's width and height;
//   83, 84, 85 (bool) capabilities; 86 (uint32) a value the device keeps;
//   89 (bool); 248 its participant identifier (8 bytes).
//
// Inferred, as nothing fixes what a partner sends: the desktop partner of
// Desktop() — version "15.1.0" on an operating system 10.0 (0x0A00),
// offering 15, 20, 29 and 30, not 31, 47, 83-85 and 89, 58 = 0, session 1
// unlocked, a 1920 x 1080 display, names "Scripted Partner" and
// "partner-host", no server, not marking the session (34 false), 61, 62 and
// 86 not sent, and no participant unless the test gives one.

#include <cstdint>
#include <optional>
#include <string>

#include "core/commands/BCommand.h"
#include "core/runtime/ParticipantIdentifier.h"

namespace oxtest::peers {

struct PartnerInfoScript {
  std::optional<std::int32_t> partnerId;         // 0
  std::optional<std::wstring> userName;          // 5
  std::optional<std::wstring> version;           // 13
  std::optional<bool> offers15;                  // 15
  std::optional<std::int32_t> osVersion;         // 19
  std::optional<bool> offers20;                  // 20
  std::optional<std::uint32_t> infoValue;        // 26
  std::optional<std::wstring> secondName;        // 27
  std::optional<std::wstring> displayName;       // 28
  std::optional<bool> flag29;                    // 29
  std::optional<bool> flag30;                    // 30
  std::optional<bool> flag31;                    // 31
  std::optional<bool> marksStatistics;           // 34
  std::optional<std::int32_t> osSessionId;       // 41
  std::optional<std::int32_t> osSessionLocked;   // 42
  std::optional<std::int32_t> serverId;          // 45
  std::optional<bool> multiUser;                 // 46
  std::optional<bool> flag47;                    // 47
  std::optional<std::int32_t> value58;           // 58
  std::optional<std::int32_t> value61;           // 61
  std::optional<std::int32_t> value62;           // 62
  std::optional<std::wstring> updateVersion;     // 72
  std::optional<std::uint32_t> displayWidth;     // 75
  std::optional<std::uint32_t> displayHeight;    // 76
  std::optional<bool> flag83;                    // 83
  std::optional<bool> flag84;                    // 84
  std::optional<bool> flag85;                    // 85
  std::optional<std::uint32_t> value86;          // 86
  std::optional<bool> flag89;                    // 89
  std::optional<oxhelper::ParticipantIdentifier> participant;  // 248

  // The inferred desktop partner (above) with its ID.
  static PartnerInfoScript Desktop(std::uint32_t partnerId);
};

// Class 4, type 7 with the parameters the script gives.
oxhelper::BCommand MakePartnerInfoCommand(const PartnerInfoScript& script);

}  // namespace oxtest::peers
