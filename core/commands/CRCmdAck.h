#pragma once
// The receiver's side of an acknowledged routed command: collects the result
// of handling the command and fires exactly once, either when a handler sets
// the result or, failing that, when the last owner lets it go (then with
// AckResult 6, "not handled by the receiver").
//
// A child shares its parent's content and keeps the parent alive; completing
// the child completes the parent too. Completion is not locked: one
// acknowledgement is completed from one thread.

#include "core/runtime/ByteArrayTuple.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace oxhelper {

class CRCmdAck : public std::enable_shared_from_this<CRCmdAck> {
  // Only the factories below can name it: an acknowledgement is always shared.
  struct Made {
    explicit Made() = default;
  };

 public:
  struct TContent {
    std::int32_t ackResult = 6;
    ByteArrayTuple payload;
  };
  using CompletionFunction = std::function<void(const TContent&)>;

  // A root acknowledgement with its own content (AckResult 6, no payload).
  static std::shared_ptr<CRCmdAck> Create(CompletionFunction completion);
  // A child of `parent`; throws std::bad_weak_ptr when the parent is not held
  // by a shared pointer.
  static std::shared_ptr<CRCmdAck> CreateChild(CRCmdAck& parent, CompletionFunction completion);

  // For the factories' single allocation; `Made` keeps it theirs.
  CRCmdAck(Made, CompletionFunction completion, std::shared_ptr<CRCmdAck> parent);
  CRCmdAck(const CRCmdAck&) = delete;
  CRCmdAck& operator=(const CRCmdAck&) = delete;
  // Completes with the content as it is when not completed before.
  ~CRCmdAck();

  // Stores the payload and the result in the content, then completes.
  void SetResult(const ByteArrayTuple& payload, std::int32_t ackResult);
  // Sets the result that completion will report, without completing.
  void PresetResult(std::int32_t ackResult) { m_content->ackResult = ackResult; }
  // Calls the completion function once with the content, then completes the
  // parent; does nothing the second time.
  void Complete();

  const TContent& GetContent() const { return *m_content; }
  bool IsCompleted() const { return m_completed; }

 private:
  CompletionFunction m_completion;
  std::shared_ptr<CRCmdAck> m_parent;
  // A root's content is its own; a child points at its root's, which the
  // chain of parents keeps alive.
  TContent m_ownContent;
  TContent* m_content;
  bool m_completed = false;
};

}  // namespace oxhelper
