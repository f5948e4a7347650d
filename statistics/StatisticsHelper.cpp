/*
 * Wires the statistics together at the start and releases the protocol-buffer library at the end.
 * Start prepares what reports draw on, the writer's settings, language and default header, before
 * Install makes the writer reachable for Send.
 */
#include "statistics/StatisticsHelper.h"

#include "statistics/BCommandWriter.h"
#include "statistics/DefaultHeader.h"
#include "statistics/StatisticsConfiguration.h"

#include <google/protobuf/message_lite.h>
#include <google/protobuf/stubs/common.h>

#include <atomic>
#include <utility>

namespace oxclientbase {

void StatisticsHelper::VerifyProtobufVersion() { GOOGLE_PROTOBUF_VERIFY_VERSION; }

oxhelper::StatisticsHandle StatisticsHelper::Start(char processCode,
                                                   const std::shared_ptr<oxhelper::ISettings>& settings,
                                                   const std::shared_ptr<oxshared::IStatisticCommandSender>& sender,
                                                   const std::shared_ptr<IOXBaseClock>& clock,
                                                   const StatisticsConfigurationAdapterFactory& configurationAdapters,
                                                   GenericStatisticsWriter::LanguageProvider languageProvider) {
  GenericStatisticsWriter::SetSettings(settings);
  GenericStatisticsWriter::SetLanguageProvider(std::move(languageProvider));
  // Without a clock the call is skipped, so a provider set earlier stays in place.
  if (clock) oxhelper::StatisticsEvent::SetDefaultHeader(DefaultHeader::Get(processCode, settings, clock));
  const std::shared_ptr<oxhelper::IStatisticsWriter> writer = BCommandWriter::Factory(sender, settings);
  std::shared_ptr<StatisticsConfiguration> configuration;
  // Without a factory the configuration stays empty, and Send then drops each report before
  // serialising it.
  if (configurationAdapters) {
    StatisticsConfiguration::Init(configurationAdapters, settings);
    configuration = StatisticsConfiguration::Get();
  }
  // The installation keeps only weak references, so the writer made here lives on through the
  // returned handle once this local pointer is gone.
  return oxhelper::StatisticsEvent::Install(writer, configuration);
}

void StatisticsHelper::ShutdownProtobuf() {
  static std::atomic<bool> done{false};
  // exchange returns the old value, so of several simultaneous callers exactly one sees false and
  // shuts the library down.
  if (!done.exchange(true)) google::protobuf::ShutdownProtobufLibrary();
}

}  // namespace oxclientbase
