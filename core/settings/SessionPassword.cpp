// The session-password getters of the user settings: the SRP verifiers that
// the login side checks a partner's password against.
#include <boost/format.hpp>

#include <mutex>

#include "core/runtime/CException.h"
#include "core/runtime/Edition.h"
#include "core/runtime/Logging.h"
#include "core/runtime/ProcessQueries.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/UserSettings.h"
#include "core/settings/UserSettingsInstance.h"
#include "core/settings/UserSettingsKeys.h"
#include "encryption/crypto/CSRPPasswordHelper.h"

namespace oxshared {
namespace {

namespace ck = oxclientbase::ClientSettingsKeys;

// Guards the two replaceable queries below. An empty query means that the process helper of the
// same purpose answers instead.
std::mutex g_sessionQueriesMutex;
UserSettings::SessionIdQuery g_currentSessionId;
UserSettings::SessionIdQuery g_consoleSessionId;

// The query is copied under the mutex and called outside it.
std::int32_t CurrentSessionId() {
  UserSettings::SessionIdQuery query;
  {
    std::lock_guard<std::mutex> lock(g_sessionQueriesMutex);
    query = g_currentSessionId;
  }
  return query ? query() : oxhelper::GetCurrentSessionId();
}

std::int32_t ConsoleSessionId() {
  UserSettings::SessionIdQuery query;
  {
    std::lock_guard<std::mutex> lock(g_sessionQueriesMutex);
    query = g_consoleSessionId;
  }
  return query ? query() : oxhelper::GetConsoleSessionId();
}

// The verifier, or the empty one after the getter's level-300 line.
oxauthentication::SRPPasswordVerifier Deserialize(const oxhelper::CByteArrayWrapper& data, const wchar_t* failure) {
  // A damaged record is treated like a missing one: the exception ends here and the caller gets an
  // empty verifier. Exceptions of other types pass through.
  try {
    return oxclientbase::CSRPPasswordHelper::DeserializePasswordVerifier(data);
  } catch (const oxhelper::CException&) {
    if (oxhelper::GetLogLevel() <= 300) oxhelper::LogText(failure, 300);
    return oxauthentication::SRPPasswordVerifier();
  }
}

}  // namespace

void UserSettings::SetSessionIdQueries(SessionIdQuery currentSessionId, SessionIdQuery consoleSessionId) {
  {
    // Both queries change under one lock. Passing an empty query brings back the process helper
    // for that ID.
    std::lock_guard<std::mutex> lock(g_sessionQueriesMutex);
    g_currentSessionId.swap(currentSessionId);
    g_consoleSessionId.swap(consoleSessionId);
  }
  // The replaced queries go here, outside the mutex.
}

std::int32_t UserSettings::QueryCurrentSessionId() { return CurrentSessionId(); }

std::int32_t UserSettings::QueryConsoleSessionId() { return ConsoleSessionId(); }

// Picks between the current verifier and a predefined one, and may write to the settings on the
// way: an adopted predefined password replaces the stored current one. Callers get an empty
// verifier when there are no settings, no stored data or unreadable data.
oxauthentication::SRPPasswordVerifier UserSettings::GetDynamicPassword() {
  const std::shared_ptr<oxclientbase::ClientSettings> settings = UserSettingsInstance.Get();
  if (!settings) return {};

  const oxhelper::CByteArrayWrapper current = settings->GetByteArray(UserSettingsKeys::SessionPasswordData);
  const oxhelper::CByteArrayWrapper predefined = settings->GetByteArray(ck::Predefined_Session_Password_Data);

  oxhelper::CByteArrayWrapper chosen = current;
  // Equal data means that the predefined password is already the current one, so the session
  // queries and the writes are skipped.
  if (!predefined.IsEmpty() && !(predefined == current)) {
    const std::int32_t tempSessionId = settings->GetInt(ck::Temp_SessionIdForceAutoStart_GUI);
    const std::int32_t currentSessionId = CurrentSessionId();
    const std::int32_t consoleSessionId = ConsoleSessionId();
    // The level is tested first so that the message is not formatted when it would not be logged.
    if (oxhelper::GetLogLevel() <= 100) {
      oxhelper::LogFormatted(
          boost::wformat(L"UserSettings::GetDynamicPassword: Predefined dynamic password is set (temp. SessionID = "
                         L"%1%, current SessionID = %2%, Console-SessionID = %3%)") %
              tempSessionId % currentSessionId % consoleSessionId,
          100);
    }
    // Adoption needs the session that the password was left for, or the console session. With temp
    // 2, current 2 and console 1 the first half holds; with temp 5, current 2 and console 2 the
    // second does; with temp 5, current 2 and console 1 neither does. The -1 test keeps an ID of
    // -1 on both sides from counting as a match.
    if ((tempSessionId == currentSessionId && tempSessionId != -1) || currentSessionId == consoleSessionId) {
      // Verifier and text are stored together so that the displayed password and the one checked
      // stay a pair. Once the data is stored, the next call finds both records equal and does not
      // adopt again.
      settings->SetProperty(UserSettingsKeys::SessionPasswordData, predefined.ToByteArrayTuple(), false,
                            oxhelper::ChangedByUser);
      settings->SetProperty(UserSettingsKeys::SessionPasswordText,
                            settings->GetString(ck::Predefined_Session_Password_Text), false,
                            oxhelper::ChangedByUser);
      chosen = predefined;
    }
    // A predefined password left for another session is not the one on
    // screen: without adoption the current password stays in force.
  }

  if (!chosen.IsEmpty())
    return Deserialize(chosen, L"UserSettings.GetDynamicPassword: password could not be deserialized");

  // A text without verifier data is an inconsistent state and is logged at 300; having neither is
  // ordinary and is logged only at 70 or below. Both cases return the empty verifier.
  if (!settings->GetString(UserSettingsKeys::SessionPasswordText).empty()) {
    if (oxhelper::GetLogLevel() <= 300)
      oxhelper::LogText(L"UserSettings::GetDynamicPassword: dynamic password empty", 300);
  } else if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogText(L"UserSettings::GetDynamicPassword: no dynamic password set", 70);
  }
  return {};
}

oxauthentication::SRPPasswordVerifier UserSettings::GetCKQPassword() {
  const std::shared_ptr<oxclientbase::ClientSettings> settings = UserSettingsInstance.Get();
  if (!settings) return {};
  // Both edition tests must hold; otherwise the stored data is not even read.
  if (!(oxhelper::IsEditionIn2_3() && oxhelper::IsEditionIn3_11_12_24())) return {};
  const oxhelper::CByteArrayWrapper data = settings->GetByteArray(ck::CKQPasswordData);
  // Absent data returns quietly, so the failure line in the log always means that data was there
  // but could not be read.
  if (data.IsEmpty()) return {};
  return Deserialize(data, L"UserSettings.GetCKQPassword: password could not be deserialized");
}

}  // namespace oxshared
