#pragma once
// The configuration service of the test deployment, written from the
// exchange's table (not from the device's classes); the transport (the
// in-memory secure networks of the tests, or the lab's secure-network
// service end) hands it each command that arrives for its two service IDs
// and sends back what it answers. It records every command.
//
//   13 (provider registration), class 19:
//     type 1 {1: provider type, 2: feature list (class 37, type 8 {1: list of
//       numbers})}  -> class 19, type 2 {1: 0}
//     type 3 {1: provider type}                -> class 19, type 4 {1: 0}
//     With registrations refused the service answers nothing: the device's
//     secure network then reports the send as not handled.
//   30 (configuration), class 37:
//     type 1 {1: list of numbers (features), 2: list of byte arrays
//       (parameters: class 37, type 4 {1: key, 2: type, 3: value})}
//       -> class 37, type 2 {1: result, 2: list of byte arrays, one per
//          requested feature the service has settings for: class 37, type 7
//          {1: feature, 2: list of byte arrays (settings: class 37, type 6
//          {1: key, 2: value})}}
//   push to a device: class 37, type 3 without parameters.
//
// The instant-support backend at 13: a provider registration of type 17
// carries the provider data (class 21, type 1 {1: the session code}), which
// the record of the registration keeps. On demand the service sends class 21
// to a device from 13 through its push carrier: type 2, the connection
// request {1: code, 2: route value, 3: router, 4: meta data (a command's
// wire form), 5: a number when given, 6: the router's DNS name when given};
// type 3, a notification {1: the notification's wire form}; type 4, a
// registration error {1: code, 2: error, 3: text}. Asked to
// (SetInstantSupportError), it answers every registration of type 17 with a
// registration error of that number, sent once the registration's answer is
// on its way (FlushPushes, which its transport calls then).
//
// A list of numbers is 32-bit little-endian numbers back to back; a list of
// byte arrays holds per element a 32-bit little-endian length and the bytes.
//
// Inferred (nothing fixes the service's own choices; kept minimal): the
// answer types 2 and 4 of class 19, the element type 7 of class 37; a
// feature without settings is left out of the answer; the same settings for
// every device and parameter list.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/peers/wire/WireBCommand.h"

namespace oxtest::peers {

class ConfigurationService {
 public:
  static constexpr std::uint32_t kProviderServiceId = 13;
  static constexpr std::uint32_t kConfigurationServiceId = 30;

  struct Setting {
    std::uint32_t key = 0;
    WireBytesT value;
  };
  using Features = std::map<std::uint32_t, std::vector<Setting>>;

  struct Received {
    std::uint32_t service = 0;
    std::uint32_t sender = 0;
    WireBCommand command;
  };
  struct Parameter {
    std::uint32_t type = 0;
    WireBytesT value;
  };
  // A provider registration (type 1, with its features or its instant-support
  // code) or unregistration (type 3).
  struct Registration {
    std::uint32_t sender = 0;
    std::uint8_t type = 0;
    std::uint32_t providerType = 0;
    std::vector<std::uint32_t> features;
    std::optional<std::int32_t> code;
  };
  static constexpr std::uint32_t kInstantSupportProvider = 17;
  static constexpr std::uint8_t kInstantSupportClass = 21;
  // The backend's connection request for an instant-support session.
  struct InstantSupportConnection {
    std::int32_t code = 0;
    std::uint32_t routeValue = 0;
    std::u16string router;
    WireBCommand metaData;
    std::optional<std::int32_t> number;
    std::u16string dnsName;
  };
  // Carries a command of a service to a device.
  using PushCarrier = std::function<void(std::uint32_t service, std::uint32_t device, const WireBytesT& command)>;
  struct Request {
    std::uint32_t sender = 0;
    std::vector<std::uint32_t> features;
    std::map<std::uint32_t, Parameter> parameters;
  };
  // One line per command handled (for the lab's output).
  using LineObserver = std::function<void(const std::string& line)>;

  explicit ConfigurationService(Features features = {});

  void SetFeatures(Features features);
  void SetRegistrationsAccepted(bool accepted);
  void SetAnswerResult(std::uint32_t result);
  void SetLineObserver(LineObserver observer);

  // The answer to a command (wire form) for the service from the device;
  // empty when the service answers nothing.
  std::optional<WireBytesT> Handle(std::uint32_t service, std::uint32_t sender, const WireBytesT& command);
  static WireBytesT Push();

  void SetPushCarrier(PushCarrier carrier);
  // Class 21 from 13 to the device through the push carrier (nothing without one).
  void SendConnectionRequest(std::uint32_t device, const InstantSupportConnection& request);
  void SendNotification(std::uint32_t device, const WireBCommand& notification);
  void SendRegistrationError(std::uint32_t device, std::int32_t code, std::int32_t error, const std::u16string& text);
  // Every later registration of type 17 is answered with this error too
  // (none: no more).
  void SetInstantSupportError(std::optional<std::int32_t> error);
  // Sends what the answers so far left to send after them.
  void FlushPushes();

  std::vector<Received> Commands() const;
  std::vector<Registration> Registrations() const;
  std::vector<Request> Requests() const;
  // Waits until `count` requests came (a bound, not a measure).
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  static std::vector<std::uint32_t> ReadNumbers(const WireBytesT& bytes);
  // Empty when the list is malformed.
  static std::optional<std::vector<WireBytesT>> ReadList(const WireBytesT& bytes);
  static WireBytesT WriteList(const std::vector<WireBytesT>& elements);

 private:
  std::optional<WireBytesT> AnswerRegistration(std::uint32_t sender, const WireBCommand& command, std::string& line);
  std::optional<WireBytesT> AnswerRequest(std::uint32_t sender, const WireBCommand& command, std::string& line);
  void PushToDevice(std::uint32_t device, const WireBytesT& command);
  static WireBytesT RegistrationErrorCommand(std::int32_t code, std::int32_t error, const std::u16string& text);

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  Features m_features;
  bool m_accepted = true;
  std::uint32_t m_result = 0;
  LineObserver m_observer;
  PushCarrier m_pushCarrier;
  std::optional<std::int32_t> m_instantSupportError;
  // (device, command) to send once the answer that made them is on its way.
  std::vector<std::pair<std::uint32_t, WireBytesT>> m_afterAnswer;
  std::vector<Received> m_commands;
  std::vector<Registration> m_registrations;
  std::vector<Request> m_requests;
};

}  // namespace oxtest::peers
