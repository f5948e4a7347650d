/*
 * Hands out one of sixteen numbered master hosts made from a three-label base name, and moves on
 * to another when a connection fails. Names must be configured first, because the first
 * GetMasterHost builds the table and closes it to configuration. GetMasterHost chooses an index
 * and keeps to it until MasterConnectFailed marks hosts as failed and stores another. The names
 * share one mutex, each entry has its own lock, and the index is atomic. MasterConnectFailedAsync
 * runs the failover, with its DNS lookups, on one worker thread that StopMasterConnectWorker ends.
 */
#include "core/runtime/MasterHostTable.h"

#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/NetworkUtilities.h"
#include "core/runtime/StringConversion.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/shared_mutex.hpp>
#include <cryptopp/osrng.h>

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace oxhelper {

namespace {

constexpr std::size_t kEntryCount = 16;
constexpr std::size_t kMaxConfigurationSize = 64 * 1024;

struct MasterHostEntry {
  std::wstring host;
  std::wstring address;  // empty until resolved
  bool failed = false;
  // Guards the other fields of the entry. An upgrade lock lets readers go on during a DNS lookup
  // and shuts them out only for the write.
  boost::upgrade_mutex lock;
};

struct MasterHostTable {
  std::mutex buildMutex;  // guards built and names
  bool built = false;
  MasterHostNames names;
  std::array<MasterHostEntry, kEntryCount> entries;
  // -1 means that no host is chosen yet; the next GetMasterHost without an explicit host then
  // picks one.
  std::atomic<int> index{-1};
};

// Never destroyed: the failover thread may still use it while the process exits.
MasterHostTable& Table() {
  static MasterHostTable* table = new MasterHostTable;
  return *table;
}

// Empty labels are kept so that the validity check can refuse them: "a..b" gives "a", "" and "b",
// and an empty name gives one empty label.
std::vector<std::wstring> SplitLabels(const std::wstring& name) {
  std::vector<std::wstring> labels;
  std::size_t start = 0;
  // The loop runs one step past the last character, to push the label that no dot follows.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == L'.') {
      labels.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  return labels;
}

bool IsValidLabel(const std::wstring& label) {
  // DNS allows at most 63 characters in a label.
  if (label.empty() || label.size() > 63) return false;
  for (const wchar_t c : label) {
    const bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'-';
    if (!ok) return false;
  }
  return true;
}

bool AreValidLabels(const std::vector<std::wstring>& labels) {
  for (const auto& label : labels) {
    if (!IsValidLabel(label)) return false;
  }
  return true;
}

void EnsureBuilt(MasterHostTable& table) {
  std::lock_guard<std::mutex> guard(table.buildMutex);
  if (table.built) return;
  // The names were checked when they were configured; the build constants are valid.
  const auto labels = SplitLabels(table.names.baseName);
  // Thrown before an entry is touched and with built still false, so a later call starts afresh.
  if (labels.size() != 3) throw CException("master host table: the base master host name needs three labels");
  for (std::size_t n = 1; n <= kEntryCount; ++n) {
    MasterHostEntry& entry = table.entries[n - 1];
    boost::unique_lock<boost::upgrade_mutex> lock(entry.lock);
    // The number goes after the first label and counts from 1, while the index counts from 0:
    // "master.example.net" gives "master1.example.net" at index 0 and "master16.example.net" at
    // index 15.
    entry.host = labels[0] + std::to_wstring(n) + L"." + labels[1] + L"." + labels[2];
    entry.address.clear();
    entry.failed = false;
  }
  table.built = true;
}

// Carriage returns are trimmed too, since the parser splits at line feeds only and a file may have
// CR LF line ends.
std::wstring Trim(std::wstring_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && (text[begin] == L' ' || text[begin] == L'\t' || text[begin] == L'\r')) ++begin;
  while (end > begin && (text[end - 1] == L' ' || text[end - 1] == L'\t' || text[end - 1] == L'\r')) --end;
  return std::wstring(text.substr(begin, end - begin));
}

}  // namespace

// Exactly three labels are required because EnsureBuilt puts the name together again from three:
// "master.example.net" passes, "example.net" does not.
bool IsValidBaseMasterHostName(const std::wstring& name) {
  if (name.size() > 253) return false;
  const auto labels = SplitLabels(name);
  return labels.size() == 3 && AreValidLabels(labels);
}

bool IsValidMasterHostName(const std::wstring& name) {
  if (name.empty() || name.size() > 253) return false;
  return AreValidLabels(SplitLabels(name));
}

// Starts from the defaults, so a key that is absent keeps its default. Unknown keys are ignored,
// and of a repeated key the last value counts. An error throws before anything is returned, so
// half-read names never reach the table.
MasterHostNames ParseMasterHostConfiguration(std::string_view text, const MasterHostNames& defaults) {
  if (text.size() > kMaxConfigurationSize) throw CException("master host configuration: the file is too large");
  if (text.find('\0') != std::string_view::npos) throw CException("master host configuration: the text holds a NUL");
  const std::wstring wide = Utf82WString(text, false);
  // An empty result from a text that is not empty is taken as a failed conversion.
  if (wide.empty() && !text.empty()) throw CException("master host configuration: the text is not UTF-8");
  MasterHostNames names = defaults;
  std::size_t start = 0;
  // With "<=" the loop also ends properly on a text whose last line has no line feed: end becomes
  // the size, and start then lies one past it.
  while (start <= wide.size()) {
    std::size_t end = wide.find(L'\n', start);
    if (end == std::wstring::npos) end = wide.size();
    const std::wstring line = Trim(std::wstring_view(wide).substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == L'#') continue;
    const std::size_t equals = line.find(L'=');
    if (equals == std::wstring::npos) throw CException("master host configuration: a line without \"=\"");
    const std::wstring key = Trim(std::wstring_view(line).substr(0, equals));
    const std::wstring value = Trim(std::wstring_view(line).substr(equals + 1));
    if (key == L"MasterHost") {
      if (!IsValidBaseMasterHostName(value)) {
        throw CException("master host configuration: the base master host name must have exactly three labels");
      }
      names.baseName = value;
    } else if (key == L"LegacyMasterHost") {
      if (!IsValidMasterHostName(value)) throw CException("master host configuration: invalid legacy master host name");
      names.legacyName = value;
    }
  }
  return names;
}

// Both names are checked before either is stored, so a refused pair leaves the earlier names in
// place.
void ConfigureMasterHostNames(const MasterHostNames& names) {
  if (!IsValidBaseMasterHostName(names.baseName)) {
    LogText(L"ConfigureMasterHostNames: refused base master host name '" + names.baseName +
                L"' (exactly three labels are needed)",
            400);
    throw CException("master host configuration: the base master host name must have exactly three labels");
  }
  if (!IsValidMasterHostName(names.legacyName)) {
    LogText(L"ConfigureMasterHostNames: refused legacy master host name '" + names.legacyName + L"'", 400);
    throw CException("master host configuration: invalid legacy master host name");
  }
  MasterHostTable& table = Table();
  std::lock_guard<std::mutex> guard(table.buildMutex);
  // The entries already carry hosts made from the old names, so a change now would leave names and
  // table in disagreement.
  if (table.built) throw CException("master host configuration: the master host table is already in use");
  table.names = names;
}

// A missing file is no error and returns false, leaving the names as they are; a file that exists
// but cannot be read or parsed throws.
bool LoadMasterHostConfiguration(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) throw CException("master host configuration: the file cannot be read");
  std::string text;
  char buffer[4096];
  // The last read usually falls short and fails, yet delivers bytes, so gcount is tested as well:
  // 10000 bytes arrive as 4096, 4096 and 1808.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    // Tested after each block, so an oversized file is given up early and not read into memory
    // whole.
    if (text.size() > kMaxConfigurationSize) throw CException("master host configuration: the file is too large");
  }
  if (in.bad()) throw CException("master host configuration: the file cannot be read");
  MasterHostNames defaults;
  {
    // The lock ends with this block, because ConfigureMasterHostNames takes the same mutex, which
    // is not recursive.
    MasterHostTable& table = Table();
    std::lock_guard<std::mutex> guard(table.buildMutex);
    defaults = table.names;
  }
  ConfigureMasterHostNames(ParseMasterHostConfiguration(text, defaults));
  return true;
}

std::wstring GetDefaultMasterHostName() {
  MasterHostTable& table = Table();
  std::lock_guard<std::mutex> guard(table.buildMutex);
  return table.names.baseName;
}

std::wstring GetLegacyMasterHostName() {
  MasterHostTable& table = Table();
  std::lock_guard<std::mutex> guard(table.buildMutex);
  return table.names.legacyName;
}

std::wstring GetMasterHost(std::uint32_t ownId, const std::wstring& explicitHost) {
  MasterHostTable& table = Table();
  // Comes before the test for an explicit host, so a call with one closes the configuration too.
  EnsureBuilt(table);
  if (!explicitHost.empty()) return explicitHost;

  int index = table.index.load();
  while (index < 0) {
    std::uint32_t number = ownId;
    // An ownId of 0 gets a random number instead, which spreads such callers over the hosts.
    if (number == 0) {
      CryptoPP::AutoSeededRandomPool pool;
      number = pool.GenerateWord32();
    }
    // For example, ownId 35 gives 35 % 16 = 3, the host with number 4.
    int chosen = static_cast<int>(number % kEntryCount);
    // If another thread has stored an index first, the exchange fails and loads that value into
    // index, so both threads use the same host.
    if (table.index.compare_exchange_strong(index, chosen)) index = chosen;
  }
  MasterHostEntry& entry = table.entries[static_cast<std::size_t>(index)];
  boost::shared_lock<boost::upgrade_mutex> lock(entry.lock);
  return entry.host;
}

void MasterConnectFailed() {
  MasterHostTable& table = Table();
  const int index = table.index.load();
  // No host has been chosen from the table, so there is none to mark.
  if (index < 0) return;

  MasterHostEntry& current = table.entries[static_cast<std::size_t>(index)];
  std::wstring host;
  std::wstring failedAddress;
  {
    boost::upgrade_lock<boost::upgrade_mutex> lock(current.lock);
    host = current.host;
    const std::wstring resolved = LookUpDNS(host);
    // A failed lookup keeps the address known from before, which can still identify the server
    // below.
    if (!resolved.empty() && resolved != current.address) {
      boost::upgrade_to_unique_lock<boost::upgrade_mutex> write(lock);
      current.address = resolved;
    }
    failedAddress = current.address;
  }

  if (GetLogLevel() <= 400) {
    LogText(L"Connect to Master " + host + L" / " + failedAddress + L" failed!", 400);
  }

  if (!failedAddress.empty()) {
    // Every host that resolves to the same server is marked.
    for (MasterHostEntry& entry : table.entries) {
      boost::upgrade_lock<boost::upgrade_mutex> lock(entry.lock);
      // Addresses are filled in on the first failover that needs them. If the lookup fails, the
      // address stays empty, cannot equal failedAddress, and the entry is not marked.
      if (entry.address.empty()) {
        const std::wstring resolved = LookUpDNS(entry.host);
        boost::upgrade_to_unique_lock<boost::upgrade_mutex> write(lock);
        entry.address = resolved;
      }
      if (entry.address == failedAddress) {
        boost::upgrade_to_unique_lock<boost::upgrade_mutex> write(lock);
        entry.failed = true;
      }
    }
  } else {
    boost::unique_lock<boost::upgrade_mutex> lock(current.lock);
    current.failed = true;
  }

  // A random start spreads clients that lose the same server over the remaining hosts. From 14 the
  // order is 14, 15, 0, 1 and so on, and the first host not marked wins.
  const std::size_t start = static_cast<std::size_t>(std::rand()) % kEntryCount;
  for (std::size_t k = 0; k < kEntryCount; ++k) {
    const std::size_t i = (start + k) % kEntryCount;
    MasterHostEntry& entry = table.entries[i];
    boost::shared_lock<boost::upgrade_mutex> lock(entry.lock);
    if (!entry.failed) {
      table.index.store(static_cast<int>(i));
      return;
    }
  }

  // All hosts are marked: the marks and addresses are cleared, so that every host gets another
  // chance and is looked up anew.
  for (MasterHostEntry& entry : table.entries) {
    boost::unique_lock<boost::upgrade_mutex> lock(entry.lock);
    entry.failed = false;
    entry.address.clear();
  }
  table.index.store(-1);
}

// ---------------------------------------------------------------------------
// The failover thread

namespace {

struct FailoverWorker {
  std::mutex mutex;
  std::unique_ptr<boost::asio::io_context> context;
  // Keeps run() from returning while the queue is empty.
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::thread thread;
};

// Never destroyed, like the table it works on.
FailoverWorker& Worker() {
  static FailoverWorker* worker = new FailoverWorker;
  return *worker;
}

}  // namespace

void MasterConnectFailedAsync(boost::asio::any_io_executor completionExecutor, std::function<void()> completion) {
  FailoverWorker& worker = Worker();
  std::lock_guard<std::mutex> guard(worker.mutex);
  // Made on first use, and again after StopMasterConnectWorker has taken the previous context
  // away.
  if (!worker.context) {
    worker.context = std::make_unique<boost::asio::io_context>(1);
    worker.work.emplace(worker.context->get_executor());
    // The thread gets the plain pointer because StopMasterConnectWorker moves the unique_ptr out
    // of the worker; the context itself stays where it is.
    boost::asio::io_context* context = worker.context.get();
    worker.thread = std::thread([context] {
      pthread_setname_np(pthread_self(), "MasterFailover");
      context->run();
    });
  }
  boost::asio::post(*worker.context, [executor = std::move(completionExecutor), done = std::move(completion)]() mutable {
    // An exception that left the handler would leave run() as well and end the process, so it is
    // logged here.
    try {
      MasterConnectFailed();
    } catch (const std::exception& e) {
      LogException(L"MasterConnectFailedAsync", e);
    }
    // The completion is posted after a failed failover too, and runs on the caller's executor;
    // without an executor it is dropped.
    if (done && executor) boost::asio::post(executor, std::move(done));
  });
}

void StopMasterConnectWorker() {
  FailoverWorker& worker = Worker();
  std::unique_ptr<boost::asio::io_context> context;
  std::thread thread;
  {
    std::lock_guard<std::mutex> guard(worker.mutex);
    if (!worker.context) return;
    // Without the guard run() returns once the queued failovers are done, so the join below waits
    // for them.
    worker.work.reset();
    // Moved out under the mutex but joined outside it, so a handler still running can take the
    // mutex without a deadlock.
    context = std::move(worker.context);
    thread = std::move(worker.thread);
  }
  // Called on the failover thread itself (from a completion that runs there) the
  // join would never return: let that thread end by itself then.
  if (thread.get_id() == std::this_thread::get_id()) {
    // The context is then given up without being deleted, as its run() is still active on this
    // very thread.
    thread.detach();
    (void)context.release();
    return;
  }
  // The join comes before the local context is destroyed at the end of the function, so the thread
  // never runs on a deleted context.
  if (thread.joinable()) thread.join();
}

int GetCurrentMasterIndex() { return Table().index.load(); }

// Gives an empty name for an index out of range, and also before the table is built.
std::wstring GetMasterHostEntryName(int index) {
  if (index < 0 || index >= static_cast<int>(kEntryCount)) return std::wstring();
  MasterHostEntry& entry = Table().entries[static_cast<std::size_t>(index)];
  boost::shared_lock<boost::upgrade_mutex> lock(entry.lock);
  return entry.host;
}

void ResetMasterHostTableForTesting() {
  MasterHostTable& table = Table();
  // Takes buildMutex before the entry locks, the same order as EnsureBuilt, so the two cannot
  // deadlock.
  std::lock_guard<std::mutex> guard(table.buildMutex);
  for (MasterHostEntry& entry : table.entries) {
    boost::unique_lock<boost::upgrade_mutex> lock(entry.lock);
    entry.host.clear();
    entry.address.clear();
    entry.failed = false;
  }
  table.index.store(-1);
  table.names = MasterHostNames();
  // Opens the table to ConfigureMasterHostNames again; the next GetMasterHost rebuilds the
  // entries.
  table.built = false;
}

}  // namespace oxhelper
