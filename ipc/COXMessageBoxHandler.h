#pragma once
// The list of open message boxes, through which boxes are closed by origin
// and id or all at once. One mutex guards the list; no box is called while
// it is held.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ipc/IMessageBox.h"

namespace oxshared {

class COXMessageBoxHandler {
 public:
  COXMessageBoxHandler() = default;
  COXMessageBoxHandler(const COXMessageBoxHandler&) = delete;
  COXMessageBoxHandler& operator=(const COXMessageBoxHandler&) = delete;
  virtual ~COXMessageBoxHandler();

  // Drops every listed box that is neither showing nor awaiting an answer,
  // then appends the box.
  void AddMessageBox(const std::shared_ptr<IMessageBox>& box);
  // Takes the first showing box of that origin and id out of the list and
  // closes it; other boxes stay. Nothing when no showing box matches.
  void CloseMessageBox(std::int32_t origin, std::int32_t id);
  // Closes every listed box, then empties the list.
  virtual void CloseAllMessageBoxes();
  // Empties the list, closing nothing.
  void ClearMessageBoxes();

  std::vector<std::shared_ptr<IMessageBox>> GetMessageBoxes() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<std::shared_ptr<IMessageBox>> m_boxes;
};

}  // namespace oxshared
