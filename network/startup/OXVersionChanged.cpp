/*
 * Compares the version stored for the previous run with the present one and reports a rise, or an
 * unknown version, through a statistics event. Init returns early if there is nothing to report;
 * otherwise it files a pending object and subscribes a callback that refers to it weakly. The
 * first enabled call marks the object as sent, sends the message and takes the object out of the
 * holder. The holder's mutex guards the pending pointer, the object's own mutex its subscription
 * and sent mark.
 */
#include "network/startup/OXVersionChanged.h"

#include <utility>

#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/ISettings.h"
#include "core/settings/MachineSettings.h"
#include "statistics/ClientStatisticsEvent.h"
#include "statistics/GenericStatisticsWriter.h"

namespace oxnetwork {
namespace {

struct PendingVersionChange {
  std::mutex mutex;
  std::shared_ptr<OXVersionChanged> pending;
};

PendingVersionChange& ThePendingVersionChange() {
  // Never destroyed: the configuration may call its listener while the process ends.
  static auto* const holder = new PendingVersionChange();
  return *holder;
}

// Fills just the members left empty, so a caller can replace one and keep the process's own for
// the rest. The settings may still be null afterwards, which Init checks.
OXVersionChanged::Collaborators Filled(OXVersionChanged::Collaborators collaborators) {
  if (!collaborators.settings) collaborators.settings = GetGlobalMachineSettings();
  if (!collaborators.subscribe) collaborators.subscribe = &oxclientbase::StatisticsConfiguration::Subscribe;
  if (!collaborators.send) {
    collaborators.send = [](const oxstatisticsevents::OXVersionChanged& message) {
      oxclientbase::kEventNetVerChng.Send(message);
    };
  }
  return collaborators;
}

}  // namespace

OXVersionChanged::OXVersionChanged(Sender send) : m_send(std::move(send)) {}

// A plain signals2 connection stays connected when destroyed, so it is disconnected by hand.
OXVersionChanged::~OXVersionChanged() { m_subscription.disconnect(); }

void OXVersionChanged::Init() { Init(Collaborators{}); }

void OXVersionChanged::Init(Collaborators collaborators) {
  collaborators = Filled(std::move(collaborators));
  if (!collaborators.settings) return;
  const oxhelper::OxVersion previous(collaborators.settings->GetString(oxhelper::GlobalSettingsKeys::PreviousVersion));
  const oxhelper::OxVersion current(collaborators.settings->GetString(oxhelper::GlobalSettingsKeys::Version));
  // Stops only when both versions are valid and the previous one is equal or higher: 15.3 to 15.3
  // and 15.4 to 15.3 end here, 15.2 to 15.3 goes on. If either is invalid the check also goes on.
  if (previous.IsValid() && current.IsValid() && previous.IsAtLeast(current)) return;

  std::shared_ptr<OXVersionChanged> object;
  {
    PendingVersionChange& holder = ThePendingVersionChange();
    std::lock_guard lock(holder.mutex);
    // The constructor is private, which rules out make_shared. If an object is already pending it
    // is reused with its first sender, and this call's sender is not taken.
    if (!holder.pending) holder.pending.reset(new OXVersionChanged(collaborators.send));
    object = holder.pending;
  }
  const std::weak_ptr<OXVersionChanged> weak = object;
  boost::signals2::connection connection = collaborators.subscribe(
      oxclientbase::kEventNetVerChng,
      [weak, previous](const oxhelper::StatisticsEvent&, bool enabled) {
        // `self` keeps the object alive through EventEnabled, which gives up the holder's
        // reference before it returns.
        if (const std::shared_ptr<OXVersionChanged> self = weak.lock()) self->EventEnabled(enabled, previous);
      },
      true);
  object->KeepSubscription(std::move(connection));
}

std::shared_ptr<OXVersionChanged> OXVersionChanged::GetPending() {
  PendingVersionChange& holder = ThePendingVersionChange();
  std::lock_guard lock(holder.mutex);
  return holder.pending;
}

oxstatisticsevents::OXVersionChanged OXVersionChanged::MakeMessage(const oxhelper::OxVersion& previous) {
  oxstatisticsevents::OXVersionChanged message;
  // With an incomplete previous version the message still goes out, only without the three
  // numbers.
  if (!previous.IsIncomplete()) {
    message.set_previousmajor(previous.GetMajor());
    message.set_previousminor(previous.GetMinor());
    message.set_previousbuild(previous.GetBuild());
  }
  oxclientbase::GenericStatisticsWriter::FillCoreData(message);
  return message;
}

void OXVersionChanged::KeepSubscription(boost::signals2::connection connection) {
  // Takes the connection to give up: the new one if the event is already sent, else the older one
  // left by an earlier Init, so that one subscription at most is kept.
  boost::signals2::connection previous;
  {
    std::lock_guard lock(m_mutex);
    // Sent already (inside the subscription itself): nothing to wait for.
    if (m_sent) {
      previous = std::move(connection);
    } else {
      previous = std::exchange(m_subscription, std::move(connection));
    }
  }
  previous.disconnect();
}

void OXVersionChanged::EventEnabled(bool enabled, const oxhelper::OxVersion& previous) {
  if (!enabled) return;
  boost::signals2::connection subscription;
  {
    std::lock_guard lock(m_mutex);
    if (m_sent) return;
    // The mark is set and the connection taken in one locked step, so KeepSubscription either
    // stored its connection before this and it is disconnected here, or sees the mark and
    // disconnects it itself.
    m_sent = true;
    subscription = std::exchange(m_subscription, boost::signals2::connection());
  }
  subscription.disconnect();
  // Runs unlocked, as the sender may be any function; m_send is const and needs no mutex.
  m_send(MakeMessage(previous));
  std::shared_ptr<OXVersionChanged> released;
  {
    PendingVersionChange& holder = ThePendingVersionChange();
    std::lock_guard lock(holder.mutex);
    // Once this is swapped out, GetPending returns none and a later Init can file a new object.
    if (holder.pending.get() == this) released.swap(holder.pending);
  }
  // `released` goes here, unlocked; the caller still holds the object.
}

}  // namespace oxnetwork
