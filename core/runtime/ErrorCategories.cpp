/*
 * Gives three families of numeric results readable texts through boost error categories. Each
 * family has an array whose index is the error number, and message() reads it through Lookup,
 * falling back to a text with the number when Lookup returns null. One constant object per
 * category lives here; the getters hand out references to it, and MakeErrorCode pairs a device
 * management number with its object. A number means something only with its category: 11 is
 * Already Managed Device, Permission denied or Install result not available.
 */
#include "core/runtime/ErrorCategories.h"

#include <array>
#include <cstddef>

namespace {

// Looks the value up in a table indexed by number; a null entry has no text.
template <std::size_t N>
const char* Lookup(const std::array<const char*, N>& table, int value) {
  // The sign is tested first because a negative int must not be used as an index. For the table of
  // 19 entries, 18 is the last value accepted.
  if (value < 0 || static_cast<std::size_t>(value) >= N) return nullptr;
  return table[static_cast<std::size_t>(value)];
}

// Position is meaning here: inserting or removing an entry shifts every later text to another
// number, so a number without a text keeps a nullptr. The array length must grow with an appended
// entry; too many initialisers do not compile, while missing ones at the end become null.
constexpr std::array<const char*, 19> kDeviceManagementTexts = {
    "Success",                                // 0
    "DatabaseError",                          // 1
    "Request data was invalid",               // 2
    "Permission denied",                      // 3
    "Invalid parameter",                      // 4
    "Request conflicted with existing data",  // 5
    "custom error",                           // 6
    "Internal server error",                  // 7
    "Invalid response",                       // 8
    nullptr,                                  // 9
    "Wrong Password",                         // 10
    "Already Managed Device",                 // 11
    "Bruteforce Protection",                  // 12
    nullptr,                                  // 13
    "Authentication failed",                  // 14
    "Unhandled",                              // 15
    "IPC not available",                      // 16
    nullptr,                                  // 17
    "Not Connected",                          // 18
};

// Numbered separately from the table above: Permission denied is 11 here and 3 there. Of the
// values 0 to 50 only 44 has no text.
constexpr std::array<const char*, 51> kRemoteManagementTexts = {
    "Success",                                          // 0
    "Vessk error",                                      // 1
    "OS not supported",                                 // 2
    "Invalid request",                                  // 3
    "Invalid Check-ID",                                 // 4
    "Invalid WendrakeID",                               // 5
    "Master error",                                     // 6
    "Invalid AccountID",                                // 7
    "Invalid payload",                                  // 8
    "Invalid sender type",                              // 9
    "Database error",                                   // 10
    "Permission denied",                                // 11
    "Vessk invalid check ID",                           // 12
    "Vessk already exists",                             // 13
    "Vessk invalid device ID",                          // 14
    "Invalid email address",                            // 15
    "Check not failing",                                // 16
    "CheckID already exists",                           // 17
    "Check type already exists",                        // 18
    "Wrong check type",                                 // 19
    "Vessk out of range",                               // 20
    "Vessk no such drive",                              // 21
    "Vessk wrong type",                                 // 22
    "Vessk check not failing",                          // 23
    "Vessk not allowed",                                // 24
    "Vessk conditionally required",                     // 25
    "Vessk incompatible device",                        // 26
    "Vessk agent error",                                // 27
    "Vessk already cleared",                            // 28
    "Invalid device ID",                                // 29
    "Invalid OS type",                                  // 30
    "Vessk Not available",                              // 31
    "Vessk server not reachable",                       // 32
    "Device name is not unique",                        // 33
    "Not enough company rights",                        // 34
    "Account is not logged in",                         // 35
    "No Cairnmind Update Available",                    // 36
    "Internal Error",                                   // 37
    "Installation In Progress",                         // 38
    "Platform Not Supported",                           // 39
    "Check result already exists",                      // 40
    "Check result not found",                           // 41
    "Check result already acknowledged",                // 42
    "No policy assigned",                               // 43
    nullptr,                                            // 44
    "Policy has no email addresses",                    // 45
    "Check not found in policy",                        // 46
    "Asset tracking entry information already exists",  // 47
    "Asset tracking entry require full image",          // 48
    "Policy version not found",                         // 49
    "Check result not found or already acknowledged",   // 50
};

// Success is 1 in this table and 0 is Unknown, unlike the two tables above where 0 is success, so
// a caller must not take 0 as a good result here. No entry is null, so only values outside 0 to 25
// get the fallback text.
constexpr std::array<const char*, 26> kInstallResultTexts = {
    "Unknown",                               // 0
    "Success",                               // 1
    "Failed",                                // 2
    "Service not installed",                 // 3
    "Download link not reachable",           // 4
    "Invalid response",                      // 5
    "Request download link invalid URL",     // 6
    "Download package cancelled",            // 7
    "Download package failed",               // 8
    "Download package invalid package",      // 9
    "Unzip package failed",                  // 10
    "Install result not available",          // 11
    "Uninstaller failed",                    // 12
    "Uninstall information failed",          // 13
    "Move monitoring directory failed",      // 14
    "Create target directory failed",        // 15
    "Create Cairnmind service failed",       // 16
    "Copy Installer binary failed",          // 17
    "Check failed",                          // 18
    "Installer execution failed",            // 19
    "Check constraints failed",              // 20
    "Extract monitoring files failed",       // 21
    "Write install dir information failed",  // 22
    "Stop monitoring service failed",        // 23
    "Platform not supported",                // 24
    "Move installed file failed",            // 25
};

// The objects are built by the static initialisation of this file.
const oxhelper::DeviceManagement::ErrorCategory g_deviceManagementCategory;
// An error_code keeps a pointer to its category and not a copy, so these objects have to live as
// long as the codes made with them; static storage gives them that life.
const oxremotemanagement::ErrorCategory g_remoteManagementCategory;
const oxremotemanagement::InstallResultCategory g_installResultCategory;

}  // namespace

namespace oxhelper::DeviceManagement {

// Boost puts this name before the number when an error_code is streamed, as in ManagedDevice:10,
// so changing it changes such output.
const char* ErrorCategory::name() const noexcept { return "ManagedDevice"; }

// The gaps 9, 13 and 17 are treated like numbers outside the table: 9 gives unknown error 9, and
// -1 gives unknown error -1.
std::string ErrorCategory::message(int value) const {
  if (const char* text = Lookup(kDeviceManagementTexts, value)) return text;
  return "unknown error " + std::to_string(value);
}

const boost::system::error_category& GetErrorCategory() { return g_deviceManagementCategory; }

// Does not check value against the table. 0 makes a code that reads as Success, and a number
// without a text is kept as it is and shows only in the fallback message.
boost::system::error_code MakeErrorCode(int value) {
  return boost::system::error_code(value, g_deviceManagementCategory);
}

}  // namespace oxhelper::DeviceManagement

namespace oxremotemanagement {

const char* ErrorCategory::name() const noexcept { return "RemoteManagement"; }

// The fallback has a colon here, unlike the device management one: 44 and 51 give unknown error:
// 44 and unknown error: 51.
std::string ErrorCategory::message(int value) const {
  if (const char* text = Lookup(kRemoteManagementTexts, value)) return text;
  return "unknown error: " + std::to_string(value);
}

const char* InstallResultCategory::name() const noexcept { return "RemoteManagementInstallResult"; }

std::string InstallResultCategory::message(int value) const {
  if (const char* text = Lookup(kInstallResultTexts, value)) return text;
  return "unknown error: " + std::to_string(value);
}

// Shares its name with the getter in oxhelper::DeviceManagement but returns another object; the
// namespace decides which numbering applies.
const boost::system::error_category& GetErrorCategory() { return g_remoteManagementCategory; }
const boost::system::error_category& GetInstallResultCategory() { return g_installResultCategory; }

}  // namespace oxremotemanagement
