#pragma once
// The interface of a settings object: typed getters, the setter, change
// subscriptions, application of changes received over the command channel, and
// the conversion of policy values through the converter chain.

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/runtime/ByteArrayTuple.h"
#include "core/runtime/CByteArrayWrapper.h"
#include "core/runtime/PropertyFlags.h"
#include "core/runtime/SettingsValue.h"
#include "core/settings/ISettingsConverter.h"
#include "core/settings/SettingsIPCContainer.h"

namespace oxhelper {

class BCommand;

class ISettings {
 public:
  // Stores a value of the hook's choosing (without firing change signals);
  // valid only while the hook runs.
  using CommitCallback = std::function<void(const std::wstring& name, const SettingsValue& value)>;
  // A set hook: false ends the set (the hook stored a value itself or declined
  // the change), true lets the set go on with the proposed value.
  using ModifySetHook =
      std::function<bool(const std::wstring& name, const SettingsValue& value, const CommitCallback& commit)>;
  using ValueChangedHandler = std::function<void(const std::wstring& name, const SettingsValue& value)>;
  using IntChangedHandler = std::function<void(const std::wstring& name, int value)>;
  using BoolChangedHandler = std::function<void(const std::wstring& name, bool value)>;
  using StringChangedHandler = std::function<void(const std::wstring& name, std::wstring value)>;
  using PropertyVisitor =
      std::function<void(const std::wstring& name, const PropertyFlags& flags, const SettingsValue& value)>;

  virtual ~ISettings() = default;

  // Change subscriptions. mode 1 (ConnectAndTrigger, or true) fires the signal
  // at once with the current value; mode 0 connects only. The handlers get the
  // value from before the change: read the new one with a getter.
  virtual boost::signals2::connection ConnectModifySetFun(const std::wstring& name, const ModifySetHook& hook) = 0;
  virtual boost::signals2::connection ConnectValueChanged(const std::wstring& name,
                                                          const ValueChangedHandler& handler, int mode) = 0;
  virtual boost::signals2::connection ConnectIntChanged(const std::wstring& name, const IntChangedHandler& handler,
                                                        int mode) = 0;
  virtual boost::signals2::connection ConnectBoolChanged(const std::wstring& name,
                                                         const BoolChangedHandler& handler, int mode) = 0;
  // Applies a change received over the command channel (parameter 1 the name,
  // parameter 2 the value with its descriptor in parameter 5) without sending
  // it back.
  virtual void ReceivedSetProperty(const BCommand& command) = 0;
  virtual void ConnectLoggingSettings() = 0;
  virtual boost::signals2::connection ConnectStringChanged(const std::wstring& name,
                                                           const StringChangedHandler& handler, int mode) = 0;
  // The property's second boolean signal (the enforced-state observer's).
  virtual boost::signals2::connection ConnectEnforcedChanged(const std::wstring& name,
                                                             const BoolChangedHandler& handler, int mode) = 0;

  virtual void SetProperty(const std::wstring& name, const SettingsValue& value, bool memoryOnly,
                           PropertyChangedBy changedBy) = 0;

  virtual SettingsValue GetDomainValue(const std::wstring& name) const = 0;
  // Low word the flag word, high word the type code; 0 for a name never added.
  virtual std::uint64_t GetPropertyFlags(const std::wstring& name) const = 0;
  virtual SettingsValue GetValue(const std::wstring& name) const = 0;
  virtual std::wstring GetString(const std::wstring& name) const = 0;
  virtual int GetInt(const std::wstring& name) const = 0;
  virtual unsigned int GetUInt(const std::wstring& name) const = 0;
  virtual std::int64_t GetInt64(const std::wstring& name) const = 0;
  virtual std::uint64_t GetUInt64(const std::wstring& name) const = 0;
  virtual double GetDouble(const std::wstring& name) const = 0;
  virtual bool GetBool(const std::wstring& name) const = 0;
  virtual ByteArrayTuple GetByteArrayPtrTuple(const std::wstring& name) const = 0;
  virtual std::vector<std::int32_t> GetIntVector(const std::wstring& name) const = 0;
  virtual std::vector<std::int64_t> GetInt64Vector(const std::wstring& name) const = 0;
  virtual std::vector<std::wstring> GetStringVector(const std::wstring& name) const = 0;
  virtual std::vector<bool> GetBoolVector(const std::wstring& name) const = 0;
  virtual std::vector<ByteArrayTuple> GetByteArrayVector(const std::wstring& name) const = 0;
  virtual bool HasProperty(const std::wstring& name) const = 0;
  virtual bool IsEnforced(const std::wstring& name) const = 0;
  // Every property in name order with its effective value; with lock set, each
  // property's lock is held (shared) during its visit.
  virtual void ForEachProperty(const PropertyVisitor& visitor, bool lock) const = 0;
  virtual std::wstring GetSettingsName() const = 0;
  virtual int GetCachedClientID() const = 0;
  virtual std::wstring GetCachedVersion() const = 0;
  virtual std::string GetNonDefaultDomainName() const = 0;
  virtual bool HasEnforcedDomains() const = 0;
  virtual void ReceivedSetPropertyContainer(const SettingsIPCContainer& container) = 0;
  virtual SettingsConversionEntries Convert(const std::wstring& policyName, const SettingsValue& value,
                                            bool enforce) = 0;
  virtual SettingsConversionEntries ConvertOutgoing(const std::wstring& policyName, const SettingsValue& value,
                                                    bool enforce, std::uint32_t extra) = 0;

  // The same operations under their other names.
  void VisitProperties(const PropertyVisitor& visitor, bool lock) const { ForEachProperty(visitor, lock); }
  boost::signals2::connection ConnectSetInterceptor(const std::wstring& name, const ModifySetHook& hook) {
    return ConnectModifySetFun(name, hook);
  }
  boost::signals2::connection ConnectAuxBoolSignal(const std::wstring& name, const BoolChangedHandler& handler,
                                                   int mode) {
    return ConnectEnforcedChanged(name, handler, mode);
  }
  PropertyFlags GetPropertyFlagsRecord(const std::wstring& name) const {
    return PropertyFlags::FromUInt64(GetPropertyFlags(name));
  }
  // A copy of the byte-array value; empty when the property holds another alternative.
  CByteArrayWrapper GetByteArray(const std::wstring& name) const {
    return CByteArrayWrapper(GetByteArrayPtrTuple(name), 0);
  }
};

}  // namespace oxhelper
