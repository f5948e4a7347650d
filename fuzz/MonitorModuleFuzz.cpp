// Feeds a partner's RS 20, 22, 34 and 57, with any parameters, into the
// monitoring module and the running-processes module of a running session,
// in every run state, while values reach both modules from a test observer
// on another thread (and from the device's observers, attached as the
// requests subscribe their features). Traps when anything throws, when a
// module sends a command other than class 12 types 17, 21, 23, 33 and 35,
// or one on another stream than its type's (21 and 23 on 14, 17 on 16, 33
// and 35 on 18).
//
// Input: steps, each an operation byte and a command in its wire form, up
// to the first command that does not parse. Operation bits 0-1: the
// command's type (20, 22, 34, 57); bit 2: the processes module, else the
// monitoring module; bits 3-5: the run state asked for first (1
// initialised, 2 pending, 3 started, 4 stopped, 5 error, 7 the module made
// anew; 0 and 6 none); bit 6: parameter 1 set to the module's type; bit 7:
// the test observer delivers a batch of values meanwhile.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/OXWorkerThread.h"
#include "core/runtime/ThreadManageriOS.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/ModuleFuzzSupport.h"
#include "platform/ProcessTable.h"
#include "remotesupport/RSModule.h"
#include "remotesupport/monitoring/CMonitorDataInternal.h"
#include "remotesupport/monitoring/CMonitorDataValues.h"
#include "remotesupport/monitoring/CProcessModule_Server.h"
#include "remotesupport/monitoring/MonitorModule_Server.h"
#include "remotesupport/monitoring/MonitoringObserverManager.h"
#include "remotesupport/monitoring/ProcessListObserverManager.h"
#include "tests/remotesupport/RemoteSupportSessionWorld.h"

namespace oxfuzz::monitor_module_fuzz {
namespace {

using oxhelper::BCommand;
using oxremotesupport::CMonitorDataInternal;
using oxremotesupport::IMonitorData;

constexpr std::uint32_t kStream14 = 1401;
constexpr std::uint32_t kStream16 = 1601;
constexpr std::uint32_t kStream18 = 1801;

// Waits until the Monitoring Thread ran what was queued on it before.
void DrainMonitorThread() {
  std::promise<void> done;
  std::future<void> ran = done.get_future();
  oxhelper::ThreadManageriOS::getInstanceOfMonitorThread()->performOnThread([&done] { done.set_value(); });
  ran.wait();
}

std::shared_ptr<IMonitorData> ProcessList(std::int32_t first, std::int32_t count) {
  CMonitorDataInternal::Children list;
  for (std::int32_t pid = first; pid < first + count; ++pid) {
    CMonitorDataInternal::Children entry;
    entry[1] = std::make_shared<oxremotesupport::CMonitorDataInt>(pid);
    entry[2] = std::make_shared<oxremotesupport::CMonitorDataString>(pid % 3 == 0 ? L"" : L"proc\u00e9");
    entry[6] = std::make_shared<oxremotesupport::CMonitorDataInt>(pid % 2);
    entry[7] = std::make_shared<oxremotesupport::CMonitorDataLong>(std::int64_t{pid} * 1000);
    list[pid] = std::make_shared<CMonitorDataInternal>(std::move(entry));
  }
  return std::make_shared<CMonitorDataInternal>(std::move(list));
}

// The test observer: on its own thread, one batch of values per request,
// through the process's observer managers and straight into the modules
// (also for another session).
class Feeder {
 public:
  struct Batch {
    std::shared_ptr<oxremotesupport::MonitorModule_Server> monitoring;
    std::shared_ptr<oxremotesupport::CProcessModule_Server> processes;
    std::uint32_t seed = 0;
  };

  Feeder() : m_thread([this] { Loop(); }) {}
  ~Feeder() {
    {
      std::lock_guard lock(m_mutex);
      m_quit = true;
    }
    m_changed.notify_all();
    m_thread.join();
  }

  void Start(Batch batch) {
    std::lock_guard lock(m_mutex);
    m_batch = std::move(batch);
    m_pending = true;
    m_changed.notify_all();
  }
  void Finish() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_pending; });
  }

 private:
  void Loop() {
    for (;;) {
      Batch batch;
      {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_pending || m_quit; });
        if (m_quit) return;
        batch = m_batch;
      }
      Deliver(batch);
      {
        std::lock_guard lock(m_mutex);
        m_pending = false;
        m_batch = Batch();
      }
      m_changed.notify_all();
    }
  }

  void Deliver(const Batch& batch) {
    const std::int32_t features[] = {1001, 1002, 2001, 2002, 3001, 4001, 4002, 4003, 5001, 2003};
    for (std::uint32_t i = 0; i < 8; ++i) {
      const std::uint32_t pick = batch.seed + i;
      const std::int32_t feature = features[pick % 10];
      std::shared_ptr<IMonitorData> value;
      switch (pick % 4) {
        case 0: value = std::make_shared<oxremotesupport::CMonitorDataFloat>(std::vector<float>{0.5f, 1.0f}); break;
        case 1: value = std::make_shared<oxremotesupport::CMonitorDataString>(L"10.0.0.1"); break;
        case 2: value = std::make_shared<oxremotesupport::CMonitorDataLong>(std::vector<std::int64_t>{}); break;
        default: value = std::make_shared<oxremotesupport::CMonitorDataBool>(true); break;
      }
      m_monitoring->OnMonitorData(feature, value);
      const std::shared_ptr<IMonitorData> list =
          pick % 5 == 4 ? value : ProcessList(static_cast<std::int32_t>(pick % 7) * 10, 1 + pick % 4);
      m_processes->OnMonitorData(0, list);
      const std::int32_t session = pick % 3 == 0 ? 99 : oxtest::RemoteSupportSessionWorld::kSessionId;
      if (batch.monitoring) batch.monitoring->ProcessMonitorData(feature, session, value);
      if (batch.processes) batch.processes->ProcessMonitorData(0, session, list);
    }
  }

  const std::shared_ptr<oxremotesupport::MonitoringObserverManager> m_monitoring =
      oxremotesupport::MonitoringObserverManager::GetInstance();
  const std::shared_ptr<oxremotesupport::ProcessListObserverManager> m_processes =
      oxremotesupport::ProcessListObserverManager::GetInstance();
  std::mutex m_mutex;
  std::condition_variable m_changed;
  Batch m_batch;
  bool m_pending = false;
  bool m_quit = false;
  std::thread m_thread;
};

class Run {
 public:
  Run() {
    m_world.Running();
    m_world.OnStrand([this] {
      m_world.session->CreateModuleStream(16);
      m_world.session->CreateModuleStream(18);
    });
    m_world.OwnStreamSubscribed(16, kStream16);
    m_world.OwnStreamSubscribed(18, kStream18);
    m_sent.Skip(m_world.Sent().size());
    Remake(false);
    Remake(true);
  }
  ~Run() {
    m_feeder.reset();
    m_monitoring.reset();
    m_processes.reset();
    m_world.Close();
    DrainMonitorThread();
  }

  void Step(std::uint8_t op, const BCommand& command) {
    static const std::uint8_t kTypes[] = {20, 22, 34, 57};
    const bool processes = (op & 4) != 0;
    const std::uint8_t state = (op >> 3) & 7;
    if (state == 7) Remake(processes);
    const std::shared_ptr<oxremotesupport::RSModule> module =
        processes ? std::shared_ptr<oxremotesupport::RSModule>(m_processes) : m_monitoring;
    if (AskedRunState(state) != 0) {
      m_world.OnStrand([&] { module->setRunState(AskedRunState(state), m_world.session); });
    }

    BCommand rs(kTypes[op & 3]);
    for (const auto& entry : command.GetParams()) rs.AddParamByteArray(entry.first, command.GetParam(entry.first));
    rs.SetCommandClass(12);
    if ((op & 64) != 0) {
      rs.RemoveParam(1);
      rs.AddParamInt(1, module->GetModuleType());
    }
    const auto shared = std::make_shared<BCommand>(rs);
    const bool feed = (op & 128) != 0;
    if (feed) m_feeder->Start({m_monitoring, m_processes, static_cast<std::uint32_t>(++m_steps) * 7u + op});
    m_world.OnStrand([&] { module->ProcessCommand(shared, m_world.session); });
    if (feed) m_feeder->Finish();
    DrainMonitorThread();
    m_world.Drain();
    CheckSent();
  }

 private:
  void Remake(bool processes) {
    if (processes) {
      m_processes.reset();
      m_processes = std::make_shared<oxremotesupport::CProcessModule_Server>(3, 0, m_world.manager);
    } else {
      m_monitoring.reset();
      m_monitoring = std::make_shared<oxremotesupport::MonitorModule_Server>(3, 0, m_world.manager);
    }
  }

  void CheckSent() { m_sent.Check(m_world.Sent()); }

  oxtest::RemoteSupportSessionWorld m_world;
  std::shared_ptr<oxremotesupport::MonitorModule_Server> m_monitoring;
  std::shared_ptr<oxremotesupport::CProcessModule_Server> m_processes;
  std::unique_ptr<Feeder> m_feeder = std::make_unique<Feeder>();
  SentModuleCommands m_sent{"MonitorModuleFuzz",
                            {{21, kStream14}, {23, kStream14}, {17, kStream16}, {33, kStream18}, {35, kStream18}}};
  std::uint32_t m_steps = 0;
};

}  // namespace
}  // namespace oxfuzz::monitor_module_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(300, [&] {
    // The device's process-list observer reads this table, not the system's.
    static const bool table = [] {
      oxplatform::OverrideProcessTableForTesting(
          std::vector<oxplatform::ProcessTableEntry>{{1, "launchd", 0, std::nullopt}, {20, "sh", 0, "/bin/sh"}});
      return true;
    }();
    (void)table;
    using oxfuzz::monitor_module_fuzz::Run;
    Run run;
    oxfuzz::SelectedCommands steps(data, size, 32);
    while (const std::optional<oxfuzz::SelectedCommand> step = steps.Next()) run.Step(step->selector, *step->command);
  });
}
