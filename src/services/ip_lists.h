// The IP firewall: a ban list and an allow list of IPv4 addresses whose
// trailing parts may be left open with "*" (stored as 255).
#pragma once

#include <mutex>

#include "core/types.h"

struct IP_List {
    u8 octet[4];
};

// The list files in the working directory, and their backups.
inline constexpr const char* ban_list_file = "banip.ini";
inline constexpr const char* allow_list_file = "allowip.ini";
inline constexpr const char* ban_list_backup = "banip.bak";
inline constexpr const char* allow_list_backup = "allowip.bak";

extern IP_List* ip_ban_list;
extern IP_List* ip_allow_list;
extern i32 ip_ban_list_number;
extern i32 ip_allow_list_number;
extern IP_List new_ip_list_entry;
extern u8 ip_list_active;
// Guards the two arrays: the main thread edits them while the master and
// forwarding threads check addresses against them.
extern std::recursive_mutex ip_list_mutex;

// Parses "a.b.c.d" (parts may be empty, "*" ends the address) into
// new_ip_list_entry.
bool interprete_ip(const char* text);
// 0 (no match) to 8 (exact): how well the best entry of a list matches.
int get_ip_level(const u8 address[4], const IP_List* list, i32 count);
// True when the address (four bytes, network order) may pass.
bool ban_check(const u8 address[4]);
bool ban_check(u32 address);
bool add_ip(const IP_List& entry, IP_List** list, i32* count);
void delete_ip(i32 index, IP_List** list, i32* count);
void cleanup_iplist(IP_List** list, i32* count);
// Empties the list and loads the file; returns the result line in buffer.
// Each line that is no address is named on the console ("Init - skipped
// line N of ..."), as the lists are loaded at start-up; a line longer than
// 100 characters is read in parts, and named once.
const char* load_iplist(const char* file_name, IP_List** list, i32* count);
// Writes the list, one address a line; false when the file could not be
// written whole.
bool save_ip_list(const char* file_name, const IP_List* list, i32 count);
// save_ip_list, and on failure the current client is told which file.
bool report_ip_list_save(const char* file_name, const IP_List* list, i32 count);
void check_double_entries_iplist();
