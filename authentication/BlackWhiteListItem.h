#pragma once
// One item of the black and white list: a device ID, an account (ID and
// name) or a company (ID and name). Only complete items take part in
// matching: a device item with a non-zero ID; an account or company item
// with a name and a non-zero ID. An account with exactly one of name and ID,
// or a company with a name but no ID, is incomplete; kind 0 and anything
// else of kinds 1-3 is empty. A kind outside 0-3 has no state (0). The
// device ID is unsigned, as partners' device IDs are.

#include <cstdint>
#include <string>

namespace oxshared {

class BlackWhiteListItem {
 public:
  enum Kind : std::int32_t { Kind_None = 0, Kind_DeviceID = 1, Kind_Account = 2, Kind_Company = 3 };
  enum State : std::int32_t { State_None = 0, State_Complete = 1, State_Incomplete = 2, State_Empty = 3 };

  explicit BlackWhiteListItem(std::uint32_t deviceID);
  // Kind 2: the ID and name of the account; kind 3: of the company.
  BlackWhiteListItem(std::int32_t id, std::wstring name, Kind kind);

  Kind GetKind() const { return m_kind; }
  State GetState() const { return m_state; }
  std::uint32_t GetDeviceID() const { return m_deviceID; }
  std::int32_t GetAccountID() const { return m_accountID; }
  std::int32_t GetCompanyID() const { return m_companyID; }
  const std::wstring& GetAccountName() const { return m_accountName; }
  const std::wstring& GetCompanyName() const { return m_companyName; }

 private:
  State ComputeState() const;

  Kind m_kind;
  std::uint32_t m_deviceID = 0;
  std::int32_t m_accountID = 0;
  std::int32_t m_companyID = 0;
  std::wstring m_accountName;
  std::wstring m_companyName;
  State m_state;
};

}  // namespace oxshared
