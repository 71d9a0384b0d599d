#include "quakeworld/outside_calls.h"

#include <cstdio>

#include "commands/command_filter.h"
#include "core/clients.h"
#include "core/queues.h"
#include "core/receive_queue.h"
#include "menu/proxy_link.h"

const char* qw_filter_client_command(const char* text)
{
    // The filter may change the command in place: it gets its own copy.
    static char command[max_datagram + 1];
    std::snprintf(command, sizeof command, "%s", text);
    return analyse_console_command(command);
}

void qw_team_alias(const char* alias)
{
    if (client != nullptr)
        print_to_client(client, alias, print_kind_stufftext);
}

const char* qw_frag_message(const char* text)
{
    return text;
}

const char* qw_chat_message(const char*)
{
    return nullptr;
}

const char* qw_other_print(const char* text, int)
{
    return text;
}

void qw_list_frags() {}

void qw_map_loaded(const char*) {}

const char* qw_nearest_location_name()
{
    return nullptr;
}

u8 qw_teammates_near()
{
    return 0;
}

u8 qw_enemies_near()
{
    return 0;
}

bool qw_server_link_message(int code, Message_Reader& r, Message_Writer& w)
{
    return link_server_message(code, r, w);
}

bool qw_client_link_message(int code, Message_Reader& r, Message_Writer& w, bool& menu_key)
{
    return link_client_message(code, r, w, menu_key);
}
