// Reports per second through StatisticsEvent::Send from several threads: a
// disabled event (dropped before the message is measured) and an enabled one
// with a fully set session statistics message.

#include "statistics/ClientStatisticsEvent.h"
#include "statistics/SessionStatistics.pb.h"
#include "statistics/StatisticsEvent.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace oxbench::statistics_event_bench {

namespace {

namespace ox = oxstatisticsevents;

// Takes the place of a real sink, so that the enabled benchmark times the path up to the writer
// and no I/O. It keeps no state, so the eight benchmark threads can be in Write at the same time
// without a lock.
class DiscardingWriter final : public oxhelper::IStatisticsWriter {
 public:
  void Write(const oxhelper::StatisticsHeader& header, const oxhelper::ByteArrayTuple& bytes) override {
    // Makes the compiler treat the header's size and the bytes' first member as used, although the
    // values are thrown away.
    benchmark::DoNotOptimize(header.size());
    benchmark::DoNotOptimize(bytes.first);
  }
  // Write holds nothing back, so there is nothing to flush.
  void Flush() override {}
};

// Enables the session statistics event only.
class SessionStatisticsOnly final : public oxhelper::IStatisticsConfiguration {
 public:
  // Decides by the event's id, not by the message passed with it. That is how both benchmarks can
  // send the same message type through one shared configuration and still take different paths.
  bool IsEnabled(const oxhelper::StatisticsEvent& event) override {
    return event.GetId() == oxclientbase::kEventNetSessStat.GetId();
  }
};

// Installed once for the whole run, with a default header as after a log-in.
void InstallOnce() {
  // Function-local statics are initialised once even when eight threads arrive together: the late
  // ones wait until the first is done. The writer and configuration come before the handle because
  // its initialiser uses them; at exit they are released in the reverse order, the handle first.
  static const auto writer = std::make_shared<DiscardingWriter>();
  static const auto configuration = std::make_shared<SessionStatisticsOnly>();
  static const oxhelper::StatisticsHandle handle = [] {
    // The default header is set before the install, so it is in place before the new writer can
    // get a report. Its time is a fixed string, so producing the header includes no clock reading
    // or date formatting.
    oxhelper::StatisticsEvent::SetDefaultHeader([] {
      return oxhelper::StatisticsHeader{{"C", "G"}, {"T", "2016-03-07T09:05:03"}, {"I", "123456789"}};
    });
    return oxhelper::StatisticsEvent::Install(writer, configuration);
  }();
  // Reads the handle, which is otherwise just initialised and kept for the life of the process.
  benchmark::DoNotOptimize(handle.writer.get());
}

void FillCoreData(ox::GenericCoreData& core) {
  core.set_wendrakeid(123456789);
  core.set_platform(ox::OS_TYPE_5);
  core.set_installationclass(ox::INSTALLATION_CLASS_1);
  core.set_secondaryinstallationclass(ox::INSTALLATION_CLASS_0);
  core.set_applanguage("de");
  core.set_systemlanguage("de-at");
  core.set_country("Austria");
  core.set_osversion("iOS 9.3.2");
  // The mutable accessor creates the nested version message on first use and marks it as set. The
  // core data message owns it, so the pointer must not be deleted.
  ox::OXVersionType* version = core.mutable_productversion();
  version->set_versionmajor(11);
  version->set_versionminor(0);
  version->set_versionbuild(71671);
  version->set_edition("KQ");
}

// Every one of the 129 fields set.
void FillSessionStatistics(ox::SessionStatistics& message) {
  // The unsigned numbers below are 1000 plus the setter's place in this list, and the signed ones
  // are minus that place: the licence type is seventh and gets 1007, the timeout is thirty-fifth
  // and gets -35. A setter added in the middle shifts the places after it.
  message.set_actionid(1001u);
  message.set_wendrakeid(1002u);
  message.set_versionmajor(1003u);
  message.set_versionminor(1004u);
  message.set_versionbuild(1005u);
  message.set_module(ox::MODULE_ENUM_1);
  message.set_licensetype(1007u);
  message.set_oxlanguage("text");
  message.set_windowslanguage("text");
  message.set_windowscountry("text");
  message.set_windowsversion(ox::WINDOWS_VERSION_ENUM_1);
  // The flags are set to true because protobuf leaves a false out of the encoded bytes when the
  // field has no presence tracking, which would make the message smaller.
  message.set_userisadministrator(true);
  message.set_numberofmonitors(1013u);
  message.set_vpninstalled(true);
  message.set_listenonport80(true);
  message.set_listenonport5938(true);
  message.set_proxysettings(ox::PROXY_SETTINGS_ENUM_0);
  message.set_buddylistloggedin(true);
  message.set_buddylistautologin(true);
  message.set_autostartasservice(true);
  message.set_mimimizetotray(true);
  message.set_permanentpassword(true);
  message.set_passwordstrength(ox::PASSWORD_STRENGTH_ENUM_1);
  message.set_optionsonlyadmin(true);
  message.set_buddychatused(true);
  message.set_blacklistused(true);
  message.set_whitelistused(true);
  message.set_quickbuttondisabled(true);
  message.set_accesscontroloutgoing(ox::ACCESS_CONTROL_ENUM_1);
  message.set_accesscontrolincoming(ox::ACCESS_CONTROL_ENUM_1);
  message.set_displaynameused(true);
  message.set_aliasesforids(true);
  message.set_sessiontype(ox::SESSION_TYPE_ENUM_1);
  message.set_connectiontype(ox::SESSION_TYPE_ENUM_1);
  // What a negative number adds to the message depends on its schema type: a plain int32 varint
  // takes ten bytes, while sint32 maps -35 to 69 and needs one.
  message.set_timeoutsecs(-35);
  message.set_connectionduration(1036u);
  message.set_connectionsmartaccess(true);
  message.set_connectionquickbutton(true);
  message.set_vpnused(true);
  message.set_sessionrecorded(true);
  message.set_sessionchatused(true);
  message.set_whiteboardused(true);
  message.set_ctrlaltdelused(true);
  message.set_remotesysteminfoused(true);
  message.set_remoteresolutionchanged(true);
  message.set_remoterebootused(true);
  message.set_remotelogoffused(true);
  message.set_remoteupdateused(true);
  message.set_remotesaferebootused(true);
  message.set_directionwaschanged(true);
  message.set_filetransferused(true);
  message.set_presentationpaused(true);
  message.set_concurrentrcsessions(1053u);
  message.set_concurrentprsessions(1054u);
  message.set_iswebconnector(true);
  message.set_singlewindowselected(true);
  message.set_windowsauthused(true);
  message.set_qualitymode(ox::QUALITY_MODE_ENUM_1);
  message.set_clientscaling(ox::CLIENT_SCALING_ENUM_1);
  message.set_amazondemo(true);
  message.set_enableinputinpres(true);
  message.set_desktopnotavailable(true);
  message.set_connectdeniedinvisible(true);
  message.set_connectdeniedwrongversion(true);
  message.set_voipsent(true);
  message.set_videosent(true);
  message.set_telconpinrequest(true);
  message.set_appselsetinoptions(true);
  message.set_appselusedinsession(true);
  message.set_servercontrolshown(true);
  message.set_videocamispresent(true);
  message.set_speakerspresent(true);
  message.set_microphonepresent(true);
  message.set_multiusersupport(true);
  message.set_listenonport443(true);
  message.set_reconnectsperformed(1076u);
  message.set_endsessionreason(ox::END_SESSION_REASON_ENUM_1);
  message.set_sessiongracefullyclosed(true);
  message.set_lockworkstation(true);
  message.set_listenport80deactivated(true);
  message.set_dragndropfiletransfer(true);
  message.set_addpartnerbuttonused(true);
  message.set_kaconnectionmode(ox::CONNECTION_MODE_ENUM_2);
  message.set_znpwithaccount(true);
  message.set_znpwithdisclamer(true);
  message.set_blackwhitelistaccounts(true);
  message.set_monitordriverinstalled(true);
  message.set_optionspasswordsafe(true);
  message.set_proxyfoundinpac(true);
  message.set_chattomachinedisabled(true);
  message.set_chattomachineused(true);
  message.set_remoterebootreconnect(true);
  message.set_remoteaccesswizardused(true);
  message.set_remoteaccesswizardaccountcreated(true);
  message.set_remoteaccesswizardaccountcreatedvia(ox::ACCOUNT_CREATED_VIA_ENUM_1);
  message.set_remoteaccesswizardaddedcomputertoaccount(true);
  message.set_preferredconnectionmode(ox::PREFERRED_CONNECTION_MODE_ENUM_2);
  message.set_useoldpresentationmode(true);
  message.set_udplocalnat(1099u);
  message.set_udpremotenat(1100u);
  message.set_udppingversion(1101u);
  message.set_udpexternalport(1102u);
  message.set_localscreenwidth(1103u);
  message.set_localscreenheight(1104u);
  message.set_androidmodel("text");
  message.set_useudp(true);
  message.set_udpoverlan(true);
  message.set_bandwidth(-108);
  message.set_latency(-109);
  message.set_platform("text");
  message.set_rdpsession(true);
  message.set_ostype(ox::OS_TYPE_ENUM_1);
  message.set_udpheartbeatlost(true);
  // Despite its name this takes the connection mode enum, as set_kaconnectionmode does, whereas
  // set_connectiontype takes the session type enum.
  message.set_passiveconnectiontype(ox::CONNECTION_MODE_ENUM_2);
  message.set_presautostart(true);
  message.set_maxudppunches(1116u);
  message.set_scamblockerresult(ox::SCAM_BLOCKER_RESULT_ENUM_1);
  message.set_sendfilenumberoffiles(1118u);
  message.set_clienttabsenabled(true);
  message.set_sdksupportedappidentifier("text");
  message.set_sdktoken("text");
  message.set_supporteraccountid(1122u);
  message.set_sdkvendoridentifier("text");
  message.set_udpreestablishmentattempts(-124);
  message.set_udptorouterstatus(ox::UDP_TO_ROUTER_STATUS_ENUM_1);
  message.set_routeractiveduration(1126u);
  message.set_udpactiveduration(1127u);
  message.set_udptorouteractiveduration(1128u);
  // The 129th field is itself a message, with the product version nested inside it, so measuring
  // and encoding go down two further levels.
  FillCoreData(*message.mutable_coredata());
}

void BM_SendDisabledEvent(benchmark::State& state) {
  // Called by both benchmarks, so that either can be run alone with a filter.
  InstallOnce();
  ox::SessionStatistics message;
  FillSessionStatistics(message);
  // IsEnabled turns this event down because its id is not that of the session statistics. The
  // message is full all the same, so any work done on it before the drop would show in the time.
  for (auto _ : state) oxclientbase::kEventNetVerChng.Send(message);
  // Each thread reports its own iterations and the library adds them up: eight threads of 1000
  // iterations give 8000 items.
  state.SetItemsProcessed(state.iterations());
}
// With real time the rate is taken over the wall clock, so time that threads spend blocked on one
// another counts; CPU time would leave it out.
BENCHMARK(BM_SendDisabledEvent)->Threads(1)->Threads(8)->UseRealTime();

void BM_SendFullSessionStatistics(benchmark::State& state) {
  InstallOnce();
  ox::SessionStatistics message;  // one per thread: measuring caches sizes in the message
  FillSessionStatistics(message);
  // The library sums a counter over the threads, and kAvgThreads divides by their number, so eight
  // threads with the same message still show the size of one. The size is taken before the loop,
  // where the timer is not yet running.
  state.counters["message_bytes"] =
      benchmark::Counter(static_cast<double>(message.ByteSizeLong()), benchmark::Counter::kAvgThreads);
  for (auto _ : state) oxclientbase::kEventNetSessStat.Send(message);
  state.SetItemsProcessed(state.iterations());
}
// The same thread counts as for the disabled event, so that the two can be compared row by row.
BENCHMARK(BM_SendFullSessionStatistics)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

}  // namespace oxbench::statistics_event_bench
