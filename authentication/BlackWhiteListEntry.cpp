/*
 * Holds one list entry and settles at construction whether its fields are enough to identify a
 * device, an account or a company.
 */
#include "authentication/BlackWhiteListEntry.h"

namespace oxshared {

BlackWhiteListEntry::BlackWhiteListEntry(std::uint32_t deviceID)
    : m_kind(Kind_DeviceID), m_deviceID(deviceID), m_state(ComputeState()) {}

BlackWhiteListEntry::BlackWhiteListEntry(std::int32_t id, std::wstring name, Kind kind) : m_kind(kind) {
  if (kind == Kind_Account) {
    m_accountID = id;
    m_accountName = std::move(name);
  } else if (kind == Kind_Company) {
    m_companyID = id;
    m_companyName = std::move(name);
  }
  m_state = ComputeState();
}

BlackWhiteListEntry::State BlackWhiteListEntry::ComputeState() const {
  switch (m_kind) {
    case Kind_DeviceID:
      return m_deviceID != 0 ? State_Complete : State_Empty;
    case Kind_Account: {
      const bool hasName = !m_accountName.empty();
      const bool hasID = m_accountID != 0;
      if (hasName && hasID) return State_Complete;
      // An account with ID 5 and no name, or with a name and ID 0, is incomplete; with neither it
      // is empty.
      return hasName != hasID ? State_Incomplete : State_Empty;
    }
    case Kind_Company:
      // The name decides first: a company with ID 7 but no name is empty, not incomplete as an
      // account would be.
      if (m_companyName.empty()) return State_Empty;
      return m_companyID != 0 ? State_Complete : State_Incomplete;
    default:
      return State_Empty;
  }
}

}  // namespace oxshared
