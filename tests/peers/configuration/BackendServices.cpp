/*
 * Connects three service IDs of a keep-alive server to the configuration service and the
 * statistics sink through one secure-network service end. A router command for an ID goes to the
 * service end, which has a handler registered for that ID, and the result is returned to the
 * keep-alive server. Pushes go the other way, from the configuration service through the service
 * end and out as router commands. The callbacks capture this object, so the destructor detaches
 * those held by the keep-alive server.
 */
#include "tests/peers/configuration/BackendServices.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <string>
#include <utility>
#include <vector>

#include "tests/peers/keepalive/KeepAlivePeer.h"

namespace oxtest::peers {
namespace {

constexpr std::uint8_t kBackendProviderClass = 19;
constexpr std::uint8_t kConfigurationClass = 37;
constexpr std::uint8_t kBackendStatisticsClass = 35;
// A router command of one parameter command, acknowledgement and no-route answer wanted.
constexpr std::uint16_t kCommandKind = 1;
constexpr std::uint16_t kAcknowledgementWanted = 4 | 8;

// The constructor attaches and the destructor detaches exactly these IDs; a new service needs an
// entry here as well as its AddService call.
const std::uint32_t kServiceIds[] = {ConfigurationService::kProviderServiceId,
                                     ConfigurationService::kConfigurationServiceId, StatisticsSink::kServiceId};

}  // namespace

// The parts are connected to each other first and the IDs attached to the keep-alive server last,
// so the first command to arrive finds its handler and outbound path in place.
BackendServices::BackendServices(KeepAlivePeer& keepAlive, ConfigurationService::Features features, LineObserver lines,
                                 std::function<boost::posix_time::ptime()> clock)
    : m_keepAlive(keepAlive),
      m_lines(std::move(lines)),
      m_configuration(std::move(features)),
      m_end(nullptr, clock ? std::move(clock) : [] { return boost::posix_time::second_clock::universal_time(); }) {
  m_configuration.SetLineObserver([this](const std::string& line) { Line(line); });
  // One handler serves both configuration IDs; the ID passed along tells the service which was
  // addressed.
  const auto configuration = [this](std::uint32_t id, std::uint32_t sender, const WireBytesT& command) {
    return m_configuration.Handle(id, sender, command);
  };
  m_end.AddService(ConfigurationService::kProviderServiceId, kBackendProviderClass, configuration);
  m_end.AddService(ConfigurationService::kConfigurationServiceId, kConfigurationClass, configuration);
  m_end.AddService(StatisticsSink::kServiceId, kBackendStatisticsClass,
                   [this](std::uint32_t, std::uint32_t sender, const WireBytesT& command) {
                     // Handle runs before the batches are read, so that a batch brought by this
                     // command can be the last one, which is reported.
                     std::optional<WireBytesT> answer = m_statistics.Handle(sender, command);
                     const std::vector<StatisticsSink::Batch> batches = m_statistics.Batches();
                     if (!batches.empty()) {
                       Line(StatisticsSink::Line(batches.back()));
                       for (const std::string& line : StatisticsSink::SessionLines(batches.back())) Line(line);
                     }
                     return answer;
                   });
  m_end.SetOutbound([this](std::uint32_t service, std::uint32_t device, const WireBytesT& packet) {
    return m_keepAlive.SendRouterCommandToDevice(device, kCommandKind, service, packet, kAcknowledgementWanted);
  });
  m_configuration.SetPushCarrier([this](std::uint32_t service, std::uint32_t device, const WireBytesT& command) {
    // Parsed for the log line only: a command that does not parse is shown as class 0 type 0 and
    // is still pushed.
    const std::optional<WireBCommand> parsed = WireBCommand::Parse(command);
    const std::string what = "class " + std::to_string(parsed ? parsed->Class() : 0) + " type " +
                             std::to_string(parsed ? parsed->type : 0) + " from " + std::to_string(service) + " to " +
                             std::to_string(device);
    // The description is captured by value because the completion may run after this function has
    // returned.
    m_end.Push(service, device, command, [this, what](const boost::system::error_code& error) {
      Line("configuration: " + what + (error ? " not delivered: " + error.message() : " delivered"));
    });
  });
  for (const std::uint32_t id : kServiceIds) {
    m_keepAlive.SetService(
        id,
        [this, id](const KeepAlivePeer::RouterCommand& command) {
          return m_end.OnRouterCommand(id, command.sender, command.payload);
        },
        [this](const KeepAlivePeer::RouterCommand&) { m_configuration.FlushPushes(); });
  }
}

BackendServices::~BackendServices() {
  for (const std::uint32_t id : kServiceIds) m_keepAlive.SetService(id, {});
  // The carrier uses m_end, which is declared after m_configuration and so destroyed before it;
  // clearing it here keeps the configuration service from calling into a destroyed service end.
  m_configuration.SetPushCarrier({});
}

void BackendServices::Line(const std::string& line) const {
  if (m_lines) m_lines(line);
}

}  // namespace oxtest::peers
