#pragma once
// The base of every settings store. It owns the property handler (properties
// with flags, type codes, domains and change signals), adds the global
// properties every process shares, keeps the client ID and the version in
// caches of their own, and converts policy values through its converter chain
// (the default converter first, then the ones given by the subclass).
//
// Values are defaults until LoadFromStorage; from then on every change that the
// persistence rules allow reaches the storage before SetProperty returns.
// Getters and setters may be called from any thread; change signals and set
// hooks run on the thread that made the change.

#include <boost/signals2/connection.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/runtime/PropertyFlags.h"
#include "core/runtime/PropertyHandler.h"
#include "core/settings/ISettings.h"
#include "core/settings/ISettingsConverter.h"

namespace oxhelper {

class StorageInterface;

// The bits of a type code that name the value's alternative (the others select
// the encryption).
inline constexpr std::uint32_t kValueTypeBits = 0x7F;
// True when the value is of the alternative the type code names.
bool MatchesTypeCode(const SettingsValue& value, std::uint32_t typeCode);

class Settings : public ISettings, public ISettingsConverter {
 public:
  using ConverterList = std::vector<std::shared_ptr<ISettingsConverter>>;

  // kind: {1, 0} machine settings, {2, 0} user settings. The reserved word goes
  // to the property handler unchanged.
  Settings(const PropertyFlags& kind, const ConverterList& converters, int reserved);
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;
  ~Settings() override;

  void AddProperty(const std::wstring& name, const SettingsValue& defaultValue, std::uint32_t flagWord,
                   std::uint32_t typeCode);
  // Marks the object as loaded and has the persistent domain read the stored
  // values; false without a storage.
  bool LoadFromStorage(const std::shared_ptr<StorageInterface>& storage, const PropertyFlags& filter);
  bool IsLoaded() const;
  // The record of a name (a new, unkept one for an unknown name).
  std::shared_ptr<Property> FindProperty(const std::wstring& name) const;
  const std::shared_ptr<PropertyHandler>& GetPropertyHandler() const { return m_propertyHandler; }

  // Applies a received value without the virtual SetProperty, so that a
  // subclass that forwards its changes does not send it back. An empty name is
  // ignored, and so is a value of another type than the property's (logged at
  // level 300).
  void ReceivedSetProperty(const std::wstring& name, const SettingsValue& value);

  // When "ClientIC" is 0, stores a random non-zero 32-bit number under it.
  void EnsureClientIC();

  // ISettings
  boost::signals2::connection ConnectModifySetFun(const std::wstring& name, const ModifySetHook& hook) override;
  boost::signals2::connection ConnectValueChanged(const std::wstring& name, const ValueChangedHandler& handler,
                                                  int mode) override;
  boost::signals2::connection ConnectIntChanged(const std::wstring& name, const IntChangedHandler& handler,
                                                int mode) override;
  boost::signals2::connection ConnectBoolChanged(const std::wstring& name, const BoolChangedHandler& handler,
                                                 int mode) override;
  void ReceivedSetProperty(const BCommand& command) override;
  void ConnectLoggingSettings() override;
  boost::signals2::connection ConnectStringChanged(const std::wstring& name, const StringChangedHandler& handler,
                                                   int mode) override;
  boost::signals2::connection ConnectEnforcedChanged(const std::wstring& name, const BoolChangedHandler& handler,
                                                     int mode) override;
  void SetProperty(const std::wstring& name, const SettingsValue& value, bool memoryOnly,
                   PropertyChangedBy changedBy) override;
  SettingsValue GetDomainValue(const std::wstring& name) const override;
  std::uint64_t GetPropertyFlags(const std::wstring& name) const override;
  SettingsValue GetValue(const std::wstring& name) const override;
  std::wstring GetString(const std::wstring& name) const override;
  int GetInt(const std::wstring& name) const override;
  unsigned int GetUInt(const std::wstring& name) const override;
  std::int64_t GetInt64(const std::wstring& name) const override;
  std::uint64_t GetUInt64(const std::wstring& name) const override;
  double GetDouble(const std::wstring& name) const override;
  bool GetBool(const std::wstring& name) const override;
  ByteArrayTuple GetByteArrayPtrTuple(const std::wstring& name) const override;
  std::vector<std::int32_t> GetIntVector(const std::wstring& name) const override;
  std::vector<std::int64_t> GetInt64Vector(const std::wstring& name) const override;
  std::vector<std::wstring> GetStringVector(const std::wstring& name) const override;
  std::vector<bool> GetBoolVector(const std::wstring& name) const override;
  std::vector<ByteArrayTuple> GetByteArrayVector(const std::wstring& name) const override;
  bool HasProperty(const std::wstring& name) const override;
  bool IsEnforced(const std::wstring& name) const override;
  void ForEachProperty(const PropertyVisitor& visitor, bool lock) const override;
  std::wstring GetSettingsName() const override;
  int GetCachedClientID() const override;
  std::wstring GetCachedVersion() const override;
  std::string GetNonDefaultDomainName() const override;
  bool HasEnforcedDomains() const override;
  void ReceivedSetPropertyContainer(const SettingsIPCContainer& container) override;

  // ISettings and ISettingsConverter: the first converter whose result is not
  // empty decides; empty when none knows the name.
  SettingsConversionEntries Convert(const std::wstring& policyName, const SettingsValue& value,
                                    bool enforce) override;
  SettingsConversionEntries ConvertOutgoing(const std::wstring& policyName, const SettingsValue& value, bool enforce,
                                            std::uint32_t extra) override;

 private:
  void UpdateCachedClientID();
  void UpdateCachedVersion();

  std::shared_ptr<PropertyHandler> m_propertyHandler;
  int m_cachedClientID = 0;
  mutable std::mutex m_clientIDMutex;
  std::wstring m_cachedVersion;
  mutable std::mutex m_versionMutex;
  mutable std::mutex m_loadedMutex;
  bool m_loaded = false;
  ConverterList m_converters;
  // Connections of this object's own handlers; they end before the handler goes.
  std::vector<boost::signals2::scoped_connection> m_ownConnections;
  std::mutex m_ownConnectionsMutex;
};

}  // namespace oxhelper
