#pragma once
// Error categories of managed-device and remote-management results. Each is one
// process-wide object; numbers without a text of their own get a fallback text.

#include <boost/system/error_code.hpp>

#include <string>

namespace oxhelper::DeviceManagement {

// Results of the managed-device (control centre) requests, name "ManagedDevice".
class ErrorCategory : public boost::system::error_category {
 public:
  const char* name() const noexcept override;
  std::string message(int value) const override;
};

const boost::system::error_category& GetErrorCategory();
boost::system::error_code MakeErrorCode(int value);

}  // namespace oxhelper::DeviceManagement

namespace oxremotemanagement {

// Remote-management results, name "RemoteManagement".
class ErrorCategory : public boost::system::error_category {
 public:
  const char* name() const noexcept override;
  std::string message(int value) const override;
};

// Results of installing the remote-management service, name "RemoteManagementInstallResult".
class InstallResultCategory : public boost::system::error_category {
 public:
  const char* name() const noexcept override;
  std::string message(int value) const override;
};

const boost::system::error_category& GetErrorCategory();
const boost::system::error_category& GetInstallResultCategory();

}  // namespace oxremotemanagement
