// The key handlers of the menu pages: moving the highlight, switching tabs,
// scrolling text pages, moving list cursors, help, selecting rows and going
// back. Each works on the current client's menu state, marks the menu for
// redrawing when the picture changes, plays the menu sound and runs the
// dot command of a row through the command filter, as if typed.
#pragma once

#include "core/types.h"

// The shared bodies: select a row of a page, and the page's back row.
void menu_select_main(u8 page, u8 row);
void menu_back_main(u8 page);

// Runs a dot command for the current client from a copy of text (the
// filter writes into the command it is given).
void run_menu_command(const char* text);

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
