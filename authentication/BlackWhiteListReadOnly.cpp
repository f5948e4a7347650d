/*
 * Answers whether a partner may connect by turning the settings' parallel lists into items and
 * looking for the first complete one that matches. IsPartnerAllowed reads the mode, has GetEntries
 * copy and parse that mode's lists, and lets Matches compare IDs. The settings are read under one
 * mutex shared by all instances, which ReadBool, HasAccountOrCompanyEntries and GetEntries each
 * take for themselves, so none of them may be called while it is held.
 */
#include "authentication/BlackWhiteListReadOnly.h"

#include <boost/format.hpp>

#include <mutex>

#include "core/runtime/Logging.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/ISettings.h"

namespace oxshared {

namespace {

namespace K = oxclientbase::ClientSettingsKeys;

std::mutex& ListSettingsMutex() {
  static std::mutex mutex;
  return mutex;
}

// A copy of one mode's five lists, taken under a single lock so that names and IDs come from the
// same moment as far as users of this mutex are concerned.
struct ListTexts {
  std::vector<std::wstring> deviceIDs;
  std::vector<std::wstring> accountNames;
  std::vector<std::int32_t> accountIDs;
  std::vector<std::wstring> companyNames;
  std::vector<std::int32_t> companyIDs;
};

// Names play no part in the comparison; they matter only through the item's state, which is not
// complete without them.
bool Matches(const BlackWhiteListItem& entry, std::uint32_t deviceID, std::int32_t accountID, std::int32_t companyID) {
  if (entry.GetState() != BlackWhiteListItem::State_Complete) return false;
  switch (entry.GetKind()) {
    case BlackWhiteListItem::Kind_DeviceID:
      return deviceID != 0 && deviceID == entry.GetDeviceID();
    case BlackWhiteListItem::Kind_Account:
      return accountID != 0 && accountID == entry.GetAccountID();
    case BlackWhiteListItem::Kind_Company:
      return companyID != 0 && companyID == entry.GetCompanyID();
    default:
      return false;
  }
}

}  // namespace

BlackWhiteListReadOnly::BlackWhiteListReadOnly(std::shared_ptr<const oxhelper::ISettings> clientSettings)
    : m_clientSettings(std::move(clientSettings)) {}

bool BlackWhiteListReadOnly::ReadBool(const wchar_t* key) const {
  if (!m_clientSettings) return false;
  std::lock_guard lock(ListSettingsMutex());
  return m_clientSettings->GetBool(key);
}

bool BlackWhiteListReadOnly::UsesWhitelist() const { return ReadBool(K::UseWhitelist); }

bool BlackWhiteListReadOnly::IsAppliedOnMeetings() const { return ReadBool(K::Apply_Blacklist_Or_Whitelist_On_Meeting); }

bool BlackWhiteListReadOnly::HasAccountOrCompanyEntries() const {
  // Asked before the lock below is taken: ReadBool locks the same mutex, which is not recursive,
  // and would deadlock inside it.
  const bool whitelist = UsesWhitelist();
  if (!m_clientSettings) return false;
  std::lock_guard lock(ListSettingsMutex());
  // Looks at the ID lists alone, so true does not promise that GetEntries yields an item that can
  // match.
  return !m_clientSettings->GetIntVector(whitelist ? K::WhitelistBuddyAccountID : K::BlacklistBuddyAccountID).empty() ||
         !m_clientSettings->GetIntVector(whitelist ? K::WhitelistCompanyID : K::BlacklistCompanyID).empty();
}

std::optional<std::uint32_t> BlackWhiteListReadOnly::ParseDeviceID(const std::wstring& text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - L'0');
    // Checked after each digit, so the value is at most 0xFFFFFFFF before it is multiplied and the
    // 64-bit sum cannot overflow. "4294967295" is accepted, "4294967296" is not, and "007" gives
    // 7.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::vector<BlackWhiteListItem> BlackWhiteListReadOnly::GetEntries(bool whitelist) const {
  ListTexts lists;
  if (m_clientSettings) {
    std::lock_guard lock(ListSettingsMutex());
    lists.deviceIDs = m_clientSettings->GetStringVector(whitelist ? K::Whitelist : K::Blacklist);
    lists.accountNames = m_clientSettings->GetStringVector(whitelist ? K::WhitelistBuddy : K::BlacklistBuddy);
    lists.accountIDs = m_clientSettings->GetIntVector(whitelist ? K::WhitelistBuddyAccountID : K::BlacklistBuddyAccountID);
    lists.companyNames = m_clientSettings->GetStringVector(whitelist ? K::WhitelistCompany : K::BlacklistCompany);
    lists.companyIDs = m_clientSettings->GetIntVector(whitelist ? K::WhitelistCompanyID : K::BlacklistCompanyID);
  }
  std::vector<BlackWhiteListItem> entries;
  for (const std::wstring& text : lists.deviceIDs) {
    if (text.empty()) continue;
    const std::optional<std::uint32_t> id = ParseDeviceID(text);
    if (!id) {
      // Once for the characters, once for the conversion: the text is skipped.
      for (int i = 0; i < 2; ++i) {
        oxhelper::LogText(L"Whitelist / Blacklist registry OXID entry could not be converted into number.", 200);
      }
      continue;
    }
    // The text "0" parses and is added too, but as an empty item, which matches nobody.
    entries.emplace_back(*id);
  }
  // Name and ID belong together by index. With three names and two IDs the pairing is unknown, so
  // all accounts are left out, while devices and companies still count.
  if (lists.accountNames.size() != lists.accountIDs.size()) {
    oxhelper::LogText(L"Whitelist / Blacklist: AccountID vector unequal size with buddy vector.", 200);
  } else {
    for (std::size_t i = 0; i < lists.accountNames.size(); ++i) {
      entries.emplace_back(lists.accountIDs[i], lists.accountNames[i], BlackWhiteListItem::Kind_Account);
    }
  }
  if (lists.companyNames.size() != lists.companyIDs.size()) {
    oxhelper::LogText(L"Whitelist / Blacklist: CompanyID vector unequal size with company name vector.", 200);
  } else {
    for (std::size_t i = 0; i < lists.companyNames.size(); ++i) {
      entries.emplace_back(lists.companyIDs[i], lists.companyNames[i], BlackWhiteListItem::Kind_Company);
    }
  }
  return entries;
}

bool BlackWhiteListReadOnly::IsPartnerAllowed(std::int32_t connectionKind, std::uint32_t partnerDeviceID,
                                              std::int32_t partnerAccountID, const std::wstring& partnerText,
                                              std::int32_t partnerCompanyID) const {
  // Decided before the lists are read: a meeting that the list does not cover is allowed even in
  // whitelist mode.
  if (connectionKind == kMeetingConnection && !IsAppliedOnMeetings()) return true;
  // Read once and used for both the lists and the verdict, so a change of mode in between cannot
  // judge one mode's entries by the other's rule.
  const bool whitelist = UsesWhitelist();
  for (const BlackWhiteListItem& entry : GetEntries(whitelist)) {
    // A match answers with the mode itself: true for a whitelist, false for a blacklist.
    if (Matches(entry, partnerDeviceID, partnerAccountID, partnerCompanyID)) return whitelist;
  }
  // No match means the opposite. A partner whose three IDs are all 0 ends here, refused in
  // whitelist mode and allowed in blacklist mode.
  const bool allowed = !whitelist;
  oxhelper::LogFormatted(boost::wformat(L"BlackWhiteListReadOnly: No entry for %1% (%2%) black / whitelist item found. "
                                        L"Return value %3%") %
                             partnerDeviceID % partnerText % (allowed ? 1 : 0),
                         70);
  return allowed;
}

}  // namespace oxshared
