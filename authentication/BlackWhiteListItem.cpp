/*
 * Builds one list item and derives its state once from the kind and the fields that belong to it.
 */
#include "authentication/BlackWhiteListItem.h"

namespace oxshared {

BlackWhiteListItem::BlackWhiteListItem(std::uint32_t deviceID)
    : m_kind(Kind_DeviceID), m_deviceID(deviceID), m_state(ComputeState()) {}

// Kind_DeviceID passed here drops the ID and name, so the device ID stays 0 and the item is empty.
BlackWhiteListItem::BlackWhiteListItem(std::int32_t id, std::wstring name, Kind kind) : m_kind(kind) {
  if (kind == Kind_Account) {
    m_accountID = id;
    m_accountName = std::move(name);
  } else if (kind == Kind_Company) {
    m_companyID = id;
    m_companyName = std::move(name);
  }
  // Computed last, since the state depends on the fields assigned above.
  m_state = ComputeState();
}

BlackWhiteListItem::State BlackWhiteListItem::ComputeState() const {
  switch (m_kind) {
    case Kind_DeviceID:
      return m_deviceID != 0 ? State_Complete : State_Empty;
    case Kind_Account: {
      const bool hasName = !m_accountName.empty();
      const bool hasID = m_accountID != 0;
      if (hasName && hasID) return State_Complete;
      return hasName != hasID ? State_Incomplete : State_Empty;
    }
    case Kind_Company:
      if (m_companyName.empty()) return State_Empty;
      return m_companyID != 0 ? State_Complete : State_Incomplete;
    case Kind_None:
      return State_Empty;
    // Reached by a number cast to Kind, such as 7.
    default:
      return State_None;
  }
}

}  // namespace oxshared
