// Configuration and start-up globals: built-in defaults, then the ini file,
// then the command line. Written during start-up (and by a few console and
// dot commands), read everywhere.
#pragma once

#include <atomic>
#include <ctime>
#include <string>

#include "core/types.h"
#include "platform/platform.h"

inline constexpr const char* Proxy_Ident = "Wexal2";
inline constexpr const char* Proxy_Version = "V0.50";
// The build date as a text such as "Dec 14 1999".
inline constexpr const char* Proxy_Date = __DATE__;

// Set once to 1 by a fatal error, the console's "q", the end of the started
// game or the Windows console handler; every thread polls it.
extern std::atomic<u8> wexal_shutdown;

// Command line (first and second pass).
extern char* ini_file_name;        // "Wexal2.ini" or option i (heap)
extern char* debug_file;           // option d
extern u8 debug_mode1;             // option !
extern u8 debug_mode2;             // option %, only together with !
extern u8 debug_mode3;             // toggled by the QuakeWorld say macro %! under debug_mode2
extern u8 proxy_menu;              // option m clears it
extern u8 autoconnect;             // option c, "+connect"
extern sockaddr_in autoconnect_server_addr;
extern sockaddr_in world_addr;     // option n
extern u32 world_ip;               // the address every socket binds to
extern u32 local_host_ip;          // 127.0.0.1
extern u8 console_thread_wanted;   // cleared by option f
extern u8 proxy_start_game;        // options s and g
extern u8 proxy_start_frontend;    // option g
extern int proxy_game;             // the game selected by s/g: 0 QuakeWorld, 1 Quake 2, 2 Quake 3
extern int game_parameter_index;   // argv index of the first game parameter, 0 for none

extern char* PROXY_GAME_DIR;
extern char* PROXY_GAME_EXE;
extern char* PROXY_GAME_PARAMETER;
extern const char* PROXY_CONFIG_DIR;
extern u16 game_client_connect_port;

// Ini file.
extern char* PROXY_STARTER_CONFIG;
extern char* PROXY_STARTED_LINUX_EXE;
extern char* QW_PROXY_LOCATION_DIR;
extern char* Q2_PROXY_LOCATION_DIR;
extern char* Q3_PROXY_LOCATION_DIR;
extern char* QW_PROXY_RECORD_DIR;
extern char* Q2_PROXY_RECORD_DIR;
extern char* Q3_PROXY_RECORD_DIR;
extern char* QW_PROXY_GAME_DIR;
extern char* Q2_PROXY_GAME_DIR;
extern char* Q3_PROXY_GAME_DIR;
extern char* QW_PROXY_GAME_EXE;
extern char* Q2_PROXY_GAME_EXE;
extern char* Q3_PROXY_GAME_EXE;
extern char* QW_PROXY_GAME_PARAMETER;
extern char* Q2_PROXY_GAME_PARAMETER;
extern char* Q3_PROXY_GAME_PARAMETER;
extern u16 qw_port;
extern u16 q2_port;
extern u16 q3_port;
extern u8 qw_proxy;
extern u8 q2_proxy;
extern u8 q3_proxy;
extern u8 proxy_public;
extern sockaddr_in q2_hb_addr[3];
extern sockaddr_in qw_hb_addr[3];

// Master servers: the flag is set by the configuration and cleared by the
// master's thread when it ends.
extern std::atomic<u8> qw_master;
extern std::atomic<u8> q2_master;
extern std::atomic<u8> kp_master;
extern std::atomic<u8> q3_master;
extern std::atomic<u8> hl_master;
extern std::atomic<u8> u_master;
extern std::atomic<u8> t_master;
extern u16 qw_master_port;
extern u16 q2_master_port;
extern u16 kp_master_port;
extern u16 q3_master_port;
extern u16 hl_master_port;
extern u16 u_master_port;
extern u16 t_master_port;
extern u8 master_firewalling;

extern u8 exit_proxy_with_game;
extern u32 PROXY_TIME_TO_EXIT;     // seconds, 0 = never
extern char* PROXY_ADMIN_PASSWORD;
extern char* proxy_public_ident;
extern char* proxy_public_add;
extern u32 PROXY_MASTER_TIMEOUT;   // seconds
extern u8 PROXY_MAX_CLIENTS;

extern std::atomic<u8> fw_proxy;
extern u8 fw_maxclients;
extern u16 fw_client_port;
extern sockaddr_in fw_addr;
extern u32 fw_client_timeout;

// Set by the clock thread when it ends (1 while no clock runs).
extern std::atomic<u8> time_control_down;

extern std::time_t startup_time;
extern std::tm startup_date;

// A number the operator sets in the ini file or on the command line, and
// the range it takes. A value outside the range is brought to the nearer
// end when clamp is set (the limits of a count or a time), otherwise it is
// refused: an ini key keeps the value it had, an option ends the start.
// Either way start-up says so. One table serves the ini file and the
// command line.
struct Number_Range {
    const char* key;  // the ini key; option p reads the row of Q2_PROXYPORT
    long long min;
    long long max;
    bool clamp;
};

// The row of an ini key that takes a number; null for any other key.
const Number_Range* number_range(const char* key);

enum class Number_Reading { taken, clamped, out_of_range, not_a_number };

// Reads the decimal number at the start of text (an optional sign, then
// digits; what follows is left alone, as a comment) by the setting's range.
// value is set for taken and clamped only.
Number_Reading read_setting_number(const Number_Range& range, const char* text, long long& value);

// "a number from MIN to MAX", the range a start-up line names.
std::string range_text(const Number_Range& range);

// Resets every global of this file to its built-in default (start-up step 1
// and the tests).
void reset_config();
