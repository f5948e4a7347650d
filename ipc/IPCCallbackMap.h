#pragma once
// Pending reply callbacks of requests that are answered asynchronously over
// the command channel. The requesting side registers a callback under a
// callback id and sends the id with its request; the serving side answers
// with a send-callback response (control type 71, function 5) that carries the
// id, an error value with its category name and an inner command; the
// requesting side hands that response here, and the callback is called once.
//
// Error codes cross the channel as a value and a category name;
// MakeErrorCodeFromCategoryName turns them back into a code of the process's
// own category object (codes compare by category object).
//
// Every operation may be called from any thread. Callbacks run outside the
// map's mutex, on the thread that handles the response or calls FailAll; a
// callback may register a new request.

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "core/runtime/ByteArrayTuple.h"

namespace oxhelper {

class BCommand;

// The error code of `value` in the category named `name`: "ManagedDevice"
// (only in editions with managed devices), "RCommand", "system" or "generic".
// Throws oxclientbase::CategoryParseError ("Unknown error_category <name>")
// for any other name.
boost::system::error_code MakeErrorCodeFromCategoryName(const std::string& name, int value);

class IPCCallbackMap {
 public:
  using Callback = std::function<void(const boost::system::error_code& error, const BCommand& inner)>;

  // The send-callback response: control type 71 and its parameters.
  static constexpr std::uint8_t kResponseType = 71;
  static constexpr std::int32_t kSendCallbackFunction = 5;
  static constexpr std::uint8_t kParamFunction = 1;
  static constexpr std::uint8_t kParamCallbackId = 2;
  static constexpr std::uint8_t kParamErrorValue = 3;
  static constexpr std::uint8_t kParamCategory = 4;
  static constexpr std::uint8_t kParamInner = 5;

  IPCCallbackMap() = default;
  IPCCallbackMap(const IPCCallbackMap&) = delete;
  IPCCallbackMap& operator=(const IPCCallbackMap&) = delete;
  // Pending callbacks are dropped without being called.
  ~IPCCallbackMap();

  // Stores the callback under the next id (the first is 1) and returns it.
  int Register(Callback callback);
  // A received send-callback response. An inner command that does not parse
  // or an unknown category name is logged and leaves the callback pending.
  void HandleSendCallback(const BCommand& response);
  // Removes the callback of the id and calls it; nothing for an unknown id.
  void Dispatch(int callbackId, const boost::system::error_code& error, const BCommand& inner);
  // Calls every pending callback in id order with "IPC not available"
  // (ManagedDevice 16) and an empty command; the table is left empty.
  void FailAll();
  std::size_t PendingCount() const;

  static void BuildSendCallbackResponse(BCommand& response, std::uint32_t callbackId,
                                        const boost::system::error_code& error, const ByteArrayTuple& innerBytes);

 private:
  mutable std::mutex m_mutex;
  std::map<int, Callback> m_callbacks;
  int m_lastId = 0;
};

}  // namespace oxhelper
