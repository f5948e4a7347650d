/*
 * Matches answers that arrive over the channel with the callbacks waiting for them. Register hands
 * out an id; HandleSendCallback decodes a response into an error code and an inner command and
 * passes both to Dispatch, which removes the callback and calls it. BuildSendCallbackResponse
 * writes the parameters that HandleSendCallback reads, so the two must change together. The table
 * and the id counter are shared under one mutex, which is released before a callback runs.
 */
#include "ipc/IPCCallbackMap.h"

#include <boost/format.hpp>

#include <limits>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/RCommandErrorCategory.h"
#include "core/runtime/CException.h"
#include "core/runtime/Edition.h"
#include "core/runtime/ErrorCategories.h"
#include "core/runtime/Logging.h"
#include "encryption/securenetwork/SecureNetworkErrorCategory.h"
#include "ipc/ControlCommandType.h"

namespace oxhelper {
namespace {

// The error value of "IPC not available" in the device-management category.
constexpr int kCallbackMapIpcNotAvailable = 16;

// A lower configured level lets more through: at 200 a message of level 300 is logged, at 400 it
// is not.
bool CallbackMapLogs(int level) { return GetLogLevel() <= level; }

// The editions that manage devices; only they know the category "ManagedDevice".
bool CallbackMapEditionManagesDevices() {
  switch (GetEdition()) {
    case 1:
    case 5:
    case 6:
    case 16:
    case 23:
    case 24:
      return true;
    default:
      return false;
  }
}

}  // namespace

boost::system::error_code MakeErrorCodeFromCategoryName(const std::string& name, int value) {
  // In an edition without device management the name matches none of the later comparisons either
  // and ends in the exception.
  if (name == "ManagedDevice" && CallbackMapEditionManagesDevices()) {
    return boost::system::error_code(value, DeviceManagement::GetErrorCategory());
  }
  if (name == "AsyncMessaging") return boost::system::error_code(value, oxencrypt::GetAsyncMessagingErrorCategory());
  if (name == "SecureNetwork") return boost::system::error_code(value, oxencrypt::GetSecureNetworkErrorCategory());
  if (name == "RCommand") return boost::system::error_code(value, oxrcmd::GetErrorCategory());
  if (name == "system") return boost::system::error_code(value, boost::system::system_category());
  if (name == "generic") return boost::system::error_code(value, boost::system::generic_category());
  throw oxclientbase::CategoryParseError((boost::format("Unknown error_category %1%") % name).str());
}

IPCCallbackMap::~IPCCallbackMap() = default;

// Ids start at 1, so 0 is never handed out and HandleSendCallback can use it for "no id".
int IPCCallbackMap::Register(Callback callback) {
  std::lock_guard lock(m_mutex);
  // Ids count up from 1; past the largest int they start at 1 again and skip
  // those still pending.
  do {
    // The limit is compared before adding because overflow of a signed int is undefined.
    m_lastId = m_lastId == std::numeric_limits<int>::max() ? 1 : m_lastId + 1;
  } while (m_callbacks.count(m_lastId) != 0);
  m_callbacks.emplace(m_lastId, std::move(callback));
  return m_lastId;
}

void IPCCallbackMap::HandleSendCallback(const BCommand& response) {
  BCommand inner;
  const ByteArrayTuple innerBytes = response.GetParam(kParamInner);
  // Without an inner parameter the command stays empty and the callback still runs.
  if (innerBytes.first != 0) {
    try {
      inner.Deserialize(innerBytes);
    } catch (const CException&) {
      if (CallbackMapLogs(300)) LogText(L"IPCCallbackMap::HandleSendCallback(): Could not deserialize innerBcmd", 300);
      return;
    }
  }
  boost::system::error_code error(0, boost::system::system_category());
  const auto [valueSize, value] = response.GetParamInt(kParamErrorValue);
  // The category is looked up only for a nonzero value, since the sender leaves the name out on
  // success.
  if (valueSize == 4 && value != 0) {
    try {
      error = MakeErrorCodeFromCategoryName(response.GetParamStringA(kParamCategory).second, value);
    } catch (const oxclientbase::CategoryParseError& e) {
      if (CallbackMapLogs(300)) {
        LogException(L"IPCCallbackMap::HandleSendCallback(): Caught CategoryParseError-Exception.", e);
      }
      return;
    }
  }
  const auto [idSize, id] = response.GetParamUInt(kParamCallbackId);
  // A missing id or one of the wrong size becomes 0, for which Dispatch finds nothing.
  Dispatch(idSize == 4 ? static_cast<int>(id) : 0, error, inner);
}

void IPCCallbackMap::Dispatch(int callbackId, const boost::system::error_code& error, const BCommand& inner) {
  Callback callback;
  {
    std::lock_guard lock(m_mutex);
    const auto it = m_callbacks.find(callbackId);
    if (it == m_callbacks.end()) return;
    // Taking the callback out and erasing its entry under one lock makes it run at most once: a
    // second response with the same id, even on another thread, no longer finds it.
    callback = std::move(it->second);
    m_callbacks.erase(it);
  }
  // Called after the lock is gone, as the mutex is not recursive and a callback that registers a
  // new request would otherwise deadlock. Calling an empty std::function would throw, hence the
  // test.
  if (callback) callback(error, inner);
}

void IPCCallbackMap::FailAll() {
  std::map<int, Callback> failed;
  {
    std::lock_guard lock(m_mutex);
    // The swap empties the table in one step, so a late response cannot call these callbacks
    // again. A request registered by one of them goes into the emptied table and stays pending
    // instead of being failed in the loop below.
    failed.swap(m_callbacks);
  }
  const boost::system::error_code error = DeviceManagement::MakeErrorCode(kCallbackMapIpcNotAvailable);
  const BCommand empty;
  for (auto& [id, callback] : failed) {
    if (callback) callback(error, empty);
  }
}

std::size_t IPCCallbackMap::PendingCount() const {
  std::lock_guard lock(m_mutex);
  return m_callbacks.size();
}

// Replaces whatever the response held. For example, value 5 of the system category is written as 5
// in parameter 3 and "system" in parameter 4, from which the receiver rebuilds the code; for value
// 0 parameter 4 is left out.
void IPCCallbackMap::BuildSendCallbackResponse(BCommand& response, std::uint32_t callbackId,
                                               const boost::system::error_code& error,
                                               const ByteArrayTuple& innerBytes) {
  response = BCommand(kResponseType, kControlCommandClass, std::shared_ptr<const BCommand>());
  response.AddParamInt(kParamFunction, kSendCallbackFunction);
  response.AddParamUInt(kParamCallbackId, callbackId);
  response.AddParamInt(kParamErrorValue, error.value());
  if (error.value() != 0) response.AddParamStringA(kParamCategory, error.category().name());
  if (innerBytes.first != 0) response.AddParamByteArray(kParamInner, innerBytes);
}

}  // namespace oxhelper
