/*
 * Defines the application's statistics events as constants, built from code tables while the
 * program initialises its statics. A constant finds its codes by position alone: TableEvent or
 * BurnedTableEvent reads the row with the given index and passes its library, group and event on
 * behind the prefix "OX". Inserting or moving a table row therefore means renumbering the
 * constants here. Static objects in other source files must not use these constants in their own
 * initialisation, as the order between source files is not fixed.
 */
#include "statistics/ClientStatisticsEvent.h"

#include "core/runtime/CException.h"

#include <algorithm>
#include <string_view>

namespace oxclientbase {
namespace {

bool IsKnownLibrary(const std::string& library) {
  // The match is exact and case-sensitive: "GUIB" passes through its own entry, not as an
  // extension of "GUI", and "gui" fails.
  static constexpr std::string_view kLibraries[] = {"CB", "CHAT", "D", "DT", "GUI", "GUIB", "GUIH", "NET", "PL", "SH"};
  return std::find(std::begin(kLibraries), std::end(kLibraries), library) != std::end(kLibraries);
}

ClientStatisticsEvent TableEvent(std::size_t index) {
  // An index past the table makes at() throw during static initialisation, where nothing can catch
  // it, so the program ends at its start. A wrong index within the table goes unnoticed and yields
  // another event's codes.
  const ClientStatisticsEventCodes& codes = kClientStatisticsEventTable.at(index);
  return ClientStatisticsEvent(codes.library, codes.group, codes.event);
}

oxhelper::BurnedStatisticsEvent BurnedTableEvent(std::size_t index) {
  // These events do not pass through ClientStatisticsEvent, so their library is not compared with
  // the list above.
  const ClientStatisticsEventCodes& codes = kBurnedStatisticsEventTable.at(index);
  return oxhelper::BurnedStatisticsEvent("OX", codes.library, codes.group, codes.event);
}

}  // namespace

ClientStatisticsEvent::ClientStatisticsEvent(const std::string& library, const std::string& group,
                                             const std::string& event)
    : StatisticsEvent("OX", library, group, event) {
  // The base is already built at this point; throwing discards it, so no event with an unlisted
  // library comes into being.
  if (!IsKnownLibrary(library)) throw oxhelper::CException("Unexpected library " + library);
}

ClientStatisticsEvent::~ClientStatisticsEvent() = default;

const ClientStatisticsEvent kEventChatCprNm = TableEvent(0);
const ClientStatisticsEvent kEventChatCprNn = TableEvent(1);
const ClientStatisticsEvent kEventChatCprNcr2 = TableEvent(2);
const ClientStatisticsEvent kEventChatCprLcr = TableEvent(3);
const ClientStatisticsEvent kEventChatCprMucr = TableEvent(4);
const ClientStatisticsEvent kEventChatCprNmr = TableEvent(5);
const ClientStatisticsEvent kEventCbNetWhttp = TableEvent(6);
const ClientStatisticsEvent kEventCbOxMgmr = TableEvent(7);
const ClientStatisticsEvent kEventDtFtFile = TableEvent(8);
const ClientStatisticsEvent kEventDSessGrbm = TableEvent(9);
const ClientStatisticsEvent kEventGuiWgtWbd = TableEvent(10);
const ClientStatisticsEvent kEventGuiGraStat = TableEvent(11);
const ClientStatisticsEvent kEventGuiUpdChnl = TableEvent(12);
const ClientStatisticsEvent kEventGuiSosLife = TableEvent(13);
const ClientStatisticsEvent kEventGuiWgtQthc = TableEvent(14);
const ClientStatisticsEvent kEventGuiUpdQths = TableEvent(15);
const ClientStatisticsEvent kEventGuiHwSnd = TableEvent(16);
const ClientStatisticsEvent kEventGuiMsglDlg = TableEvent(17);
const ClientStatisticsEvent kEventGuiAdAct = TableEvent(18);
const ClientStatisticsEvent kEventGuiLoginCl = TableEvent(19);
const ClientStatisticsEvent kEventGuiWgtLchat = TableEvent(20);
const ClientStatisticsEvent kEventGuiMrcZoom = TableEvent(21);
const ClientStatisticsEvent kEventGuibAccCreate = TableEvent(22);
const ClientStatisticsEvent kEventNetSessStat = TableEvent(23);
const ClientStatisticsEvent kEventNetStrtStat = TableEvent(24);
const ClientStatisticsEvent kEventNetCrashData = TableEvent(25);
const ClientStatisticsEvent kEventNetBlkscr1 = TableEvent(26);
const ClientStatisticsEvent kEventNetVerChng = TableEvent(27);
const ClientStatisticsEvent kEventNetConnUdphp = TableEvent(28);
const ClientStatisticsEvent kEventPlScReq = TableEvent(29);
const ClientStatisticsEvent kEventShLoginSrv = TableEvent(30);

const oxhelper::BurnedStatisticsEvent kBurnedChatCprNcr = BurnedTableEvent(0);
const oxhelper::BurnedStatisticsEvent kBurnedChatCprGcr = BurnedTableEvent(1);

}  // namespace oxclientbase
