#pragma once
// Which statistics the application reports, as the server decides it: the
// configuration hub delivers the list of enabled events as feature 1, key 1
// (a length-prefixed list of event byte forms). The process holds one
// configuration (Get, once Init connected it to its adapter); StatisticsEvent
// asks it whether an event is enabled, and code that reports once (the start
// statistics) subscribes to an event and is called when it becomes enabled.
//
// A new list is applied only once the device has a client id
// ("ClientIdOfSession", else the process-wide own ID); until then the
// configuration watches "ClientIdOfSession" and applies the list at its next
// change. Applying replaces the enabled set (events missing from the list are
// disabled without a signal), then calls the listeners of every listed event
// with (event, true), in list order, after the configuration's locks are
// released: a listener may subscribe. Lists are applied in the order in which
// their payloads arrived (a list that arrives later is never overtaken by an
// earlier one), and lists applied on two threads signal in the order in which
// they were applied.
//
// An entry of the list that names no event (the wrong number of texts, a
// retired key, a key past the registry's cap) enables nothing. A payload that
// cannot be read is logged and changes nothing but the last payload.

#include "statistics/IStatisticsConfiguration.h"
#include "statistics/IStatisticsConfigurationAdapter.h"
#include "statistics/StatisticsEvent.h"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace oxhelper {
class ISettings;
}

namespace oxclientbase {

class StatisticsConfiguration final : public oxhelper::IStatisticsConfiguration,
                                      public std::enable_shared_from_this<StatisticsConfiguration> {
 public:
  using Listener = std::function<void(const oxhelper::StatisticsEvent& event, bool enabled)>;
  using EventList = std::vector<oxhelper::StatisticsEvent>;

  // The configuration adapter's side: the last payload of key 1 and its
  // decoding into events.
  class Inner {
   public:
    static constexpr std::uint32_t kFeatureId = 1;
    static constexpr std::uint32_t kEventListKey = 1;

    // A list fetched from a new payload, numbered in the order of arrival.
    struct Fetched {
      EventList events;
      std::uint64_t generation = 0;
    };

    explicit Inner(std::shared_ptr<IStatisticsConfigurationAdapter> adapter);

    // {1: byte array}.
    static std::map<std::uint32_t, ConfigurationValueKind> GetRequestedKeys();

    // Nothing when key 1 holds no byte array, an empty one or the last
    // payload again. Otherwise the payload becomes the last one and is
    // decoded; a payload that cannot be decoded throws oxhelper::CException
    // (it stays the last one).
    std::optional<Fetched> FetchEventList();

    IStatisticsConfigurationAdapter& Adapter() const { return *m_adapter; }

   private:
    const std::shared_ptr<IStatisticsConfigurationAdapter> m_adapter;
    std::mutex m_payloadMutex;
    std::string m_lastPayload;
    std::uint64_t m_generation = 0;
  };

  // The process's configuration, made by the first call; empty after Shutdown.
  static std::shared_ptr<StatisticsConfiguration> Get();
  // Once per process: connects the process's configuration to its adapter
  // (made by the factory) and reads the client id from the settings.
  static void Init(const StatisticsConfigurationAdapterFactory& factory,
                   const std::weak_ptr<oxhelper::ISettings>& settings);
  // Empties the process-wide reference for good.
  static void Shutdown();
  // Subscribes to the process's configuration (an empty connection without one).
  static boost::signals2::connection Subscribe(const oxhelper::StatisticsEvent& event, Listener listener,
                                               bool callAtOnce);

  // A configuration of its own, not the process's (tests).
  static std::shared_ptr<StatisticsConfiguration> Create();
  // Back to no process-wide configuration and no Init (tests).
  static void ResetForTesting();

  StatisticsConfiguration(const StatisticsConfiguration&) = delete;
  StatisticsConfiguration& operator=(const StatisticsConfiguration&) = delete;
  ~StatisticsConfiguration() override;

  // Init on this configuration: makes the adapter, sets its change callback
  // (which holds this configuration weakly) and registers it.
  void Connect(const StatisticsConfigurationAdapterFactory& factory,
               const std::weak_ptr<oxhelper::ISettings>& settings);

  bool IsEnabled(const oxhelper::StatisticsEvent& event) override;
  // The size of the enabled set: the registry's key count when the last list was applied.
  std::size_t GetEnabledBitCount();
  // Adds the listener of the event's id; with `callAtOnce` calls it at once
  // with (event, true) when the event is enabled. Dropping the connection
  // does not disconnect.
  boost::signals2::connection AddListener(const oxhelper::StatisticsEvent& event, Listener listener, bool callAtOnce);
  // The adapter's change callback.
  void ReceiveConfiguration();

 private:
  using Signal = boost::signals2::signal<void(const oxhelper::StatisticsEvent&, bool)>;

  StatisticsConfiguration() = default;

  void ApplyEnabledEvents(const EventList& events, std::uint64_t generation);
  // Calls the signals queued by the applications, in order, unless another
  // thread is doing so already.
  void DeliverSignals();

  // Guards the enabled bits and the generation they were made from.
  std::mutex m_enabledMutex;
  std::vector<bool> m_enabled;
  std::uint64_t m_appliedGeneration = 0;

  // Guards the settings, the adapter, the client-id watch and the shut-down flag.
  std::mutex m_stateMutex;
  std::weak_ptr<oxhelper::ISettings> m_settings;
  std::shared_ptr<Inner> m_inner;
  // The client-id watch of the newest list that waits (disconnected by the destructor).
  boost::signals2::connection m_watch;
  std::uint64_t m_watchGeneration = 0;
  // The newest list applied; a watch of an older list is not kept.
  std::uint64_t m_watchAppliedGeneration = 0;
  bool m_shutDown = false;

  // Guards the listeners and the signals waiting to be called.
  std::mutex m_subscriptionMutex;
  std::map<std::int32_t, std::shared_ptr<Signal>> m_listeners;
  std::deque<std::pair<std::shared_ptr<Signal>, oxhelper::StatisticsEvent>> m_pendingSignals;
  bool m_delivering = false;
};

}  // namespace oxclientbase
