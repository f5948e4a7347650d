#pragma once
// The network side's answer to the device-management requests of client
// processes (control type 71, parameter 1 the function). This device has no
// device-management service, so every request that waits for an answer is
// answered at once, as a request that cannot be served:
//
//  - a send with a reply id (functions 3 and 4: parameter 4; 9: 5; 11: 7):
//    function 5 with the reply id and "IPC not available" (ManagedDevice 16);
//    function 9 with an account-answer UUID (parameter 6) also gets function
//    10 with that UUID, flag false and no account;
//  - function 2: function 2 {6 the request's UUID, 7 false}; 8 and 16: the same
//    function {2 UUID, 3 false}; 12: function 12 {2 UUID} without a key; 13:
//    function 13 {2 UUID, 4 0}.
//
// The answer goes to the connector the request came from. Requests without
// the UUID or reply id to answer, and the notices (functions 1, 7, 14, 15),
// get nothing.

#include <memory>

#include "ipc/IInterProcessNetwork.h"

namespace oxnetwork {

class ControlCenterCommandHandler final : public oxclientbase::IControlCommandHandler {
 public:
  void HandleCommand(const std::shared_ptr<oxhelper::BCommand>& command,
                     const std::shared_ptr<oxhelper::CProcessConnector>& connector) override;
};

}  // namespace oxnetwork
