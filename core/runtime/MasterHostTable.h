#pragma once
// The numbered master hosts. From the base master host name "first.domain.top"
// the table holds the 16 hosts "first1.domain.top" to "first16.domain.top"; the
// master connection asks GetMasterHost for the host to use and reports each
// failed or timed-out connection with MasterConnectFailed, which marks every
// host that resolves to the failed server and moves to an unmarked one; when
// none is left every mark is cleared and the choice starts afresh.
//
// The default names are build constants; a configuration file read at start-up
// may replace them. A base name that is not exactly three labels is refused.

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace oxhelper {

inline constexpr const wchar_t* kBuildBaseMasterHostName = L"master.oxbrindle.com";
inline constexpr const wchar_t* kBuildLegacyMasterHostName = L"server.oxbrindle.com";

struct MasterHostNames {
  std::wstring baseName = kBuildBaseMasterHostName;
  std::wstring legacyName = kBuildLegacyMasterHostName;
};

// Exactly three non-empty labels of letters, digits and hyphens.
bool IsValidBaseMasterHostName(const std::wstring& name);
// One or more non-empty labels of letters, digits and hyphens.
bool IsValidMasterHostName(const std::wstring& name);

// Reads the configuration text: UTF-8 lines "MasterHost=<base name>" and
// "LegacyMasterHost=<name>"; blank lines and lines starting with "#" are
// skipped, other keys are ignored. Names not given keep the values of defaults.
// Throws CException on a malformed line, a name that is refused or a text
// larger than 64 KiB.
MasterHostNames ParseMasterHostConfiguration(std::string_view text, const MasterHostNames& defaults);

// Replaces the default names; for the start-up, before the first GetMasterHost.
// Throws CException when a name is refused or the table is already built.
void ConfigureMasterHostNames(const MasterHostNames& names);
// Reads the configuration file once at start-up and applies it. A missing file
// keeps the build constants (false); a file that cannot be read or is refused
// throws CException.
bool LoadMasterHostConfiguration(const std::filesystem::path& file);

// The configured base and legacy master host names.
std::wstring GetDefaultMasterHostName();
std::wstring GetLegacyMasterHostName();

// The master host to connect to: the explicit host when it is not empty, else
// the table's current host (the first call chooses it from the own ID, or at
// random when the ID is 0).
std::wstring GetMasterHost(std::uint32_t ownId, const std::wstring& explicitHost);

// Marks the current host (and every host resolving to the same server) as failed
// and moves to another one. Resolves host names on the calling thread.
void MasterConnectFailed();

// Runs MasterConnectFailed on the one failover thread (so failures are handled
// one after another) and then posts completion to the executor, typically the
// caller's strand: when completion runs, the current host has already moved.
// The executor's context must outlive the hand-over: stop the worker
// (StopMasterConnectWorker) before the I/O service that runs the completions.
void MasterConnectFailedAsync(boost::asio::any_io_executor completionExecutor, std::function<void()> completion);

// Finishes the failures already handed over and stops the failover thread; a
// later MasterConnectFailedAsync starts it again. For the network side's stop.
void StopMasterConnectWorker();

// The index of the current entry (0 to 15), -1 when none is chosen.
int GetCurrentMasterIndex();
// The host name of entry index (0 to 15) in the table, empty when not built.
std::wstring GetMasterHostEntryName(int index);

// Tests only: forgets the table, the marks, the index and any configured names.
void ResetMasterHostTableForTesting();

}  // namespace oxhelper
