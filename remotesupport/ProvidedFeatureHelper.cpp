/*
 * Keeps one constant table of value and name per feature group and looks values up in the table it
 * is handed. The UTF-8 lookup runs the wide-string lookup and converts its result, so both agree
 * on what is known and share one log line. The numbers repeat across groups, so a value means
 * something only together with its table.
 */
#include "remotesupport/ProvidedFeatureHelper.h"

#include <boost/format.hpp>

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"

namespace oxremotesupport {
namespace ProvidedFeatures {

// The values here run in blocks of a thousand, one block per subject: 2001 to 2003 are the
// battery, 4001 to 4004 the WLAN. The ranges used by the other tables do not apply.
const ProvidedFeatureTable& MonitoringTable() {
  // A function-local static is built on the first call, and the language makes concurrent first
  // calls wait for it. The returned reference stays valid until static objects are destroyed at
  // exit.
  static const ProvidedFeatureTable table{
      {1001, L"MM_CPUUSAGE"},
      {1002, L"MM_CPUFREQ"},
      {2001, L"MM_BATTERYLOAD"},
      {2002, L"MM_BATTERYSTATE"},
      {2003, L"MM_BATTERYTEMPERATURE"},
      {3001, L"MM_RAMUSAGE"},
      {4001, L"MM_WLANENABLED"},
      {4002, L"MM_WLANIP"},
      {4003, L"MM_WLANSSID"},
      {4004, L"MM_WLANMACADRESS"},
      {5001, L"MM_INTERNALCAPACITYUSED"},
      {5002, L"MM_SDCAPACITYUSED"},
      {5003, L"MM_EXTERNALDISKMOUNTED"},
      {6001, L"MM_BLUETOOTHSTATUS"},
  };
  return table;
}

const ProvidedFeatureTable& AppsTable() {
  static const ProvidedFeatureTable table{
      {1, L"MA_NAME"},           {2, L"MA_INSTALL_DATE"},      {3, L"MA_UPDATE_DATE"},
      {4, L"MA_VERSION_CODE"},   {5, L"MA_VERSION_NAME"},      {6, L"MA_SIZE"},
      {7, L"MA_CODE_SIZE"},      {8, L"MA_DATA_SIZE"},         {9, L"MA_CACHE_SIZE"},
      {51, L"MA_FUNC_GETICON"},  {52, L"MA_FUNC_INSTALL_APP"}, {53, L"MA_FUNC_REMOVE_APPS"},
  };
  return table;
}

// Shares its numbers with the apps table: 2 is MP_NAME here but MA_INSTALL_DATE there. Using the
// wrong table therefore gives a plausible name and no log line.
const ProvidedFeatureTable& ProcessesTable() {
  static const ProvidedFeatureTable table{
      {1, L"MP_PID"},
      {2, L"MP_NAME"},
      {3, L"MP_MEMORY_USED"},
      {4, L"MP_SERVICE_COUNT"},
      {5, L"MP_UPDATE_TIMESTAMP"},
      {6, L"MP_TYPE"},
      {7, L"MP_STARTTIME"},
      {51, L"MP_FUNC_GETICON"},
      {52, L"MP_FUNC_STOPPROCESSES"},
      {53, L"MP_FUNC_UPDATEINTERVAL"},
  };
  return table;
}

const ProvidedFeatureTable& SystemLogTable() {
  static const ProvidedFeatureTable table{
      {1, L"MSL_LOGLEVEL"}, {2, L"MSL_PID"}, {3, L"MSL_MSG"}, {4, L"MSL_TIMESTAMP"}, {5, L"MSL_PROCESSNAME"},
  };
  return table;
}

// The numbering has three runs: 0 to 4, 20 to 23, and the operations from 101. A new entry needs
// an unused number, because a map built from a list with a repeated key silently keeps just one of
// the names.
const ProvidedFeatureTable& WifiConfigurationTable() {
  static const ProvidedFeatureTable table{
      {0, L"MWC_NONE"},
      {1, L"MWC_SSID"},
      {2, L"MWC_ENCRYPTION_TYPE"},
      {3, L"MWC_PASSWORD"},
      {4, L"MWC_IDENTIFIER"},
      {20, L"MWC_ANY"},
      {21, L"MWC_OPEN"},
      {22, L"MWC_WEP"},
      {23, L"MWC_WPA_WPA2_PSK"},
      {101, L"MWC_GET_WIFI_CONFIGURATIONS"},
      {102, L"MWC_ADD_WIFI_CONFIGURATION"},
      {103, L"MWC_CHANGE_WIFI_CONFIGURATION"},
      {104, L"MWC_REMOVE_WIFI_CONFIGURATION"},
      {105, L"MWC_MONITOR_CONFIGURATIONS"},
  };
  return table;
}

// The outgoing server's fields mirror the incoming ones in the same order, six higher: MMC_IN_PORT
// is 8 and MMC_OUT_PORT is 14.
const ProvidedFeatureTable& MailConfigurationTable() {
  static const ProvidedFeatureTable table{
      {0, L"MMC_NONE"},
      {1, L"MMC_ACCOUNT_TYPE"},
      {2, L"MMC_ADDRESS"},
      {3, L"MMC_ACCOUNT_NAME"},
      {4, L"MMC_IN_AUTH"},
      {5, L"MMC_IN_HOSTNAME"},
      {6, L"MMC_IN_USERNAME"},
      {7, L"MMC_IN_USERPW"},
      {8, L"MMC_IN_PORT"},
      {9, L"MMC_IN_USESSL"},
      {10, L"MMC_OUT_AUTH"},
      {11, L"MMC_OUT_HOSTNAME"},
      {12, L"MMC_OUT_USERNAME"},
      {13, L"MMC_OUT_USERPW"},
      {14, L"MMC_OUT_PORT"},
      {15, L"MMC_OUT_USESSL"},
      {30, L"MMC_EMAILAUTH_NONE"},
      {31, L"MMC_EMAILAUTH_PASSWORD"},
      {32, L"MMC_EMAILAUTH_CRAMMD5"},
      {33, L"MMC_EMAILAUTH_NTLM"},
      {34, L"MMC_EMAILAUTH_HTTPMD5"},
      {50, L"MMC_POP"},
      {51, L"MMC_IMAP"},
      {101, L"MMC_GET_MAIL_CONFIGURATIONS"},
      {102, L"MMC_ADD_MAIL_CONFIGURATION"},
      {103, L"MMC_CHANGE_MAIL_CONFIGURATION"},
      {104, L"MMC_REMOVE_MAIL_CONFIGURATION"},
  };
  return table;
}

// The operations 101 to 104 follow the same order as in the mail and Wi-Fi tables: get, add,
// change, remove.
const ProvidedFeatureTable& ExchangeConfigurationTable() {
  static const ProvidedFeatureTable table{
      {0, L"MEC_NONE"},
      {1, L"MEC_EMAILADDRESS"},
      {2, L"MEC_HOSTADDRESS"},
      {3, L"MEC_USERNAME"},
      {4, L"MEC_USERPW"},
      {5, L"MEC_USESSL"},
      {6, L"MEC_DOMAIN"},
      {101, L"MEC_GET_EXCHANGE_CONFIGURATIONS"},
      {102, L"MEC_ADD_EXCHANGE_CONFIGURATION"},
      {103, L"MEC_CHANGE_EXCHANGE_CONFIGURATION"},
      {104, L"MEC_REMOVE_EXCHANGE_CONFIGURATION"},
  };
  return table;
}

const ProvidedFeatureTable& ClipboardTable() {
  static const ProvidedFeatureTable table{{0, L"MC_NONE"}, {1, L"MC_EXTENDED_CLIPBOARD"}};
  return table;
}

const ProvidedFeatureTable& ScreenTable() {
  static const ProvidedFeatureTable table{
      {0, L"MC_NONE"}, {1, L"MC_CAN_CONTROL"}, {2, L"MS_MUST_EXPAND_SCREEN_GRABBING_FIRST"}};
  return table;
}

}  // namespace ProvidedFeatures

bool LookUpProvidedFeature(const ProvidedFeatureTable& table, std::int32_t value, std::wstring& out) {
  // The table is const and shared, so the lookup must not insert; find leaves an unknown value
  // out, where operator[] would add an empty name.
  const auto found = table.find(value);
  if (found == table.end()) {
    oxhelper::LogFormatted(boost::wformat(L"ProvidedFeatureHelper::GetString: ProvidedFeatureType %1% not known.") %
                               value,
                           200);
    out.clear();
    return false;
  }
  out = found->second;
  return true;
}

// The return value tells whether the value is in the table, not whether the conversion produced
// text. An unknown value has already been logged by the wide lookup and skips the conversion.
bool LookUpProvidedFeatureUtf8(const ProvidedFeatureTable& table, std::int32_t value, std::string& out) {
  std::wstring name;
  const bool found = LookUpProvidedFeature(table, value, name);
  out = found ? oxhelper::WString2Utf8(name, true) : std::string();
  return found;
}

}  // namespace oxremotesupport
