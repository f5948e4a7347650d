#pragma once
// The usage-statistics event of a version change: sent once when the
// product version is higher than the version of the previous run, or when
// either is unknown ("NET", "VER", "CHNG", with the previous version's
// numbers and the core data). The check runs at the network start in the
// network modes 1 and 3 only.
//
// Init makes the process-wide object while none is pending and subscribes it
// to the statistics configuration; the configuration calls at once when the
// event is enabled already, or later when it becomes enabled. The first call
// with the event enabled disconnects the subscription, sends the event and
// releases the process-wide object. The object is published and released
// under one mutex; nothing is called under it.

#include <boost/signals2/connection.hpp>

#include <functional>
#include <memory>
#include <mutex>

#include "core/runtime/ProductVersion.h"
#include "statistics/OXVersionChanged.pb.h"
#include "statistics/StatisticsConfiguration.h"

namespace oxhelper {
class ISettings;
}

namespace oxnetwork {

class OXVersionChanged {
 public:
  // Subscribes the listener to the event at the statistics configuration.
  using Subscribe = std::function<boost::signals2::connection(
      const oxhelper::StatisticsEvent& event, oxclientbase::StatisticsConfiguration::Listener listener, bool callAtOnce)>;
  using Sender = std::function<void(const oxstatisticsevents::OXVersionChanged& message)>;

  // What the check reaches; empty members take the process's own.
  struct Collaborators {
    // The settings with "PreviousVersion" and "Version" (the machine settings).
    std::shared_ptr<oxhelper::ISettings> settings;
    Subscribe subscribe;
    Sender send;
  };

  OXVersionChanged(const OXVersionChanged&) = delete;
  OXVersionChanged& operator=(const OXVersionChanged&) = delete;
  ~OXVersionChanged();

  // The version check of the network start, with the process's collaborators.
  static void Init();
  static void Init(Collaborators collaborators);
  // The object waiting for its event (none when no event is pending).
  static std::shared_ptr<OXVersionChanged> GetPending();

  // The message of a previous version (its numbers only when its major and
  // build numbers are not 0), with the core data.
  static oxstatisticsevents::OXVersionChanged MakeMessage(const oxhelper::OxVersion& previous);

 private:
  explicit OXVersionChanged(Sender send);

  // The subscription's call: the event's enabled value.
  void EventEnabled(bool enabled, const oxhelper::OxVersion& previous);
  void KeepSubscription(boost::signals2::connection connection);

  const Sender m_send;
  std::mutex m_mutex;
  boost::signals2::connection m_subscription;  // under m_mutex
  bool m_sent = false;                         // under m_mutex
};

}  // namespace oxnetwork
