// Where the menu hands over to parts of the proxy not built yet: the key
// handlers of navigation and selection, the clock text, the local server
// scan and the forwarding proxy's address. Each is one small function (or
// datum) with the signature its owner will have; until then each does the
// plain thing its comment names.
#pragma once

#include "core/types.h"
#include "platform/platform.h"

// Navigation and selection handlers of the page table. Each does nothing.
void menu_up();
void menu_down();
void menu_select();
void menu_home();
void menu_end();
void menu_help();
void menu_main_back();
void menu_back();
void menu_left();
void menu_right();
void menu_sub_up();
void menu_sub_down();
void menu_sub_select();
void menu_sub_home();
void menu_sub_end();
void menu_sub_help();
void menu_sub_back();
void menu_text_up();
void menu_text_down();
void menu_text_pgup();
void menu_text_pgdown();
void menu_text_home();
void menu_text_end();
void menu_sub_admin_clients_up();
void menu_sub_admin_clients_down();
void menu_sub_admin_clients_pgup();
void menu_sub_admin_clients_pgdown();
void menu_sub_admin_clients_home();
void menu_sub_admin_clients_end();
void menu_admin_clients_left();
void menu_admin_clients_right();
void menu_admin_clients_help();
void menu_sub_clients_select();
void menu_sub_clients_back();
void menu_sub_admin_clients_select();
void menu_sub_admin_clients_back();
void menu_scan_local_up();
void menu_scan_local_down();
void menu_scan_local_select();
void menu_scan_local_pgup();
void menu_scan_local_pgdown();
void menu_scan_local_home();
void menu_scan_local_end();
void menu_scan_local_back();
void menu_sub_admin_firewall_up();
void menu_sub_admin_firewall_down();
void menu_sub_admin_firewall_select();
void menu_sub_admin_firewall_pgup();
void menu_sub_admin_firewall_pgdown();
void menu_sub_admin_firewall_home();
void menu_sub_admin_firewall_end();
void menu_sub_admin_firewall_ins();
void menu_sub_admin_firewall_del();
void menu_sub_admin_firewall_back();

// The clock of the menu footer: 8 characters "%H:%M:%S" of the local time
// with bit 7 set on each. Formats the time now.
const char* menu_clock_text();

// The local scan of the current client's game: how many servers it found
// and the text of one. None.
int menu_local_server_count();
const char* menu_local_server_text(int index);

// The address the forwarding proxy listens on. Not bound: all zero.
extern sockaddr_in fw_own_client_addr;
