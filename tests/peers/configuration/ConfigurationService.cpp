/*
 * Plays the service side of the configuration exchange: it answers a device's registrations and
 * requests from a table of settings and records what arrives for the tests to read. Handle parses
 * a command, lets AnswerRegistration or AnswerRequest build the reply by service ID and class, and
 * returns it for the transport to send. Commands the service starts itself go through
 * PushToDevice, while a registration error waits in m_afterAnswer until FlushPushes is called
 * after the answer. One mutex guards settings, callbacks and records; it is not recursive, so it
 * is released before the observer or the carrier runs.
 */
#include "tests/peers/configuration/ConfigurationService.h"

#include <sstream>
#include <utility>

namespace oxtest::peers {

namespace {

constexpr std::uint8_t kProviderClass = 19;
constexpr std::uint8_t kServiceClass = 37;
constexpr std::uint8_t kRegisterType = 1;
constexpr std::uint8_t kUnregisterType = 3;
constexpr std::uint8_t kRequestType = 1;
constexpr std::uint8_t kAnswerType = 2;
constexpr std::uint8_t kPushType = 3;
constexpr std::uint8_t kFeatureListType = 8;
constexpr std::uint8_t kElementType = 7;
constexpr std::uint8_t kSettingType = 6;
constexpr std::uint8_t kInstantSupportRequestType = 2;
constexpr std::uint8_t kInstantSupportNotificationType = 3;
constexpr std::uint8_t kInstantSupportErrorType = 4;

// The caller must make sure that four bytes are there. The lowest byte comes first: 2, 1, 0, 0
// reads as 2 + 256 = 258. Widening before the shift keeps the top byte out of the sign bit of an
// int.
std::uint32_t ReadListWord(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void PutListWord(WireBytesT& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::string Joined(const std::vector<std::uint32_t>& numbers) {
  std::ostringstream text;
  for (std::size_t i = 0; i < numbers.size(); ++i) text << (i ? "," : "") << numbers[i];
  return text.str();
}

// Only a value of type 1 with exactly four bytes is shown as a number; everything else is shown as
// quoted text, so key 19 of type 2 with the bytes of "de" gives 19="de".
std::string ParameterText(std::uint32_t key, const ConfigurationService::Parameter& parameter) {
  std::ostringstream text;
  text << key << "=";
  if (parameter.type == 1 && parameter.value.size() == 4) {
    text << ReadListWord(parameter.value.data());
  } else {
    text << '"' << std::string(parameter.value.begin(), parameter.value.end()) << '"';
  }
  return text.str();
}

}  // namespace

ConfigurationService::ConfigurationService(Features features) : m_features(std::move(features)) {}

// Replaces the whole table, so features missing from the new one are no longer answered. Nothing
// is sent to the devices here; they see the change with their next request.
void ConfigurationService::SetFeatures(Features features) {
  std::lock_guard lock(m_mutex);
  m_features = std::move(features);
}

// Affects only the answer: a refused registration is still recorded.
void ConfigurationService::SetRegistrationsAccepted(bool accepted) {
  std::lock_guard lock(m_mutex);
  m_accepted = accepted;
}

// The number goes into parameter 1 of later request answers; the settings are sent along whatever
// it is.
void ConfigurationService::SetAnswerResult(std::uint32_t result) {
  std::lock_guard lock(m_mutex);
  m_result = result;
}

void ConfigurationService::SetLineObserver(LineObserver observer) {
  std::lock_guard lock(m_mutex);
  m_observer = std::move(observer);
}

std::vector<std::uint32_t> ConfigurationService::ReadNumbers(const WireBytesT& bytes) {
  std::vector<std::uint32_t> numbers;
  // One to three bytes left over at the end are dropped without an error. The eight bytes 9, 0, 0,
  // 0, 5, 0, 0, 0 give 9 and 5.
  for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) numbers.push_back(ReadListWord(bytes.data() + at));
  return numbers;
}

// Walks the bytes as length and content pairs. Empty input is a valid list without elements; a cut
// length or an element longer than the rest makes the whole list fail, so no partial result gets
// out.
std::optional<std::vector<WireBytesT>> ConfigurationService::ReadList(const WireBytesT& bytes) {
  std::vector<WireBytesT> elements;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 4) return std::nullopt;
    const std::uint32_t length = ReadListWord(bytes.data() + at);
    at += 4;
    // The comparison is made against the remaining bytes because at never exceeds the size, so the
    // subtraction cannot wrap, whereas at + length could where size_t has 32 bits.
    if (length > bytes.size() - at) return std::nullopt;
    elements.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                          bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  }
  return elements;
}

// The inverse of ReadList: the two bytes of "de" become 2, 0, 0, 0, 'd', 'e'. An empty element
// still takes its four length bytes, so the number of elements survives the round trip.
WireBytesT ConfigurationService::WriteList(const std::vector<WireBytesT>& elements) {
  WireBytesT out;
  for (const WireBytesT& element : elements) {
    PutListWord(out, static_cast<std::uint32_t>(element.size()));
    out.insert(out.end(), element.begin(), element.end());
  }
  return out;
}

WireBytesT ConfigurationService::Push() { return WireBCommand(kPushType, kServiceClass).Serialize(); }

void ConfigurationService::SetPushCarrier(PushCarrier carrier) {
  std::lock_guard lock(m_mutex);
  m_pushCarrier = std::move(carrier);
}

void ConfigurationService::SetInstantSupportError(std::optional<std::int32_t> error) {
  std::lock_guard lock(m_mutex);
  m_instantSupportError = error;
}

void ConfigurationService::PushToDevice(std::uint32_t device, const WireBytesT& command) {
  // The carrier is copied under the lock and called outside it, so it may call back into the
  // service without blocking on the mutex. A carrier replaced in the meantime still gets this one
  // command.
  PushCarrier carrier;
  {
    std::lock_guard lock(m_mutex);
    carrier = m_pushCarrier;
  }
  if (carrier) carrier(kProviderServiceId, device, command);
}

void ConfigurationService::SendConnectionRequest(std::uint32_t device, const InstantSupportConnection& request) {
  WireBCommand command(kInstantSupportRequestType, kInstantSupportClass);
  // The cast keeps the bits of a negative code: -1 travels as 4294967295 and turns back into -1
  // when cast to a signed number.
  command.SetUInt(1, static_cast<std::uint32_t>(request.code));
  command.SetUInt(2, request.routeValue);
  command.SetText(3, request.router);
  command.params[4] = request.metaData.Serialize();
  // The number and the DNS name are left out entirely when not given, so the device can tell a
  // missing number from a zero.
  if (request.number) command.SetUInt(5, static_cast<std::uint32_t>(*request.number));
  if (!request.dnsName.empty()) command.SetText(6, request.dnsName);
  PushToDevice(device, command.Serialize());
}

void ConfigurationService::SendNotification(std::uint32_t device, const WireBCommand& notification) {
  WireBCommand command(kInstantSupportNotificationType, kInstantSupportClass);
  command.params[1] = notification.Serialize();
  PushToDevice(device, command.Serialize());
}

// Shared by the error sent on demand and the one queued by a registration, so both have the same
// form on the wire.
WireBytesT ConfigurationService::RegistrationErrorCommand(std::int32_t code, std::int32_t error,
                                                          const std::u16string& text) {
  WireBCommand command(kInstantSupportErrorType, kInstantSupportClass);
  command.SetUInt(1, static_cast<std::uint32_t>(code));
  command.SetUInt(2, static_cast<std::uint32_t>(error));
  command.SetText(3, text);
  return command.Serialize();
}

void ConfigurationService::SendRegistrationError(std::uint32_t device, std::int32_t code, std::int32_t error,
                                                 const std::u16string& text) {
  PushToDevice(device, RegistrationErrorCommand(code, error, text));
}

void ConfigurationService::FlushPushes() {
  std::vector<std::pair<std::uint32_t, WireBytesT>> pushes;
  {
    std::lock_guard lock(m_mutex);
    // The swap empties the queue, so each push goes out once even when flushes overlap. Sending
    // must wait until the lock is gone, since PushToDevice takes it again; pushes queued meanwhile
    // stay for the next flush.
    pushes.swap(m_afterAnswer);
  }
  for (const auto& [device, command] : pushes) PushToDevice(device, command);
}

std::optional<WireBytesT> ConfigurationService::Handle(std::uint32_t service, std::uint32_t sender,
                                                       const WireBytesT& bytes) {
  const std::optional<WireBCommand> command = WireBCommand::Parse(bytes);
  std::optional<WireBytesT> answer;
  std::string line;
  LineObserver observer;
  {
    std::lock_guard lock(m_mutex);
    // Recorded before anything is decided, so commands that get no answer are kept too. Bytes that
    // do not parse leave only a line for the observer.
    if (command) m_commands.push_back(Received{service, sender, *command});
    observer = m_observer;
  }
  if (!command) {
    line = "configuration: a command to " + std::to_string(service) + " that does not parse";
  } else if (service == kProviderServiceId && command->Class() == kProviderClass) {
    // Both answer methods take the mutex themselves, which is why the block above has to end
    // first.
    answer = AnswerRegistration(sender, *command, line);
  } else if (service == kConfigurationServiceId && command->Class() == kServiceClass &&
             command->type == kRequestType) {
    answer = AnswerRequest(sender, *command, line);
  } else {
    line = "configuration: command class " + std::to_string(command->Class()) + " type " +
           std::to_string(command->type) + " to " + std::to_string(service) + " from " + std::to_string(sender) +
           " (not answered)";
  }
  // The records were changed under the mutex, so a waiter in WaitForRequests cannot miss them
  // although the notification comes without the lock. Other commands wake it as well; its
  // condition sorts those out.
  m_changed.notify_all();
  // The observer runs on the caller's thread after the notification, so a woken waiter may look
  // before the line has been delivered.
  if (observer && !line.empty()) observer(line);
  return answer;
}

std::optional<WireBytesT> ConfigurationService::AnswerRegistration(std::uint32_t sender, const WireBCommand& command,
                                                                   std::string& line) {
  Registration registration;
  registration.sender = sender;
  registration.type = command.type;
  registration.providerType = command.GetUInt(1).value_or(0);
  if (const auto list = command.params.find(2); list != command.params.end()) {
    const std::optional<WireBCommand> data = WireBCommand::Parse(list->second);
    // Parameter 2 is itself a command, and its class tells the two uses apart: class 21 brings a
    // session code, class 37 a feature list. One registration therefore fills code or features,
    // not both.
    if (registration.providerType == kInstantSupportProvider && data && data->Class() == kInstantSupportClass) {
      if (const std::optional<std::uint32_t> code = data->GetUInt(1)) registration.code = static_cast<std::int32_t>(*code);
    }
    // A second name for the data parsed above, not a second parse.
    if (const std::optional<WireBCommand>& features = data;
        features && features->Class() == kServiceClass && features->type == kFeatureListType) {
      if (const auto numbers = features->params.find(1); numbers != features->params.end()) {
        registration.features = ReadNumbers(numbers->second);
      }
    }
  }
  bool accepted = false;
  std::optional<std::int32_t> error;
  {
    // The registration is recorded and the settings that decide its answer are read in one step,
    // so a setter on another thread takes effect either before or after it as a whole.
    std::lock_guard lock(m_mutex);
    m_registrations.push_back(registration);
    accepted = m_accepted;
    // The error belongs to an accepted registration that carries a code; without a code there
    // would be nothing to put into the error command.
    if (accepted && command.type == kRegisterType && registration.code) error = m_instantSupportError;
  }
  const std::string what = command.type == kRegisterType
                               ? "registers as provider " + std::to_string(registration.providerType) +
                                     (registration.code ? " with session code " + std::to_string(*registration.code)
                                                        : " with features {" + Joined(registration.features) + "}")
                           : command.type == kUnregisterType ? "unregisters as provider"
                                                             : "sends class 19 type " + std::to_string(command.type);
  line = "configuration: " + std::to_string(sender) + " " + what + (accepted ? "" : " (refused)");
  if (error) {
    line += "; answered with instant-support error " + std::to_string(*error);
    std::lock_guard lock(m_mutex);
    // The answer has not left yet, being this method's return value, so the error is only queued
    // here. Reading the code is valid because error is set only when there is one.
    m_afterAnswer.emplace_back(sender, RegistrationErrorCommand(*registration.code, *error, u"session code refused"));
  }
  // No value means that the device gets no answer, which is how a refusal shows on the wire. Types
  // other than 1 and 3 end here as well, though they were recorded.
  if (!accepted || (command.type != kRegisterType && command.type != kUnregisterType)) return std::nullopt;
  // The answer's type is one above the command's: 1 gives 2 and 3 gives 4.
  WireBCommand answer(static_cast<std::uint8_t>(command.type + 1), kProviderClass);
  answer.SetUInt(1, 0);
  return answer.Serialize();
}

std::optional<WireBytesT> ConfigurationService::AnswerRequest(std::uint32_t sender, const WireBCommand& command,
                                                              std::string& line) {
  Request request;
  request.sender = sender;
  if (const auto features = command.params.find(1); features != command.params.end()) {
    request.features = ReadNumbers(features->second);
  }
  if (const auto list = command.params.find(2); list != command.params.end()) {
    // A malformed list counts as no parameters at all, and the request is still answered.
    for (const WireBytesT& bytes : ReadList(list->second).value_or(std::vector<WireBytesT>())) {
      const std::optional<WireBCommand> parameter = WireBCommand::Parse(bytes);
      // A parameter without a readable key is skipped while the others are kept.
      if (!parameter || !parameter->GetUInt(1)) continue;
      Parameter value;
      value.type = parameter->GetUInt(2).value_or(0);
      if (const auto found = parameter->params.find(3); found != parameter->params.end()) value.value = found->second;
      // A repeated key keeps its last value. The map also sorts the keys, so the line lists them
      // in ascending order whatever order the device used.
      request.parameters[*parameter->GetUInt(1)] = value;
    }
  }
  std::vector<WireBytesT> elements;
  std::uint32_t result = 0;
  {
    std::lock_guard lock(m_mutex);
    // Recording and the lookup of all features share one lock, so SetFeatures cannot mix old and
    // new settings within one answer. The elements follow the order of the request.
    m_requests.push_back(request);
    result = m_result;
    for (const std::uint32_t feature : request.features) {
      const auto settings = m_features.find(feature);
      // With settings for 9 only, a request for 9 and 5 gets one element.
      if (settings == m_features.end()) continue;
      std::vector<WireBytesT> list;
      for (const Setting& setting : settings->second) {
        WireBCommand encoded(kSettingType, kServiceClass);
        encoded.SetUInt(1, setting.key);
        encoded.params[2] = setting.value;
        list.push_back(encoded.Serialize());
      }
      WireBCommand element(kElementType, kServiceClass);
      element.SetUInt(1, feature);
      // A feature that is in the table with an empty list still gets its element, just without
      // parameter 2; this differs from a feature the table lacks.
      if (!list.empty()) element.params[2] = WriteList(list);
      elements.push_back(element.Serialize());
    }
  }
  std::string parameters;
  for (const auto& [key, parameter] : request.parameters) {
    parameters += (parameters.empty() ? "" : " ") + ParameterText(key, parameter);
  }
  line = "configuration: " + std::to_string(sender) + " asks for features {" + Joined(request.features) + "} with " +
         parameters + "; " + std::to_string(elements.size()) + " answered";
  WireBCommand answer(kAnswerType, kServiceClass);
  answer.SetUInt(1, result);
  // When no feature matched, the answer still goes out and carries only the result.
  if (!elements.empty()) answer.params[2] = WriteList(elements);
  return answer.Serialize();
}

// Returns a copy, as the next two do, so the caller can go through it without the lock while more
// commands arrive.
std::vector<ConfigurationService::Received> ConfigurationService::Commands() const {
  std::lock_guard lock(m_mutex);
  return m_commands;
}

std::vector<ConfigurationService::Registration> ConfigurationService::Registrations() const {
  std::lock_guard lock(m_mutex);
  return m_registrations;
}

std::vector<ConfigurationService::Request> ConfigurationService::Requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

bool ConfigurationService::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  // Counts the requests since the service was made, not since this call, so it returns at once
  // when enough are already there. The result is false if the time runs out first.
  return m_changed.wait_for(lock, timeout, [&] { return m_requests.size() >= count; });
}

}  // namespace oxtest::peers
