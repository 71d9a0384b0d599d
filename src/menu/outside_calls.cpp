#include "menu/outside_calls.h"

int menu_local_server_count()
{
    return 0;
}

const char* menu_local_server_text(int)
{
    return "";
}

bool menu_local_server_address(int, sockaddr_in*)
{
    return false;
}

bool menu_scan_in_progress()
{
    return false;
}

void menu_start_scan() {}

void menu_refresh_local_server(const sockaddr_in&) {}

sockaddr_in fw_own_client_addr{};
