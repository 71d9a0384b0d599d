#include "quakeworld/outside_calls.h"

#include "core/clients.h"
#include "core/queues.h"

const char* qw_filter_client_command(const char* text)
{
    return text;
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

bool qw_server_link_message(int, Message_Reader&, Message_Writer&)
{
    return false;
}

bool qw_client_link_message(int, Message_Reader&, Message_Writer&, bool&)
{
    return false;
}
