// The classical file transfer on the wire, end to end: the device of the
// remote-support road (RemoteSupportRoad.h) against the scripted
// file-transfer partner (FtPartnerScript.h) on the partner's file stream and
// the device's file and private streams. Every scenario runs in a child
// process of its own with a home of its own; the test's thread is the main
// thread.
#include <gtest/gtest.h>

#include <zlib.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/AppSessionManager.h"
#include "app/IncomingSessions.h"
#include "app/sessions/ISessionEndpoint.h"
#include "app/sessions/ISessionFeatureFileTransfer.h"
#include "core/runtime/StringConversion.h"
#include "datatransceiver/DataTransceiverManager.h"
#include "datatransceiver/IDataTransceiverBase.h"
#include "platform/AppHome.h"
#include "tests/app/endtoend/FileTransferRoad.h"
#include "tests/peers/partner/FtPartnerScript.h"
#include "tests/peers/partner/RsMeetingTransport.h"
#include "tests/peers/partner/RsPartnerScript.h"
#include "tests/support/FileBytes.h"
#include "tests/support/LogCapture.h"

namespace oxtest::file_transfer_script_end_to_end_test {
namespace {

using namespace oxtest::milestone_c;
using namespace oxtest::remote_support_road;
using file_transfer_road::FileTransferRun;
using peers::FtPartnerScript;
using peers::RsMeetingTransport;
using peers::RsPartnerScript;
using peers::WireBCommand;

constexpr std::chrono::seconds kFtScriptBound{60};

std::string FtScriptBytes(std::size_t size, std::uint32_t seed) {
  return RandomBytes(size, seed);
}
void FtScriptWrite(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}
std::string FtScriptRead(const std::filesystem::path& path) {
  return FileBytes(path);
}
std::uint32_t FtScriptCrc(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The session, the listing, a directory made, an upload interrupted and
// resumed after the device's equal part, another resumed after a changed
// part (written anew), a download interrupted and resumed, a rename and a
// delete: the wire as the device answers it, every copy equal.
void FtScriptEverythingRun() {
  const ScenarioHome home;
  const LogCapture log;
  FileTransferRun run(kFtScriptBound);
  const std::filesystem::path documents = oxplatform::AppHome::Documents();
  FtScriptWrite(documents / "notes.txt", "some notes");
  ASSERT_TRUE(run.UntilTheModulesStarted()) << run.Failure();
  GuiDevice& device = run.world.device;
  FtPartnerScript::Options options;
  options.wait = kFtScriptBound;
  FtPartnerScript script(*run.joined->transport, options);
  const auto started = std::chrono::steady_clock::now();
  std::string steps;
  const auto onDevice = [&](auto work) {
    auto result = WhileTheMainQueueRuns(device, work);
    steps += " " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - started)
                                       .count());
    return result;
  };
  const auto dump = [&] {
    std::string all = script.Failure() + " (steps ended at" + steps + " ms)";
    for (const FtPartnerScript::Record& record : script.Records()) {
      all += std::string(record.sent ? " >" : " <") + std::to_string(record.command.type);
      if (record.command.type != 63) continue;
      // A chunk command's parameters (short ones with their bytes).
      all += "{";
      for (const auto& [id, value] : record.command.params) {
        all += std::to_string(id) + (value.size() <= 4 ? "=" : ":" + std::to_string(value.size()) + " ");
        for (std::size_t i = 0; value.size() <= 4 && i < value.size(); ++i) all += std::to_string(value[i]) + ".";
        all += " ";
      }
      all += "}";
    }
    return all;
  };

  // The session: the partner flag's value, 65537.
  const std::optional<WireBCommand> session = onDevice([&] { return script.RequestSession(); });
  ASSERT_TRUE(session && session->type == 200) << dump();
  EXPECT_EQ(session->GetUInt(21), std::optional<std::uint32_t>(65537u));
  // The root's listing holds the documents' file.
  const std::optional<WireBCommand> root = onDevice([&] { return script.GetContents(""); });
  ASSERT_TRUE(root && root->type == 201) << dump();
  const auto entries = FtPartnerScript::Entries(*root);
  ASSERT_TRUE(entries) << "the listing's group does not read";
  bool listed = false;
  for (const FtPartnerScript::Entry& entry : *entries) listed |= entry.name == "notes.txt" && entry.size == 10;
  EXPECT_TRUE(listed);
  const std::optional<WireBCommand> made = onDevice([&] { return script.CreateDirectory("in"); });
  ASSERT_TRUE(made && made->type == 211) << dump();
  EXPECT_TRUE(std::filesystem::is_directory(documents / "in"));

  // An upload interrupted once the device holds a part, then resumed: the
  // device tells its part's CRC-32 (253 {0: 4, 20: 5, 29}), the partner
  // answers resume (253 {18, 20: 3, 246}), the device asks from its part on.
  const std::string source = FtScriptBytes(1 << 20, 105);
  const std::filesystem::path local = documents.parent_path() / "partner" / "up.bin";
  FtScriptWrite(local, source);
  const bool interrupted = onDevice([&] { return script.Upload(local, "in", 256 * 1024).ended; });
  if (!interrupted) {
    for (const auto& [level, text] : log.Lines()) {
      if (level >= 200 || text.find(L"ransfer") != std::wstring::npos || text.find(L"Stream") != std::wstring::npos)
        ADD_FAILURE() << level << " " << oxhelper::WStringToString(text);
    }
  }
  ASSERT_TRUE(interrupted) << dump();
  std::uint64_t part = 0;
  ASSERT_TRUE(device.Eventually([&] {
    std::error_code error;
    part = std::filesystem::file_size(documents / "in" / "up.bin", error);
    return !error && part >= 65536;
  }));
  const std::size_t before = script.Records().size();
  ASSERT_TRUE(onDevice([&] { return script.Upload(local, "in").ended; })) << dump();
  const std::vector<FtPartnerScript::Record> records = script.Records();
  std::vector<WireBCommand> exists, asked;
  for (std::size_t i = before; i < records.size(); ++i) {
    if (!records[i].sent && records[i].command.type == 253) exists.push_back(records[i].command);
    if (!records[i].sent && records[i].command.type == 205) asked.push_back(records[i].command);
  }
  ASSERT_EQ(exists.size(), 1u) << dump();
  EXPECT_EQ(exists[0].GetUInt(0), std::optional<std::uint32_t>(4u));
  EXPECT_EQ(exists[0].GetUInt(20), std::optional<std::uint32_t>(5u));
  EXPECT_EQ(exists[0].GetUInt(29), std::optional<std::uint32_t>(FtScriptCrc(source.substr(0, part))));
  ASSERT_EQ(asked.size(), 1u) << dump();
  EXPECT_EQ(asked[0].GetUInt(20), std::optional<std::uint32_t>(3u));
  EXPECT_TRUE(device.Eventually([&] { return FtScriptRead(documents / "in" / "up.bin") == source; }));

  // Onto a changed part the partner answers "write anew" (1): the whole file.
  std::string changed = source.substr(0, 300000);
  changed[0] = static_cast<char>(changed[0] ^ 0x5A);
  FtScriptWrite(documents / "in" / "up.bin", changed);
  ASSERT_TRUE(onDevice([&] { return script.Upload(local, "in").ended; })) << dump();
  EXPECT_TRUE(device.Eventually([&] { return FtScriptRead(documents / "in" / "up.bin") == source; }))
      << FtScriptRead(documents / "in" / "up.bin").size() << dump();

  // A download interrupted, then resumed from the partner's part (205 {16:
  // its size, 20: 3, 29: its CRC-32}).
  // Chunks of 1 MiB: the partner stops after the first.
  const std::string offered = FtScriptBytes((4 << 20) + 3, 115);
  FtScriptWrite(documents / "out" / "down.bin", offered);
  const std::filesystem::path fetched = documents.parent_path() / "partner" / "down.bin";
  const FtPartnerScript::TransferResult first =
      onDevice([&] { return script.Download("out", "down.bin", fetched, 200 * 1024); });
  ASSERT_TRUE(first.ended) << dump();
  const std::string kept = FtScriptRead(fetched);
  ASSERT_FALSE(kept.empty());
  ASSERT_LT(kept.size(), offered.size());
  EXPECT_TRUE(offered.compare(0, kept.size(), kept) == 0);
  const FtPartnerScript::TransferResult second = onDevice([&] { return script.Download("out", "down.bin", fetched); });
  ASSERT_TRUE(second.ended) << dump();
  EXPECT_FALSE(second.restarted);
  EXPECT_EQ(second.bytes, offered.size() - kept.size());
  EXPECT_TRUE(FtScriptRead(fetched) == offered);

  // A rename and a delete, with the device's full paths and statuses.
  const std::optional<WireBCommand> renamed = onDevice([&] { return script.Rename("in", "up.bin", "c.bin"); });
  ASSERT_TRUE(renamed && renamed->type == 212) << dump();
  EXPECT_TRUE(std::filesystem::exists(documents / "in" / "c.bin"));
  // The delete pauses between entries on the world's clock.
  std::future<std::vector<WireBCommand>> deleting =
      std::async(std::launch::async, [&] { return script.Delete("", {"in"}); });
  while (deleting.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
    device.ui.Pump();
    device.world.clock->Advance(boost::posix_time::milliseconds(5));
  }
  const std::vector<WireBCommand> deleted = deleting.get();
  ASSERT_FALSE(deleted.empty()) << dump();
  EXPECT_EQ(deleted.front().GetUInt(7), std::optional<std::uint32_t>(4u));
  EXPECT_EQ(deleted.back().GetUInt(7), std::optional<std::uint32_t>(5u));
  EXPECT_FALSE(std::filesystem::exists(documents / "in"));
  ASSERT_TRUE(onDevice([&] { return script.EndSession(); }));
  ASSERT_TRUE(onDevice([&] { return run.setUp->End(); })) << run.setUp->Failure();
}

// A partner of version 2 (its information's 74 = 2 taken before its
// RequestSession, whose version 3 then leaves the record as it is): the
// listing in the older records, an upload and a download in 206 chunks, each
// acknowledged. The remote-support session hands the partner's information
// to no transceiver (its file-transfer module keeps it) and gives every
// transceiver version 3 once it runs, so the run stands in for the
// announcement on the classical transfer's own participant events: the
// partner leaves its table and joins again with the information.
void FtScriptVersionTwoRun() {
  const ScenarioHome home;
  const LogCapture log;
  FileTransferRun run(kFtScriptBound);
  const std::filesystem::path documents = oxplatform::AppHome::Documents();
  FtScriptWrite(documents / "notes.txt", "some notes");
  ASSERT_TRUE(run.UntilTheModulesStarted()) << run.Failure();
  GuiDevice& device = run.world.device;
  {
    const auto entry = device.application.GetSessionManager()->GetIncomingSession(
        static_cast<std::int32_t>(GuiDevice::SessionId()));
    ASSERT_TRUE(entry);
    const auto feature = entry->GetSession()->GetSessionEndpoint()->GetFileTransferFeature();
    ASSERT_TRUE(feature);
    const auto manager =
        std::dynamic_pointer_cast<oxdatatransceiver::DataTransceiverManager>(feature->GetDataTransceiverManager());
    ASSERT_TRUE(manager);
    const auto classical = manager->GetTransceiver(0);
    ASSERT_TRUE(classical);
    classical->UpdateParticipants({}, oxclientbase::RCAccessControl(oxclientbase::RCAccessControl::FullAccess));
    auto info = std::make_shared<oxhelper::BCommand>(7, 4, std::shared_ptr<const oxhelper::BCommand>());
    info->AddParamInt(74, 2);
    classical->ParticipantJoined(oxhelper::ParticipantIdentifier::FromClientAndSession(
                                     static_cast<std::int32_t>(milestone_b::kPartner),
                                     static_cast<std::int32_t>(GuiDevice::SessionId())),
                                 info);
  }
  FtPartnerScript::Options options;
  options.wait = kFtScriptBound;
  options.version = 2;
  FtPartnerScript script(*run.joined->transport, options);
  const auto dump = [&] {
    std::string all = script.Failure();
    for (const FtPartnerScript::Record& record : script.Records()) {
      all += std::string(record.sent ? " >" : " <") + std::to_string(record.command.type);
    }
    for (const auto& [level, text] : log.Lines()) {
      if (level >= 200) all += "\n" + std::to_string(level) + " " + oxhelper::WStringToString(text);
    }
    return all;
  };
  const auto onDevice = [&](auto work) { return WhileTheMainQueueRuns(device, work); };

  const std::optional<WireBCommand> session = onDevice([&] { return script.RequestSession(); });
  ASSERT_TRUE(session && session->type == 200) << dump();
  // The listing in the older form: no group record, a count and its records.
  const std::optional<WireBCommand> root = onDevice([&] { return script.GetContents(""); });
  ASSERT_TRUE(root && root->type == 201) << dump();
  EXPECT_EQ(root->params.count(35), 0u);
  const std::optional<std::uint32_t> count = root->GetUInt(8);
  ASSERT_TRUE(count) << dump();
  ASSERT_EQ(root->params.count(3), 1u);
  EXPECT_EQ(root->params.at(3).size(), *count * 592u);
  const auto entries = FtPartnerScript::Entries(*root);
  ASSERT_TRUE(entries);
  bool listed = false;
  for (const FtPartnerScript::Entry& entry : *entries) listed |= entry.name == "notes.txt" && entry.size == 10;
  EXPECT_TRUE(listed);

  // An upload: 206 chunks of the partner, each acknowledged by a 206 {18}.
  const std::string source = FtScriptBytes(100000, 2);
  const std::filesystem::path local = documents.parent_path() / "partner" / "up2.bin";
  FtScriptWrite(local, source);
  ASSERT_TRUE(onDevice([&] { return script.Upload(local, ""); }).ended) << dump();
  EXPECT_TRUE(device.Eventually([&] { return FtScriptRead(documents / "up2.bin") == source; })) << dump();
  std::size_t acknowledgements = 0;
  for (const WireBCommand& received : script.ReceivedOf(206)) {
    acknowledgements += received.params.count(13) == 0 && received.GetUInt(18) == 1u ? 1 : 0;
  }
  EXPECT_EQ(acknowledgements, 4u) << dump();  // 100,000 bytes in chunks of 32,255

  // An upload interrupted after 40,000 bytes, then resumed: the device's
  // file-exists error names its part in the older record (22, 15) with the
  // part's CRC-32, the partner answers resume, the device asks from the part on.
  const std::string second = FtScriptBytes(90000, 4);
  const std::filesystem::path local2 = documents.parent_path() / "partner" / "again.bin";
  FtScriptWrite(local2, second);
  ASSERT_TRUE(onDevice([&] { return script.Upload(local2, "", 40000); }).ended) << dump();
  ASSERT_TRUE(device.Eventually([&] {
    std::error_code error;
    return std::filesystem::file_size(documents / "again.bin", error) == 40000u && !error;
  })) << dump();
  const std::size_t before = script.Records().size();
  ASSERT_TRUE(onDevice([&] { return script.Upload(local2, ""); }).ended) << dump();
  EXPECT_TRUE(device.Eventually([&] { return FtScriptRead(documents / "again.bin") == second; })) << dump();
  {
    const std::vector<FtPartnerScript::Record> records = script.Records();
    std::vector<WireBCommand> exists, asked;
    for (std::size_t i = before; i < records.size(); ++i) {
      if (!records[i].sent && records[i].command.type == 253) exists.push_back(records[i].command);
      if (!records[i].sent && records[i].command.type == 205) asked.push_back(records[i].command);
    }
    ASSERT_EQ(exists.size(), 1u) << dump();
    EXPECT_EQ(exists[0].GetUInt(0), std::optional<std::uint32_t>(4u));
    EXPECT_EQ(exists[0].params.count(34), 0u);
    ASSERT_EQ(exists[0].params.count(22), 1u);
    EXPECT_EQ(exists[0].params.at(22).size(), 592u);
    const std::optional<FtPartnerScript::Entry> theirs = FtPartnerScript::EntryOf(exists[0]);
    ASSERT_TRUE(theirs);
    EXPECT_EQ(theirs->name, "again.bin");
    EXPECT_EQ(theirs->size, 40000u);
    EXPECT_EQ(exists[0].GetUInt(29), std::optional<std::uint32_t>(FtScriptCrc(second.substr(0, 40000))));
    ASSERT_EQ(asked.size(), 1u) << dump();
    EXPECT_EQ(asked[0].GetUInt(20), std::optional<std::uint32_t>(3u));
  }

  // A download: the device's 206 chunks (at most 32,255 bytes each), none
  // sent before the one ahead of it was acknowledged.
  const std::string offered = FtScriptBytes(70000, 3);
  FtScriptWrite(documents / "out" / "down2.bin", offered);
  const std::filesystem::path fetched = documents.parent_path() / "partner" / "down2.bin";
  const std::size_t downloadFrom = script.Records().size();
  ASSERT_TRUE(onDevice([&] { return script.Download("out", "down2.bin", fetched); }).ended) << dump();
  EXPECT_TRUE(FtScriptRead(fetched) == offered);
  std::size_t chunks = 0;
  int unacknowledged = 0;
  const std::vector<FtPartnerScript::Record> records = script.Records();
  for (std::size_t i = downloadFrom; i < records.size(); ++i) {
    const FtPartnerScript::Record& record = records[i];
    if (record.command.type != 206) continue;
    if (record.sent) {
      EXPECT_EQ(record.command.params.count(13), 0u);
      --unacknowledged;
      continue;
    }
    ASSERT_EQ(record.command.params.count(13), 1u);
    ++chunks;
    EXPECT_LE(record.command.params.at(13).size(), 32255u);
    EXPECT_EQ(++unacknowledged, 1) << "a chunk went ahead of the acknowledgement of the one before";
  }
  EXPECT_EQ(chunks, 3u) << dump();
  EXPECT_TRUE(script.ReceivedOf(63).empty());
  ASSERT_TRUE(onDevice([&] { return script.EndSession(); }));
  ASSERT_TRUE(onDevice([&] { return run.setUp->End(); })) << run.setUp->Failure();
}

// A download larger than the most file data the device keeps waiting for a
// carrier: the device's reads wait for the session to hand chunks to the
// carrier (its answers to the chunks' sends), and the whole file arrives.
void FtScriptLargeDownloadRun() {
  const ScenarioHome home;
  const LogCapture log;
  FileTransferRun run(kFtScriptBound);
  const std::filesystem::path documents = oxplatform::AppHome::Documents();
  const std::string offered = FtScriptBytes((40 << 20) + 7, 131);
  FtScriptWrite(documents / "out" / "large.bin", offered);
  ASSERT_TRUE(run.UntilTheModulesStarted()) << run.Failure();
  GuiDevice& device = run.world.device;
  FtPartnerScript::Options options;
  options.wait = kFtScriptBound;
  FtPartnerScript script(*run.joined->transport, options);
  const std::optional<WireBCommand> session = WhileTheMainQueueRuns(device, [&] { return script.RequestSession(); });
  ASSERT_TRUE(session && session->type == 200);
  const std::filesystem::path fetched = documents.parent_path() / "partner" / "large.bin";
  std::filesystem::create_directories(fetched.parent_path());
  const FtPartnerScript::TransferResult result =
      WhileTheMainQueueRuns(device, [&] { return script.Download("out", "large.bin", fetched); });
  ASSERT_TRUE(result.ended) << script.Failure();
  EXPECT_EQ(result.bytes, offered.size()) << script.Failure();
  const std::string arrived = FtScriptRead(fetched);
  EXPECT_EQ(arrived.size(), offered.size());
  EXPECT_EQ(FtScriptCrc(arrived), FtScriptCrc(offered));
  EXPECT_FALSE(log.Contains(L"session ended"));
  ASSERT_TRUE(WhileTheMainQueueRuns(device, [&] { return script.EndSession(); }));
  ASSERT_TRUE(WhileTheMainQueueRuns(device, [&] { return run.setUp->End(); })) << run.setUp->Failure();
}

}  // namespace

TEST(FileTransferScriptEndToEnd, TheDeviceAnswersTheScriptedPartnersFileTransfer) {
  startworld::InChild(FtScriptEverythingRun);
}

TEST(FileTransferScriptEndToEnd, ADownloadLargerThanWhatWaitsForTheCarrierArrivesWhole) {
  startworld::InChild(FtScriptLargeDownloadRun);
}

TEST(FileTransferScriptEndToEnd, AVersionTwoPartnerGetsTheOlderRecordsAndAcknowledgedChunks) {
  startworld::InChild(FtScriptVersionTwoRun);
}

}  // namespace oxtest::file_transfer_script_end_to_end_test
