#include "menu/outside_calls.h"

#include <ctime>

void menu_up() {}
void menu_down() {}
void menu_select() {}
void menu_home() {}
void menu_end() {}
void menu_help() {}
void menu_main_back() {}
void menu_back() {}
void menu_left() {}
void menu_right() {}
void menu_sub_up() {}
void menu_sub_down() {}
void menu_sub_select() {}
void menu_sub_home() {}
void menu_sub_end() {}
void menu_sub_help() {}
void menu_sub_back() {}
void menu_text_up() {}
void menu_text_down() {}
void menu_text_pgup() {}
void menu_text_pgdown() {}
void menu_text_home() {}
void menu_text_end() {}
void menu_sub_admin_clients_up() {}
void menu_sub_admin_clients_down() {}
void menu_sub_admin_clients_pgup() {}
void menu_sub_admin_clients_pgdown() {}
void menu_sub_admin_clients_home() {}
void menu_sub_admin_clients_end() {}
void menu_admin_clients_left() {}
void menu_admin_clients_right() {}
void menu_admin_clients_help() {}
void menu_sub_clients_select() {}
void menu_sub_clients_back() {}
void menu_sub_admin_clients_select() {}
void menu_sub_admin_clients_back() {}
void menu_scan_local_up() {}
void menu_scan_local_down() {}
void menu_scan_local_select() {}
void menu_scan_local_pgup() {}
void menu_scan_local_pgdown() {}
void menu_scan_local_home() {}
void menu_scan_local_end() {}
void menu_scan_local_back() {}
void menu_sub_admin_firewall_up() {}
void menu_sub_admin_firewall_down() {}
void menu_sub_admin_firewall_select() {}
void menu_sub_admin_firewall_pgup() {}
void menu_sub_admin_firewall_pgdown() {}
void menu_sub_admin_firewall_home() {}
void menu_sub_admin_firewall_end() {}
void menu_sub_admin_firewall_ins() {}
void menu_sub_admin_firewall_del() {}
void menu_sub_admin_firewall_back() {}

const char* menu_clock_text()
{
    static char text[20];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (std::tm* t = std::localtime(&now))
        local = *t;
    if (std::strftime(text, sizeof text, "%H:%M:%S", &local) != 8)
        return "\xB0\xB0\xBA\xB0\xB0\xBA\xB0\xB0";  // "00:00:00"
    for (int i = 0; i < 8; ++i)
        text[i] = static_cast<char>(text[i] | 0x80);
    return text;
}

int menu_local_server_count()
{
    return 0;
}

const char* menu_local_server_text(int)
{
    return "";
}

sockaddr_in fw_own_client_addr{};
