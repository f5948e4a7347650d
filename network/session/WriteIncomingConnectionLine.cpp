#include "network/session/WriteIncomingConnectionLine.h"

#include "core/runtime/HelperFuncs.h"
#include "core/runtime/SessionTypeName.h"
#include "core/runtime/TimeUtils.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/ClientSettingsKeys.h"

#include <algorithm>
#include <memory>
#include <mutex>

namespace oxnetwork {
namespace {

constexpr wchar_t kIncomingConnectionTimeFormat[] = L"%d-%m-%Y %H:%M:%S";

std::mutex& IncomingConnectionsMutex() {
  static std::mutex mutex;
  return mutex;
}

// A field as one field: no tab, carriage return or line feed of its own.
std::wstring IncomingConnectionField(std::wstring text) {
  std::replace_if(
      text.begin(), text.end(), [](wchar_t c) { return c == L'\t' || c == L'\r' || c == L'\n'; }, L' ');
  return text;
}

}  // namespace

void WriteIncomingConnectionLine(const std::wstring& directory, const std::wstring& partnerId,
                                 const std::wstring& field5, const std::wstring& field2,
                                 const boost::posix_time::ptime& start, const boost::posix_time::ptime& end,
                                 std::int32_t connectionType, const std::wstring& field7, const std::wstring& field8) {
  const std::shared_ptr<oxclientbase::ClientSettings> settings = oxclientbase::GetClientSettingsInstance();
  if (!settings || !settings->GetBool(oxclientbase::ClientSettingsKeys::LogIncomingConnections)) return;
  std::wstring line = L"\n";
  line += IncomingConnectionField(partnerId) + L'\t';
  line += IncomingConnectionField(field2) + L'\t';
  line += oxhelper::TimeUtils::Time2String(start, kIncomingConnectionTimeFormat, false) + L'\t';
  line += oxhelper::TimeUtils::Time2String(end, kIncomingConnectionTimeFormat, false) + L'\t';
  line += IncomingConnectionField(field5) + L'\t';
  line += oxhelper::SessionTypeName(connectionType, true) + L'\t';
  line += IncomingConnectionField(field7) + L'\t';
  line += IncomingConnectionField(field8);
  oxhelper::WriteToFileLocked(IncomingConnectionsMutex(), directory, kIncomingConnectionsFileName, line);
}

}  // namespace oxnetwork
