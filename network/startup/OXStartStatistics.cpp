/*
 * Collects facts about the device into one message and sends it when the statistics event is
 * enabled. Init files an instance in a process-wide holder and subscribes a callback that refers
 * to it weakly; the first enabled call drops the subscription, sends the message and empties the
 * holder. The holder's mutex guards the instance and the factory, while each instance's own mutex
 * guards its subscription. Connections are disconnected with neither held.
 */
#include "network/startup/OXStartStatistics.h"

#include "core/runtime/StringConversion.h"
#include "network/startup/OXStartStatisticsIOS.h"
#include "platform/Clock.h"
#include "platform/TimeZone.h"
#include "statistics/ClientStatisticsEvent.h"
#include "statistics/GenericStatisticsWriter.h"
#include "statistics/StatisticsConfiguration.h"

#include <utility>

namespace oxnetwork {

namespace {

// `mutex` guards both other members; users copy or swap them out and work on them after unlocking.
struct StartStatisticsHolder {
  std::mutex mutex;
  std::shared_ptr<OXStartStatistics> instance;
  OXStartStatistics::Factory factory;
};

StartStatisticsHolder& TheStartStatisticsHolder() {
  // Never destroyed: a subscription's callback may still run while the process exits.
  static StartStatisticsHolder* const holder = new StartStatisticsHolder();
  return *holder;
}

std::string StartStatisticsText(const std::wstring& text) { return oxhelper::WString2Utf8(text, false); }

}  // namespace

// A plain signals2 connection, unlike a scoped_connection, doesn't disconnect when it is
// destroyed, so this has to be done explicitly.
OXStartStatistics::~OXStartStatistics() { m_subscription.disconnect(); }

void OXStartStatistics::SetFactoryForTesting(Factory factory) {
  // Despite its name this holds the new factory until the swap and the old one after it. The old
  // one is then destroyed at the end of the function, outside the mutex.
  Factory previous = std::move(factory);
  StartStatisticsHolder& holder = TheStartStatisticsHolder();
  {
    std::lock_guard lock(holder.mutex);
    holder.factory.swap(previous);
  }
}

std::shared_ptr<OXStartStatistics> OXStartStatistics::GetInstance() {
  StartStatisticsHolder& holder = TheStartStatisticsHolder();
  std::lock_guard lock(holder.mutex);
  return holder.instance;
}

void OXStartStatistics::Init() {
  StartStatisticsHolder& holder = TheStartStatisticsHolder();
  std::shared_ptr<OXStartStatistics> instance;
  Factory factory;
  {
    std::lock_guard lock(holder.mutex);
    instance = holder.instance;
    // The factory is copied so that it can run unlocked; one that calls back into this class would
    // otherwise block on the holder's mutex.
    factory = holder.factory;
  }
  if (!instance) {
    std::shared_ptr<OXStartStatistics> made =
        factory ? factory() : std::static_pointer_cast<OXStartStatistics>(std::make_shared<OXStartStatisticsIOS>());
    if (!made) return;
    std::lock_guard lock(holder.mutex);
    // Another thread may have filed an instance while this one was being made. The first one filed
    // wins, and the spare is destroyed after the lock is released.
    if (!holder.instance) holder.instance = std::move(made);
    instance = holder.instance;
  }
  // The callback must not own the instance, or the subscription would keep it alive after
  // Shutdown.
  const std::weak_ptr<OXStartStatistics> weak = instance;
  boost::signals2::connection connection = oxclientbase::StatisticsConfiguration::Subscribe(
      oxclientbase::kEventNetStrtStat,
      [weak](const oxhelper::StatisticsEvent&, bool enabled) {
        // A call with the event disabled leaves the subscription in place, so that a later
        // enabling still triggers the report.
        if (!enabled) return;
        const std::shared_ptr<OXStartStatistics> self = weak.lock();
        if (!self) return;
        // When the configuration calls back from within Subscribe, Init hasn't stored the
        // connection yet and this finds nothing to drop. Send then sets m_sent, by which
        // KeepSubscription knows to disconnect the connection it is handed.
        self->DropSubscription();
        self->Send();
      },
      true);
  instance->KeepSubscription(std::move(connection));
}

// Without an instance this does nothing. A callback that has already locked its weak pointer holds
// the instance and may still finish its report.
void OXStartStatistics::Shutdown() {
  std::shared_ptr<OXStartStatistics> instance;
  {
    StartStatisticsHolder& holder = TheStartStatisticsHolder();
    std::lock_guard lock(holder.mutex);
    instance.swap(holder.instance);
  }
  if (instance) instance->DropSubscription();
  // The instance goes here (or when a running callback lets go of it).
}

void OXStartStatistics::KeepSubscription(boost::signals2::connection connection) {
  // Ends up with the connection to give up: the new one if the report is already out, otherwise
  // the one being replaced, as when Init runs again while an instance is waiting. Disconnecting an
  // empty connection has no effect.
  boost::signals2::connection previous;
  {
    std::lock_guard lock(m_mutex);
    // Reported already (inside the subscription itself): nothing to wait for.
    if (m_sent.load()) {
      previous = std::move(connection);
    } else {
      previous = std::exchange(m_subscription, std::move(connection));
    }
  }
  previous.disconnect();
}

void OXStartStatistics::DropSubscription() {
  boost::signals2::connection subscription;
  {
    std::lock_guard lock(m_mutex);
    subscription = std::exchange(m_subscription, boost::signals2::connection());
  }
  subscription.disconnect();
}

// The default for a platform without such a text; MakeMessage then leaves the field unset.
std::optional<std::wstring> OXStartStatistics::GetPlatformText() { return std::nullopt; }

std::int32_t OXStartStatistics::GetUtcOffsetMinutes() {
  // Local and universal time of one and the same second.
  const std::int64_t seconds = oxplatform::GetClock()->WallTimeMicroseconds() / 1000000;
  // The wall clock counts from 1970, but the time zone counts from its own reference date, hence
  // the shift. The moment matters because daylight saving changes the offset.
  const double absolute = static_cast<double>(seconds - oxplatform::kAbsoluteTimeIntervalSince1970);
  // An offset of 19800 seconds gives 330 minutes, and -12600 gives -210.
  return oxplatform::TimeZone::System().SecondsFromGmt(absolute) / 60;
}

oxstatisticsevents::OXStartStatistics OXStartStatistics::MakeMessage() {
  oxstatisticsevents::OXStartStatistics message;
  message.set_osversiontext(StartStatisticsText(GetOsVersionText()));
  // The getters return plain numbers and the casts don't check them, so an override must return
  // values that the message's enums define.
  message.set_bitness(static_cast<oxstatisticsevents::StartBitness>(GetBitness()));
  message.set_platformcode(static_cast<oxstatisticsevents::StartPlatformCode>(GetPlatformCode()));
  // This device names no processor; the field is sent empty.
  message.set_cpuname(std::string());
  // An absent fact leaves its field unset instead of reporting a 0 that could pass for a real
  // value.
  if (const auto memory = GetMemorySize()) message.set_memorysize(*memory);
  if (const auto count = GetCpuCount()) message.set_cpucount(*count);
  if (const auto kind = GetPlatformKind())
    message.set_platformkind(static_cast<oxstatisticsevents::StartPlatformKind>(*kind));
  if (const auto kernel = GetKernelVersion()) message.set_kernelversion(StartStatisticsText(*kernel));
  if (const auto flag = GetPlatformFlag()) message.set_platformflag(*flag);
  if (const auto model = GetModel()) message.set_model(StartStatisticsText(*model));
  message.set_utcoffsetminutes(GetUtcOffsetMinutes());
  if (const auto text = GetPlatformText()) message.set_platformtext(StartStatisticsText(*text));
  oxclientbase::GenericStatisticsWriter::FillCoreData(message);
  return message;
}

void OXStartStatistics::Send() {
  // The exchange lets one caller through even if two callbacks arrive together. It is set before
  // sending, so a connection kept from here on is dropped.
  if (m_sent.exchange(true)) return;
  oxclientbase::kEventNetStrtStat.Send(MakeMessage());
  StartStatisticsHolder& holder = TheStartStatisticsHolder();
  std::shared_ptr<OXStartStatistics> released;
  {
    std::lock_guard lock(holder.mutex);
    // After a Shutdown and another Init the holder may contain a newer instance, which has to stay
    // there to make its own report.
    if (holder.instance.get() == this) released.swap(holder.instance);
  }
  // `released` goes here, unlocked; the caller still holds the instance.
}

}  // namespace oxnetwork
