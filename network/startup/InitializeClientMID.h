#pragma once
// The first step of the network start: the machine identifier of the
// process. Makes the network side's CClientMID over the machine settings,
// publishes it as MID::GetInstance, connects it to changes of "ClientIC" on the
// client settings (which recompute the generation-0 identifier) and computes
// all its identifiers. A repeated call (a start retried after a failed one)
// replaces the instance and releases the earlier one's connection, so that
// only the published instance follows "ClientIC" and writes "MIDVersion".
//
// Needs the client settings instance (std::logic_error without it); the
// identifiers' settings are the global machine settings, or the client
// settings when none are published. Exceptions of the identifier sources go
// on to the caller.

namespace oxnetwork {

void InitializeClientMID();

}  // namespace oxnetwork
