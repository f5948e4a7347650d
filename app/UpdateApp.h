#pragma once
// The update message's button: opens the application store's page of the
// application this edition should be updated to.

#include <cstdint>
#include <string>

namespace oxapplication {

class UpdateApp {
 public:
  // The store page of the edition; empty for an edition without one.
  static std::string StoreLinkForEdition(std::uint32_t edition);
  // Drops the finished message boxes, then opens the current edition's
  // store page; logs the failure when there is none or it cannot be opened.
  static void OpenStore();
};

}  // namespace oxapplication
