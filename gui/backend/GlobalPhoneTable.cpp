/*
 * Gives out the fixed list of calling codes and read access to the table, the flag and the value,
 * each copied under the one mutex. The getters lock separately, so calls in a row are no joint
 * snapshot.
 */
#include "gui/backend/GlobalPhoneTable.h"

#include <utility>

namespace oxguibackend {

GlobalPhoneTable::GlobalPhoneTable(std::weak_ptr<oxinterprocessbase::InterProcessBase> endpoint)
    : m_endpoint(std::move(endpoint)) {}

GlobalPhoneTable::~GlobalPhoneTable() = default;

const GlobalPhoneTable::CountryList& GlobalPhoneTable::GetCountryList() {
  // A local static, which C++ initialises once even when several threads make the first call
  // together. The map sorts the codes as text, not as numbers or in the order written here: "-2"
  // comes first, then "1", and "353" stands before "39".
  static const CountryList countries = {
      {L"43", "IDS_COUNTRY_NAME_AUSTRIA_CODE43"},
      {L"32", "IDS_COUNTRY_NAME_BELGIUM_CODE32"},
      {L"33", "IDS_COUNTRY_NAME_FRANCE_CODE33"},
      {L"49", "IDS_COUNTRY_NAME_GERMANY_CODE49"},
      {L"31", "IDS_COUNTRY_NAME_NETHERLANDS_CODE31"},
      {L"353", "IDS_COUNTRY_NAME_IRELAND_CODE353"},
      {L"39", "IDS_COUNTRY_NAME_ITALY_CODE39"},
      {L"48", "IDS_COUNTRY_NAME_POLAND_CODE48"},
      {L"99", "IDS_COUNTRY_NAME_SKYPEOUT_CODE99"},
      {L"34", "IDS_COUNTRY_NAME_SPAIN_CODE34"},
      {L"46", "IDS_COUNTRY_NAME_SWEDEN_CODE46"},
      {L"41", "IDS_COUNTRY_NAME_SWITZERLAND_CODE41"},
      {L"44", "IDS_COUNTRY_NAME_UK_CODE44"},
      {L"1", "IDS_COUNTRY_NAME_US_CODE1"},
      {L"61", "IDS_COUNTRY_NAME_AUSTRALIA_CODE61"},
      {L"55", "IDS_COUNTRY_NAME_BRAZIL_CODE55"},
      {L"7", "IDS_COUNTRY_NAME_RUSSIA_CODE7"},
      {L"27", "IDS_COUNTRY_NAME_SOUTH_AFRICA_CODE27"},
      {L"374", "IDS_COUNTRY_NAME_ARMENIA_CODE374"},
      {L"-2", "IDS_COUNTRY_NAME_OTHER_CODE_OTHER"},
  };
  return countries;
}

std::shared_ptr<const GlobalPhoneTable::Table> GlobalPhoneTable::GetTable() const {
  std::lock_guard lock(m_mutex);
  return m_table;
}

bool GlobalPhoneTable::GetFlag() const {
  std::lock_guard lock(m_mutex);
  return m_flag;
}

std::uint32_t GlobalPhoneTable::GetValue() const {
  std::lock_guard lock(m_mutex);
  return m_value;
}

}  // namespace oxguibackend
