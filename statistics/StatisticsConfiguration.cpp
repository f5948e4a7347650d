/*
 * Keeps the set of wanted statistics events and tells listeners when a list enables theirs. A
 * changed payload runs from the adapter's callback through ReceiveConfiguration and FetchEventList
 * and, once a client id is known, to ApplyEnabledEvents, which replaces the enabled bits and
 * queues the listener calls for DeliverSignals. Each new payload gets a generation number, and
 * comparing these numbers keeps an older list that arrives late from undoing a newer one. Separate
 * mutexes guard payload, state, subscriptions and enabled bits; listeners run with none of them
 * held.
 */
#include "statistics/StatisticsConfiguration.h"

#include "core/commands/ByteArrayHelper.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/ISettings.h"
#include "core/settings/OwnWendrakeID.h"
#include "statistics/GenericStatisticsWriter.h"
#include "statistics/StatisticsEventRegistry.h"

#include <boost/format.hpp>

#include <algorithm>
#include <exception>
#include <set>
#include <string_view>
#include <utility>

namespace oxclientbase {

namespace {

// The process's configuration: made by the first Get, dropped for good by Shutdown.
struct ProcessStatisticsConfiguration {
  std::mutex mutex;
  // Stays true after Shutdown, so that Get returns null from then on instead of making a second
  // configuration.
  bool created = false;
  bool initialised = false;
  std::shared_ptr<StatisticsConfiguration> configuration;
};

ProcessStatisticsConfiguration& TheProcessStatisticsConfiguration() {
  // Never destroyed: reports may still ask for it at exit.
  static ProcessStatisticsConfiguration* const holder = new ProcessStatisticsConfiguration();
  return *holder;
}

// Reads four bytes, lowest first: 2C 01 00 00 gives 0x2C + 0x01 * 256 = 300. The caller makes sure
// that four bytes are there.
std::uint32_t ReadStatisticsLength(const std::uint8_t* data) {
  return static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8) |
         (static_cast<std::uint32_t>(data[2]) << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
}

// The events of an event list: its entries in order, each event once. An
// entry that names no event (id 0) is left out: it would enable every report
// that names no event. With the registry's cap on keys the list holds at most
// that many events, however long the payload.
StatisticsConfiguration::EventList DecodeStatisticsEventList(const oxhelper::ByteArrayTuple& bytes) {
  StatisticsConfiguration::EventList events;
  std::set<std::int32_t> seen;
  const std::uint8_t* data = bytes.second.get();
  const std::uint32_t size = data != nullptr ? bytes.first : 0;
  std::uint32_t position = 0;
  while (position < size) {
    if (size - position < 4) throw oxhelper::CException(oxhelper::ByteArrayHelper::kLengthUnreadableText);
    const std::uint32_t length = ReadStatisticsLength(data + position);
    position += 4;
    // Comparing with size - position cannot wrap, because position never exceeds size, whereas
    // position + length could overflow. A 10-byte payload with length 6 passes, as 6 is not above
    // 10 - 4, and the loop ends at position 10.
    if (length > size - position) throw oxhelper::CException(oxhelper::ByteArrayHelper::kLengthTooLargeText);
    oxhelper::StatisticsEvent event =
        oxhelper::StatisticsEvent::FromByteArray(oxhelper::MakeByteArrayTuple(data + position, length));
    position += length;
    // Ids 5, 0, 3, 5 leave 5 and 3, in that order.
    if (event.GetId() > 0 && seen.insert(event.GetId()).second) events.push_back(std::move(event));
  }
  return events;
}

}  // namespace

// --- Inner ---

StatisticsConfiguration::Inner::Inner(std::shared_ptr<IStatisticsConfigurationAdapter> adapter)
    : m_adapter(std::move(adapter)) {}

std::map<std::uint32_t, ConfigurationValueKind> StatisticsConfiguration::Inner::GetRequestedKeys() {
  return {{kEventListKey, ConfigurationValueKind::ByteArray}};
}

std::optional<StatisticsConfiguration::Inner::Fetched> StatisticsConfiguration::Inner::FetchEventList() {
  oxhelper::ByteArrayTuple bytes;
  std::uint64_t generation = 0;
  {
    // The value is read under the lock, so that of two callbacks the later
    // one sees the newer payload and gets the higher number.
    std::lock_guard lock(m_payloadMutex);
    if (!m_adapter->TryGetBytesValue(kEventListKey, bytes)) return std::nullopt;
    const std::string_view payload = oxhelper::ByteArrayView(bytes);
    if (payload.empty() || payload == m_lastPayload) return std::nullopt;
    // Remembered before decoding, so the same bytes arriving again are not decoded a second time,
    // even when they turned out unreadable.
    m_lastPayload.assign(payload);
    generation = ++m_generation;
  }
  return Fetched{DecodeStatisticsEventList(bytes), generation};
}

// --- the process's configuration ---

std::shared_ptr<StatisticsConfiguration> StatisticsConfiguration::Get() {
  ProcessStatisticsConfiguration& holder = TheProcessStatisticsConfiguration();
  std::lock_guard lock(holder.mutex);
  if (!holder.created) {
    holder.created = true;
    holder.configuration = Create();
  }
  return holder.configuration;
}

void StatisticsConfiguration::Init(const StatisticsConfigurationAdapterFactory& factory,
                                   const std::weak_ptr<oxhelper::ISettings>& settings) {
  {
    ProcessStatisticsConfiguration& holder = TheProcessStatisticsConfiguration();
    std::lock_guard lock(holder.mutex);
    if (holder.initialised) return;
    holder.initialised = true;
  }
  // Get locks the same mutex, so the block above has to be left first. After Shutdown it returns
  // null and nothing is connected.
  if (const std::shared_ptr<StatisticsConfiguration> configuration = Get()) configuration->Connect(factory, settings);
}

void StatisticsConfiguration::Shutdown() {
  std::shared_ptr<StatisticsConfiguration> configuration;
  {
    ProcessStatisticsConfiguration& holder = TheProcessStatisticsConfiguration();
    std::lock_guard lock(holder.mutex);
    // Set even when Get was never called, so that a later Get does not create a configuration.
    holder.created = true;
    configuration.swap(holder.configuration);
  }
  if (!configuration) return;
  // Others may still hold the object, so the flag stops lists that are under way. The lock is
  // released before the local pointer lets go of the object and its mutex.
  std::lock_guard lock(configuration->m_stateMutex);
  configuration->m_shutDown = true;
}

void StatisticsConfiguration::ResetForTesting() {
  std::shared_ptr<StatisticsConfiguration> configuration;
  {
    ProcessStatisticsConfiguration& holder = TheProcessStatisticsConfiguration();
    std::lock_guard lock(holder.mutex);
    holder.created = false;
    holder.initialised = false;
    configuration.swap(holder.configuration);
  }
}

boost::signals2::connection StatisticsConfiguration::Subscribe(const oxhelper::StatisticsEvent& event,
                                                               Listener listener, bool callAtOnce) {
  const std::shared_ptr<StatisticsConfiguration> configuration = Get();
  // After Shutdown the listener is dropped and the caller gets an unconnected connection.
  if (!configuration) return {};
  return configuration->AddListener(event, std::move(listener), callAtOnce);
}

std::shared_ptr<StatisticsConfiguration> StatisticsConfiguration::Create() {
  return std::shared_ptr<StatisticsConfiguration>(new StatisticsConfiguration());
}

StatisticsConfiguration::~StatisticsConfiguration() {
  // The watch's slot sits with the settings, which can outlive this object.
  m_watch.disconnect();
  for (auto& [id, signal] : m_listeners) signal->disconnect_all_slots();
}

// --- one configuration ---

void StatisticsConfiguration::Connect(const StatisticsConfigurationAdapterFactory& factory,
                                      const std::weak_ptr<oxhelper::ISettings>& settings) {
  {
    std::lock_guard lock(m_stateMutex);
    m_settings = settings;
  }
  if (!factory) return;
  const std::shared_ptr<IStatisticsConfigurationAdapter> adapter =
      factory(Inner::kFeatureId, Inner::GetRequestedKeys());
  if (!adapter) {
    oxhelper::LogText(L"StatisticsConfiguration::Init: no configuration adapter", 300);
    return;
  }
  const auto inner = std::make_shared<Inner>(adapter);
  {
    std::lock_guard lock(m_stateMutex);
    m_inner = inner;
  }
  // Settings and m_inner are in place before Register, so a callback during registration finds
  // both. The callback holds a weak pointer, since a strong one would close a ring of
  // configuration, Inner, adapter and callback.
  const std::weak_ptr<StatisticsConfiguration> weak = weak_from_this();
  adapter->SetChangedCallback([weak] {
    if (const std::shared_ptr<StatisticsConfiguration> self = weak.lock()) self->ReceiveConfiguration();
  });
  adapter->Register();
}

bool StatisticsConfiguration::IsEnabled(const oxhelper::StatisticsEvent& event) {
  const std::int32_t id = event.GetId();
  std::lock_guard lock(m_enabledMutex);
  // An event registered after the list was applied can have an id past the end of the bits and
  // counts as disabled: with 34 bits, id 34 gives false.
  return id >= 0 && static_cast<std::size_t>(id) < m_enabled.size() && m_enabled[static_cast<std::size_t>(id)];
}

std::size_t StatisticsConfiguration::GetEnabledBitCount() {
  std::lock_guard lock(m_enabledMutex);
  return m_enabled.size();
}

boost::signals2::connection StatisticsConfiguration::AddListener(const oxhelper::StatisticsEvent& event,
                                                                 Listener listener, bool callAtOnce) {
  boost::signals2::connection connection;
  {
    std::lock_guard lock(m_subscriptionMutex);
    std::shared_ptr<Signal>& signal = m_listeners[event.GetId()];
    if (!signal) signal = std::make_shared<Signal>();
    // Connecting comes before the IsEnabled check, so a list applied in between is not missed; the
    // listener may then be called twice for the same event.
    connection = signal->connect(listener);
  }
  if (callAtOnce && IsEnabled(event)) listener(event, true);
  return connection;
}

// The list may be applied at once, on a later change of the client-id setting, or by both; the
// generation check in ApplyEnabledEvents lets it take effect only once.
void StatisticsConfiguration::ReceiveConfiguration() {
  std::shared_ptr<Inner> inner;
  {
    std::lock_guard lock(m_stateMutex);
    inner = m_inner;
  }
  if (!inner) return;
  std::optional<Inner::Fetched> fetched;
  try {
    fetched = inner->FetchEventList();
  } catch (const std::exception& e) {
    // What the server sent cannot be read: the enabled set stays as it is.
    oxhelper::LogFormatted(boost::wformat(L"StatisticsConfiguration::ReceiveConfiguration: unreadable payload: %1%") %
                               oxhelper::Utf82WString(e.what(), true),
                           300);
    return;
  }
  if (!fetched) return;

  const auto events = std::make_shared<const EventList>(std::move(fetched->events));
  const std::uint64_t generation = fetched->generation;
  const std::weak_ptr<StatisticsConfiguration> weak = weak_from_this();
  const auto apply = [weak, events, generation] {
    if (const std::shared_ptr<StatisticsConfiguration> self = weak.lock())
      self->ApplyEnabledEvents(*events, generation);
  };

  std::shared_ptr<oxhelper::ISettings> settings;
  {
    std::lock_guard lock(m_stateMutex);
    settings = m_settings.lock();
  }
  // Without settings there is no client id to wait for: the list is not applied.
  if (!settings) return;

  // Until the client id is known the list waits for the next change of the
  // client-id setting. The newest list's watch is kept; an older one's is
  // dropped.
  const wchar_t* const clientIdSetting = GenericStatisticsWriter::GetClientIdSettingName();
  // Connected before the id is read below, so an id set between the two steps is not missed.
  boost::signals2::connection fresh =
      settings->ConnectIntChanged(clientIdSetting, [apply](const std::wstring&, int) { apply(); }, 0);
  // By default the fresh watch is the one to drop. It is kept only if nothing has overtaken it:
  // when list 3 was already applied through this very watch, 3 > 3 fails and it is disconnected.
  boost::signals2::connection dropped = fresh;
  {
    std::lock_guard lock(m_stateMutex);
    if (!m_shutDown && generation > m_watchGeneration && generation > m_watchAppliedGeneration) {
      dropped = std::exchange(m_watch, boost::signals2::connection());
      m_watch = fresh;
      m_watchGeneration = generation;
    }
  }
  dropped.disconnect();

  std::uint32_t clientId = settings->GetUInt(clientIdSetting);
  if (clientId == 0) clientId = oxhelper::GetOwnWendrakeID();
  if (clientId != 0) apply();
}

void StatisticsConfiguration::ApplyEnabledEvents(const EventList& events, std::uint64_t generation) {
  boost::signals2::connection watch;
  {
    std::lock_guard lock(m_stateMutex);
    if (m_shutDown) return;
    // The maximum keeps a late older list from lowering the mark: after list 5, list 4 leaves it
    // at 5.
    m_watchAppliedGeneration = std::max(m_watchAppliedGeneration, generation);
    // A list is applied once: its watch, and that of any older list, goes.
    if (m_watchGeneration <= generation) watch = std::exchange(m_watch, boost::signals2::connection());
  }
  watch.disconnect();

  const std::size_t count = oxhelper::StatisticsEventRegistry::Instance().Count();
  // Starts from all false, so an event missing from the new list becomes disabled; listeners are
  // not called for that.
  std::vector<bool> bits(count, false);
  for (const oxhelper::StatisticsEvent& event : events) {
    const std::int32_t id = event.GetId();
    if (id > 0 && static_cast<std::size_t>(id) < count) bits[static_cast<std::size_t>(id)] = true;
  }
  {
    // Swapping the bits and queuing the signals under one lock keeps the queue in the order in
    // which the lists took effect. m_enabledMutex is taken inside m_subscriptionMutex here; taking
    // them the other way round elsewhere could deadlock.
    std::lock_guard lock(m_subscriptionMutex);
    {
      std::lock_guard enabledLock(m_enabledMutex);
      // A list that arrived before the one applied last is out of date.
      if (generation <= m_appliedGeneration) return;
      m_enabled.swap(bits);
      m_appliedGeneration = generation;
    }
    for (const oxhelper::StatisticsEvent& event : events) {
      std::shared_ptr<Signal>& signal = m_listeners[event.GetId()];
      if (!signal) signal = std::make_shared<Signal>();
      m_pendingSignals.emplace_back(signal, event);
    }
    if (m_delivering) return;  // the thread that delivers takes these as well, in order
    m_delivering = true;
  }
  DeliverSignals();
}

void StatisticsConfiguration::DeliverSignals() {
  for (;;) {
    std::shared_ptr<Signal> signal;
    std::optional<oxhelper::StatisticsEvent> event;
    {
      std::lock_guard lock(m_subscriptionMutex);
      if (m_pendingSignals.empty()) {
        // Cleared under the same lock as the empty check; otherwise a list queued in between would
        // still see m_delivering set and its signals would stay undelivered.
        m_delivering = false;
        return;
      }
      // Taken out under the lock but called without it, so a listener may subscribe, or cause
      // another list to be applied, without deadlock.
      signal = std::move(m_pendingSignals.front().first);
      event.emplace(std::move(m_pendingSignals.front().second));
      m_pendingSignals.pop_front();
    }
    // A listener's std::exception is logged, and the loop goes on with the next queued event.
    try {
      (*signal)(*event, true);
    } catch (const std::exception& e) {
      oxhelper::LogException(L"StatisticsConfiguration::ApplyEnabledEvents: listener", e);
    }
  }
}

}  // namespace oxclientbase
