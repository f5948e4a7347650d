#pragma once
// Statistics event types of the client libraries: namespace "OX" and a library
// code from a fixed list. The event constants of the application and the two
// retired keys live here too.

#include "statistics/StatisticsEvent.h"
#include "statistics/StatisticsEventRegistry.h"

#include <array>
#include <string>

namespace oxclientbase {

class ClientStatisticsEvent : public oxhelper::StatisticsEvent {
 public:
  // Registers the key "OX"/library/group/event first, then throws
  // oxhelper::CException "Unexpected library <library>" when the library is
  // not one of "CB", "CHAT", "D", "DT", "GUI", "GUIB", "GUIH", "NET", "PL",
  // "SH" (the registration stays).
  ClientStatisticsEvent(const std::string& library, const std::string& group, const std::string& event);
  ~ClientStatisticsEvent() override;
};

// Codes of an event of namespace "OX".
struct ClientStatisticsEventCodes {
  const char* library;
  const char* group;
  const char* event;
};

// The event constants in the order of their ids (1 to 31), then the burned
// keys (32, 33). The registry registers them in this order when it is created.
inline constexpr std::array<ClientStatisticsEventCodes, 31> kClientStatisticsEventTable{{
    {"CHAT", "CPR", "NM"},     {"CHAT", "CPR", "NN"},      {"CHAT", "CPR", "NCR2"},  {"CHAT", "CPR", "LCR"},
    {"CHAT", "CPR", "MUCR"},   {"CHAT", "CPR", "NMR"},     {"CB", "NET", "WHTTP"},   {"CB", "OX", "MGMR"},
    {"DT", "FT", "FILE"},      {"D", "SESS", "GRBM"},      {"GUI", "WGT", "WBD"},    {"GUI", "GRA", "STAT"},
    {"GUI", "UPD", "CHNL"},    {"GUI", "SOS", "LIFE"},     {"GUI", "WGT", "QTHC"},   {"GUI", "UPD", "QTHS"},
    {"GUI", "HW", "SND"},      {"GUI", "MSGL", "DLG"},     {"GUI", "AD", "ACT"},     {"GUI", "LOGIN", "CL"},
    {"GUI", "WGT", "LCHAT"},   {"GUI", "MRC", "ZOOM"},     {"GUIB", "ACC", "CREATE"}, {"NET", "SESS", "STAT"},
    {"NET", "STRT", "STAT"},   {"NET", "CRASH", "DATA"},   {"NET", "BLKSCR", "1"},   {"NET", "VER", "CHNG"},
    {"NET", "CONN", "UDPHP"},  {"PL", "SC", "REQ"},        {"SH", "LOGIN", "SRV"},
}};
inline constexpr std::array<ClientStatisticsEventCodes, 2> kBurnedStatisticsEventTable{{
    {"CHAT", "CPR", "NCR"},
    {"CHAT", "CPR", "GCR"},
}};

// The event constants, in table order. Those without a message named beside
// them are neither sent nor subscribed to here, but are defined all the same.
extern const ClientStatisticsEvent kEventChatCprNm;
extern const ClientStatisticsEvent kEventChatCprNn;
extern const ClientStatisticsEvent kEventChatCprNcr2;
extern const ClientStatisticsEvent kEventChatCprLcr;
extern const ClientStatisticsEvent kEventChatCprMucr;
extern const ClientStatisticsEvent kEventChatCprNmr;
extern const ClientStatisticsEvent kEventCbNetWhttp;
extern const ClientStatisticsEvent kEventCbOxMgmr;        // OXManagerStatistics
extern const ClientStatisticsEvent kEventDtFtFile;        // Filetransfer
extern const ClientStatisticsEvent kEventDSessGrbm;
extern const ClientStatisticsEvent kEventGuiWgtWbd;
extern const ClientStatisticsEvent kEventGuiGraStat;
extern const ClientStatisticsEvent kEventGuiUpdChnl;
extern const ClientStatisticsEvent kEventGuiSosLife;
extern const ClientStatisticsEvent kEventGuiWgtQthc;
extern const ClientStatisticsEvent kEventGuiUpdQths;
extern const ClientStatisticsEvent kEventGuiHwSnd;
extern const ClientStatisticsEvent kEventGuiMsglDlg;
extern const ClientStatisticsEvent kEventGuiAdAct;
extern const ClientStatisticsEvent kEventGuiLoginCl;
extern const ClientStatisticsEvent kEventGuiWgtLchat;
extern const ClientStatisticsEvent kEventGuiMrcZoom;
extern const ClientStatisticsEvent kEventGuibAccCreate;
extern const ClientStatisticsEvent kEventNetSessStat;     // SessionStatistics
extern const ClientStatisticsEvent kEventNetStrtStat;     // OXStartStatistics
extern const ClientStatisticsEvent kEventNetCrashData;
extern const ClientStatisticsEvent kEventNetBlkscr1;      // BlackScreenData
extern const ClientStatisticsEvent kEventNetVerChng;      // OXVersionChanged
extern const ClientStatisticsEvent kEventNetConnUdphp;    // UdpHolePunching
extern const ClientStatisticsEvent kEventPlScReq;
extern const ClientStatisticsEvent kEventShLoginSrv;      // AuthenticationInfosServer

extern const oxhelper::BurnedStatisticsEvent kBurnedChatCprNcr;
extern const oxhelper::BurnedStatisticsEvent kBurnedChatCprGcr;

}  // namespace oxclientbase
