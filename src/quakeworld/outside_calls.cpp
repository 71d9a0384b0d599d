#include "quakeworld/outside_calls.h"

#include <cstdio>

#include "commands/command_filter.h"
#include "core/clients.h"
#include "core/queues.h"
#include "core/receive_queue.h"
#include "messaging/chat.h"
#include "messaging/triggers.h"

const char* qw_filter_client_command(const char* text)
{
    // The filter may change the command in place: it gets its own copy.
    static char command[max_datagram + 1];
    std::snprintf(command, sizeof command, "%s", text);
    return analyse_console_command(command);
}

void qw_team_alias(const char* alias)
{
    call_team_alias(alias);
}

const char* qw_frag_message(const char* text)
{
    return text;
}

const char* qw_chat_message(const char* text)
{
    return analyse_chat_message(text);
}

const char* qw_other_print(const char* text, int level)
{
    return check_for_trigger(text, level);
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
