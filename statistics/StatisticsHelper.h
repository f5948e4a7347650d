#pragma once
// The start and stop of the usage statistics, as the application's start and
// stop sequences call them.
//
// Start: the settings and the language provider for the core data; the
// default header (with a clock only); the queued writer over the sender; the
// process's configuration connected to its adapter (with an adapter factory
// only: without one nothing is ever reported); both installed for
// StatisticsEvent::Send. The caller keeps the handle and gives it to
// StatisticsEvent::Uninstall at the stop, then calls
// StatisticsConfiguration::Shutdown and, near the end, ShutdownProtobuf.

#include "statistics/GenericStatisticsWriter.h"
#include "statistics/IStatisticCommandSender.h"
#include "statistics/IStatisticsConfigurationAdapter.h"
#include "statistics/StatisticsEvent.h"

#include <memory>

namespace oxhelper {
class ISettings;
}

namespace oxclientbase {

class IOXBaseClock;

class StatisticsHelper {
 public:
  // Ends the process (the runtime's fatal error) when the protocol-buffer
  // runtime does not fit the headers the program was built with.
  static void VerifyProtobufVersion();
  static oxhelper::StatisticsHandle Start(char processCode, const std::shared_ptr<oxhelper::ISettings>& settings,
                                          const std::shared_ptr<oxshared::IStatisticCommandSender>& sender,
                                          const std::shared_ptr<IOXBaseClock>& clock,
                                          const StatisticsConfigurationAdapterFactory& configurationAdapters,
                                          GenericStatisticsWriter::LanguageProvider languageProvider);
  // Once per process; no message may be used afterwards.
  static void ShutdownProtobuf();
};

}  // namespace oxclientbase
