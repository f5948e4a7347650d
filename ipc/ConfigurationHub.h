#pragma once
// The configuration hub of one side of the command channel: it publishes that
// side's decision data towards the configuration controller and hands the
// configurations the controller delivers to the adapters of each feature.
//
// A feature is registered with the controller once per hub, from its first
// adapter's registration until the last one ends, under a random 16-byte
// registration id that stays the same for the entry's life and is sent again
// unchanged whenever the channel connects (action 4, ascending feature
// order). The last registration's end sends action 6 with that id.
//
// Threads: one mutex guards the two maps; nothing is sent and no slot is
// called while it is held. A delivery copies the feature's signal under the
// mutex and calls it afterwards (the slots are the adapters', bound weakly),
// so a data slot may register or release features itself. Deliveries of one
// side arrive in order (on the channel's receiving strand, or under the
// controller's facade lock on the network side).
//
// The subclasses say how a command reaches the handler next to the
// controller and whether decision data are bound to a session.

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "ipc/ConfigurationCommand.h"

namespace oxconfiguration {

// One decision-data value: type 1 an unsigned 32-bit integer, type 2 a UTF-8
// text. Other type codes are not supported (the hub logs them, the
// controller skips them).
struct DecisionDataValue {
  static constexpr std::uint32_t kInteger = 1;
  static constexpr std::uint32_t kText = 2;

  static DecisionDataValue Integer(std::uint32_t value);
  static DecisionDataValue Text(std::string utf8);
  static DecisionDataValue Text(const std::wstring& text);

  bool operator==(const DecisionDataValue& other) const = default;

  std::uint32_t type = kInteger;
  std::uint32_t integer = 0;
  std::string text;
};
// Decision data by key; they travel in ascending key order.
using DecisionData = std::map<std::uint32_t, DecisionDataValue>;

// One typed configuration value of an adapter.
struct ConfigurationValue {
  enum Kind : std::uint32_t { None = 0, ByteArray = 1, Bool = 2, UInt32 = 3, Text = 4 };

  Kind kind = None;
  oxhelper::ByteArrayTuple bytes;
  bool flag = false;
  std::uint32_t number = 0;
  std::string text;
};

// The proof of one adapter's registration: its end disconnects the adapter's
// data slot, then releases the feature at the hub (when the hub is still
// there).
class FeatureRegistration {
 public:
  FeatureRegistration(boost::signals2::connection connection, std::function<void()> release);
  FeatureRegistration(const FeatureRegistration&) = delete;
  FeatureRegistration& operator=(const FeatureRegistration&) = delete;
  ~FeatureRegistration();

 private:
  boost::signals2::connection m_connection;
  std::function<void()> m_release;
};

class ConfigurationHub : public std::enable_shared_from_this<ConfigurationHub> {
 public:
  using DataSignal = boost::signals2::signal<void(const ConfigurationDataList&)>;
  using DataSlot = std::function<void(const ConfigurationDataList&)>;
  using RegistrationCallback = std::function<void(const std::shared_ptr<FeatureRegistration>&)>;
  // The answer and a result code (0 when answered).
  using ReplyCallback = std::function<void(const oxhelper::BCommand& reply, int result)>;
  using CommandPtr = std::shared_ptr<oxhelper::BCommand>;

  ConfigurationHub() = default;
  ConfigurationHub(const ConfigurationHub&) = delete;
  ConfigurationHub& operator=(const ConfigurationHub&) = delete;
  virtual ~ConfigurationHub();

  // Publishes decision data (action 1), with or without the side's session.
  virtual void SetDecisionDataValue(const DecisionData& data) = 0;
  // Clears keys (action 2) likewise.
  virtual void ClearDecisionDataValue(const std::vector<std::uint32_t>& keys) = 0;
  // Delivers a configuration command to the handler next to the controller;
  // the reply callback (may be empty) gets the answer with result 0.
  virtual void SendToConfigurationHandler(const CommandPtr& command, ReplyCallback reply) = 0;

  // Connects the data slot, hands a new registration to the callback and,
  // for a feature new in this hub, registers it (action 4). The hub must be
  // held by a shared pointer (std::bad_weak_ptr otherwise).
  void RegisterFeature(FeatureID feature, const RegistrationCallback& registered, DataSlot slot);
  // The end of a registration: the last one of a feature sends action 6.
  void ReleaseFeature(FeatureID feature);
  // The channel connected: every feature is registered again with its id.
  void HandleIPCConnect();
  // A configuration command addressed to this hub: only action 7 is taken.
  void HandleIPCResponse(const oxhelper::BCommand& command);
  // The reply of a registration: logged.
  static void HandleRegistrationResponse(const oxhelper::BCommand& reply, int result, FeatureID feature);

  // The registration id of the feature; empty while it is not registered.
  std::optional<boost::uuids::uuid> GetRegistrationId(FeatureID feature) const;

 protected:
  // Action 1 / action 2, with parameter 5 when a session is given.
  void SetDecisionDataValueInternal(const DecisionData& data, std::optional<std::uint32_t> session);
  void ClearDecisionDataValueInternal(const std::vector<std::uint32_t>& keys, std::optional<std::uint32_t> session);

 private:
  void SendRegistration(FeatureID feature, const boost::uuids::uuid& id);

  mutable std::mutex m_mutex;
  std::map<FeatureID, std::shared_ptr<DataSignal>> m_signals;
  std::map<FeatureID, boost::uuids::uuid> m_registrationIds;
};

}  // namespace oxconfiguration
