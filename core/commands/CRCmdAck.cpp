/*
 * Hands an acknowledgement's content to its completion function at most once, whether through
 * SetResult, Complete or the destructor; m_completed decides which comes first. Complete then goes
 * on up the chain of parents, while the destructor calls its own function alone and afterwards
 * releases its hold on the parent. Since a chain shares one content, a result set on a child is
 * also what its parents report.
 */
#include "core/commands/CRCmdAck.h"

#include "core/runtime/Logging.h"

#include <exception>
#include <utility>

namespace oxhelper {

// One allocation each: the acknowledgement, its content and the count of its owners together.
std::shared_ptr<CRCmdAck> CRCmdAck::Create(CompletionFunction completion) {
  return std::make_shared<CRCmdAck>(Made(), std::move(completion), nullptr);
}

std::shared_ptr<CRCmdAck> CRCmdAck::CreateChild(CRCmdAck& parent, CompletionFunction completion) {
  std::shared_ptr<CRCmdAck> held = parent.shared_from_this();  // std::bad_weak_ptr when not shared
  return std::make_shared<CRCmdAck>(Made(), std::move(completion), std::move(held));
}

// The content is chosen through m_parent because the parameter has been moved from by then; this
// relies on m_parent being declared before m_content.
CRCmdAck::CRCmdAck(Made, CompletionFunction completion, std::shared_ptr<CRCmdAck> parent)
    : m_completion(std::move(completion)),
      m_parent(std::move(parent)),
      m_content(m_parent ? m_parent->m_content : &m_ownContent) {}

CRCmdAck::~CRCmdAck() {
  if (m_completed) return;
  m_completed = true;
  CompletionFunction completion = std::move(m_completion);
  m_completion = nullptr;
  if (!completion) return;
  // An exception that left the destructor would end the program.
  try {
    completion(*m_content);
  } catch (const std::exception& e) {
    LogException(L"CRCmdAck: completion at destruction", e);
  }
}

void CRCmdAck::SetResult(const ByteArrayTuple& payload, std::int32_t ackResult) {
  m_content->payload = payload;
  m_content->ackResult = ackResult;
  Complete();
}

void CRCmdAck::Complete() {
  if (m_completed) return;
  // Set before the call, so that a completion that calls Complete again finds nothing left to do.
  m_completed = true;
  CompletionFunction completion = std::move(m_completion);
  m_completion = nullptr;
  if (completion) completion(*m_content);
  if (m_parent) m_parent->Complete();
}

}  // namespace oxhelper
