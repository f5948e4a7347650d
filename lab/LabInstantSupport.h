#pragma once
// The lab's instant-support road (oxlab --instant-support-password P): a
// partner asks the master for a session code ("RequestInstantSupport"); when
// a device registered that code with the backend at 13 (and has not
// withdrawn it), the master grants the partner a route through the lab's
// router, and the backend sends that device the connection request for the
// same router and route, with the meta data the device's session takes: the
// password's verifier (221) and salt (222) for P under the code's SRP
// identifier (tests/peers/wire/WireSessionCode.h), and the partner's name
// (204, its ID as people read it). A code no device holds gets no route.

#include "tests/peers/configuration/ConfigurationService.h"
#include "tests/peers/master/MasterPeer.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace oxlab {

class LabInstantSupport {
 public:
  using Line = std::function<void(const std::string& line)>;

  LabInstantSupport(oxtest::peers::ConfigurationService& configuration, std::string password, Line line);

  // The master's table (its grant function calls Grant).
  oxtest::peers::MasterPeer::InstantSupport Table(const std::string& router);
  // True when a device holds the grant's code: its connection request is sent.
  bool Grant(const oxtest::peers::MasterPeer::InstantSupportGrant& grant);
  // The device that holds the code now (none when none does).
  std::optional<std::uint32_t> HolderOf(std::int32_t code) const;

 private:
  oxtest::peers::ConfigurationService& configuration_;
  const std::string password_;
  const Line line_;
};

}  // namespace oxlab
