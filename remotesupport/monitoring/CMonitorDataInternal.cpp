/*
 * Holds a map of child values that is moved in at construction and stays constant, under a type
 * code of -1 that no leaf value uses.
 */
#include "remotesupport/monitoring/CMonitorDataInternal.h"

#include <utility>

namespace oxremotesupport {

CMonitorDataInternal::CMonitorDataInternal(Children children) : m_children(std::move(children)) {}

std::int32_t CMonitorDataInternal::GetType() const { return -1; }

const CMonitorDataInternal::Children& CMonitorDataInternal::GetChildren() const { return m_children; }

}  // namespace oxremotesupport
