/*
 * Keeps the open message boxes in a list and works on copies of it. Each method that calls into
 * boxes takes a snapshot first, and changes the list under the mutex in a separate step, so the
 * list may have changed in between.
 */
#include "ipc/COXMessageBoxHandler.h"

#include <algorithm>

namespace oxshared {

COXMessageBoxHandler::~COXMessageBoxHandler() = default;

void COXMessageBoxHandler::AddMessageBox(const std::shared_ptr<IMessageBox>& box) {
  // The boxes' states are read before the lock is taken: no box is called under it.
  std::vector<std::shared_ptr<IMessageBox>> finished;
  for (const auto& listed : GetMessageBoxes()) {
    if (!listed->IsShowing() && listed->IsIdle()) finished.push_back(listed);
  }
  std::lock_guard lock(m_mutex);
  // Matching against the finished boxes by pointer leaves alone a box that another thread added
  // after the snapshot.
  std::erase_if(m_boxes, [&](const std::shared_ptr<IMessageBox>& listed) {
    return std::find(finished.begin(), finished.end(), listed) != finished.end();
  });
  if (box) m_boxes.push_back(box);
}

void COXMessageBoxHandler::CloseMessageBox(std::int32_t origin, std::int32_t id) {
  std::shared_ptr<IMessageBox> match;
  for (const auto& listed : GetMessageBoxes()) {
    if (listed->IsShowing() && listed->GetOrigin() == origin && listed->GetId() == id) {
      match = listed;
      break;
    }
  }
  if (!match) return;
  {
    std::lock_guard lock(m_mutex);
    const auto it = std::find(m_boxes.begin(), m_boxes.end(), match);
    // Another thread closed it meanwhile.
    if (it == m_boxes.end()) return;
    // Erasing comes before Close, so a second thread that chose the same box finds it gone and
    // returns.
    m_boxes.erase(it);
  }
  match->Close();
}

void COXMessageBoxHandler::CloseAllMessageBoxes() {
  const std::vector<std::shared_ptr<IMessageBox>> boxes = GetMessageBoxes();
  for (const auto& box : boxes) box->Close();
  std::lock_guard lock(m_mutex);
  m_boxes.clear();
}

void COXMessageBoxHandler::ClearMessageBoxes() {
  // Outlives the lock, so boxes held only by the list are destroyed after the mutex is released.
  std::vector<std::shared_ptr<IMessageBox>> released;
  {
    std::lock_guard lock(m_mutex);
    released.swap(m_boxes);
  }
}

std::vector<std::shared_ptr<IMessageBox>> COXMessageBoxHandler::GetMessageBoxes() const {
  std::lock_guard lock(m_mutex);
  return m_boxes;
}

}  // namespace oxshared
