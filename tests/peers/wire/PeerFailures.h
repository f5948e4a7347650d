#pragma once
// What the peers do with a failure of their own (a server that cannot listen)
// and how they learn whether the run they serve has failed (their logs are
// then written to the standard error). The test programs' main connects both
// to the test framework; without that, a failure is written to the standard
// error and no run counts as failed. The peers themselves never use the test
// framework, so that programs without it (the local lab) can run them.

#include <functional>
#include <string>

namespace oxtest::peers {

using PeerFailureReporter = std::function<void(const std::string& message)>;
using PeerRunFailedQuery = std::function<bool()>;

// Empty functions restore the defaults.
void SetPeerFailureHandlers(PeerFailureReporter report, PeerRunFailedQuery failed);
void ReportPeerFailure(const std::string& message);
bool PeerRunFailed();

}  // namespace oxtest::peers
