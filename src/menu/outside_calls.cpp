#include "menu/outside_calls.h"

#include <cstring>

#include "core/clients.h"
#include "services/local_scan.h"

namespace {

int client_game() { return client != nullptr ? client->game : 0; }

} // namespace

int menu_local_server_count()
{
    return local_server_count(client_game());
}

const char* menu_local_server_text(int index)
{
    // The menu renders one row at a time, each before it asks for the next.
    static char text[local_server_text_size];
    Local_Server row{};
    if (!local_server_copy(client_game(), index, &row))
        return "";
    std::memcpy(text, row.text, sizeof text);
    return text;
}

bool menu_local_server_address(int index, sockaddr_in* address)
{
    Local_Server row{};
    if (!local_server_copy(client_game(), index, &row))
        return false;
    *address = row.addr;
    return true;
}

bool menu_scan_in_progress()
{
    return sl_in_progress != 0;
}

void menu_start_scan()
{
    sl_start_scan = 1;
}

void menu_refresh_local_server(const sockaddr_in& address)
{
    refresh_local_server(address);
}
