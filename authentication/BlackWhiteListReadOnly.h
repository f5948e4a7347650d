#pragma once
// Whether a partner may connect by the black and white list of the client
// settings: in whitelist mode ("UseWhitelist") only listed partners, in
// blacklist mode all but the listed ones, listed by device ID, account ID or
// company ID. Only the current mode's lists are read, afresh for every
// question, so a change of the settings counts at the next question. A
// process-wide mutex is held while a question reads the list settings; the
// matching runs outside it. An instance is made for each question.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "authentication/BlackWhiteListItem.h"

namespace oxhelper {
class ISettings;
}

namespace oxshared {

class BlackWhiteListReadOnly {
 public:
  // The connection kind of a meeting, which the list covers only on request.
  static constexpr std::int32_t kMeetingConnection = 9;

  // Without settings every list is empty and blacklist mode holds.
  explicit BlackWhiteListReadOnly(std::shared_ptr<const oxhelper::ISettings> clientSettings);
  virtual ~BlackWhiteListReadOnly() = default;

  bool UsesWhitelist() const;
  bool UsesBlacklist() const { return !UsesWhitelist(); }
  bool IsAppliedOnMeetings() const;
  // Whether the current mode lists account or company IDs.
  bool HasAccountOrCompanyEntries() const;
  std::vector<BlackWhiteListItem> GetEntries(bool whitelist) const;
  // An ID of 0 is unknown and matches no entry; `partnerText` is for the log.
  bool IsPartnerAllowed(std::int32_t connectionKind, std::uint32_t partnerDeviceID, std::int32_t partnerAccountID,
                        const std::wstring& partnerText, std::int32_t partnerCompanyID) const;

  // A device ID written as decimal digits only, within 32 bits unsigned.
  static std::optional<std::uint32_t> ParseDeviceID(const std::wstring& text);

 private:
  bool ReadBool(const wchar_t* key) const;

  std::shared_ptr<const oxhelper::ISettings> m_clientSettings;
};

}  // namespace oxshared
