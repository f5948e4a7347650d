/*
 * Keeps two shared connectors fixed at construction and returns a shared owner of each, so a
 * caller may hold one longer than this object lives. Neither is checked: a null passed in comes
 * out as null.
 */
#pragma once
// The info connectors each session of this device gets: no first connector,
// and the screen-resolution connector.

#include <memory>
#include <utility>

#include "app/sessions/ISendInfoClientConnectors.h"

namespace oxapplication {

class SendInfoClientConnectors : public oxbasesession::ISendInfoClientConnectors {
 public:
  SendInfoClientConnectors(std::shared_ptr<void> first,
                           std::shared_ptr<oxbasesession::ISendInfoScreenResolutionClientConnector> screenResolution)
      : m_first(std::move(first)), m_screenResolution(std::move(screenResolution)) {}
  SendInfoClientConnectors(const SendInfoClientConnectors&) = delete;
  SendInfoClientConnectors& operator=(const SendInfoClientConnectors&) = delete;

  std::shared_ptr<void> GetFirstInfoConnector() const override { return m_first; }
  std::shared_ptr<oxbasesession::ISendInfoScreenResolutionClientConnector> GetScreenResolutionConnector()
      const override {
    return m_screenResolution;
  }

 private:
  // Held as void, yet still destroyed correctly, because a shared_ptr remembers the deleter of the
  // type it was created with.
  const std::shared_ptr<void> m_first;
  const std::shared_ptr<oxbasesession::ISendInfoScreenResolutionClientConnector> m_screenResolution;
};

}  // namespace oxapplication
