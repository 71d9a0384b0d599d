// The dot commands that administer the proxy: the IP ban and allow lists,
// the administrator password, kick and ban, and the proxy's counters. Each
// body runs inside execute_command for the current client.
#pragma once

#include "commands/dispatcher.h"

// The underline of the .listips header: segments of 14 and 15 line
// characters (0x1D, 0x1E..., 0x1F) three blanks apart.
extern const char proxy_list_ips_line[];

// Seconds a client waits after a wrong administrator password before it may
// try again.
inline constexpr u32 admin_retry_seconds = 2;

Command_End listips_command(Command_Call& call, char* argument);      // 37
Command_End allowip_command(Command_Call& call, char* argument);      // 38
Command_End banip_command(Command_Call& call, char* argument);        // 39
Command_End deleteip_command(Command_Call& call, char* argument);     // 40
Command_End clearips_command(Command_Call& call, char* argument);     // 41
Command_End admin_command(Command_Call& call, char* argument);        // 44
Command_End adminpwd_command(Command_Call& call, char* argument);     // 45
Command_End proxystate_command(Command_Call& call, char* argument);   // 46
Command_End kick_command(Command_Call& call, char* argument);         // 52
Command_End ban_command(Command_Call& call, char* argument);          // 53
Command_End bancheck_command(Command_Call& call, char* argument);     // 54
