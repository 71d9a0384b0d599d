#include "commands/dispatcher.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "commands/admin_commands.h"
#include "commands/command_tables.h"
#include "commands/config_file.h"
#include "commands/connection_commands.h"
#include "commands/frag_commands.h"
#include "commands/demo_commands.h"
#include "commands/heartbeat_commands.h"
#include "commands/mark_commands.h"
#include "commands/menu_commands.h"
#include "commands/scan_commands.h"
#include "commands/settings_commands.h"
#include "core/clients.h"
#include "core/common.h"
#include "core/queues.h"

namespace {

// The bodies by id (the setting and menu commands have theirs in their own
// tables).
constexpr std::array<Command_Body, command_id_count> make_bodies()
{
    std::array<Command_Body, command_id_count> b{};
    // Talk to clients, client list, route.
    b[57] = &say_command;
    b[47] = &listclients_command;
    b[86] = &way_command;
    // The local server scan and the forwarding target.
    b[42] = &scanlocal_command;
    b[43] = &listlocal_command;
    b[48] = &forwardingip_command;
    // Following and observing another client of the proxy.
    b[59] = &follow_command;
    b[60] = &observe_command;
    b[61] = &observestop_command;
    // Quake 2 demos.
    b[114] = &record_command;
    b[115] = &stop_command;
    b[116] = &easyrecord_command;
    // Quake 2 server password.
    b[93] = &password_command;
    // The connect family: Quake 2 ids and their QuakeWorld twins.
    b[94] = b[122] = &connect_command;
    b[95] = &disconnect_command;
    b[123] = &qw_disconnect_command;
    b[96] = b[124] = &stopconnect_command;
    b[97] = b[125] = &reconnect_command;
    b[98] = b[126] = &stopresolve_command;
    // Heartbeats of a public proxy.
    b[49] = &q2heartbeat_command;
    b[50] = &qwheartbeat_command;
    b[51] = &sendheartbeat_command;
    // Administration: the IP lists, the password, kick and ban, the state.
    b[37] = &listips_command;
    b[38] = &allowip_command;
    b[39] = &banip_command;
    b[40] = &deleteip_command;
    b[41] = &clearips_command;
    b[44] = &admin_command;
    b[45] = &adminpwd_command;
    b[46] = &proxystate_command;
    b[52] = &kick_command;
    b[53] = &ban_command;
    b[54] = &bancheck_command;
    // Location marks of the map.
    b[34] = &mark_command;
    b[35] = &showmark_command;
    b[36] = &deletemark_command;
    // The frag lists and their help.
    b[88] = &listfragshelp_command;
    b[120] = b[148] = &listfrags_command;
    // The client configuration file.
    b[80] = &saveconfig_command;
    b[81] = &loadconfig_command;
    return b;
}

// Every id's body, the setting and menu tables' included, gathered once.
// An id without one stays null here; the start-up check names it and ends
// the program before any client can type the command.
std::array<Command_Body, command_id_count> all_bodies()
{
    std::array<Command_Body, command_id_count> bodies = make_bodies();
    for (int id = 0; id < command_id_count; ++id) {
        Command_Body& body = bodies[static_cast<std::size_t>(id)];
        if (Command_Body setting = settings_command_body(id))
            body = setting;
        else if (Command_Body menu = menu_command_body(id))
            body = menu;
    }
    return bodies;
}

const std::array<Command_Body, command_id_count> command_bodies = all_bodies();

// An argument that lies in the shared buffer is copied out before the
// buffer is emptied and rewritten by the answer, so no body ever formats
// the buffer into itself.
char argument_copy[buffer_size];

bool inside_buffer(const char* p)
{
    return p >= buffer && p < buffer + buffer_size;
}

} // namespace

Command_Body command_body(int id)
{
    if (static_cast<unsigned>(id) >= command_bodies.size())
        return nullptr;
    return command_bodies[static_cast<unsigned>(id)];
}

bool every_command_has_a_body(Command_Body (*lookup)(int))
{
    for (int id = 0; id < command_id_count; ++id)
        if (lookup(id) == nullptr) {
            std::printf("\nERROR: command id %d has no body\n\n", id);
            return false;
        }
    return true;
}

void execute_command(int id, char* argument)
{
    if (client == nullptr)
        return;
    // The intermission frag lists pass buffer itself: emptying it first makes
    // that an empty, non-null argument.
    buffer[0] = 0;
    if (argument != nullptr && inside_buffer(argument)) {
        const std::size_t offset = static_cast<std::size_t>(argument - buffer);
        const std::size_t n = strnlen(argument, buffer_size - 1 - offset);
        std::memcpy(argument_copy, argument, n);
        argument_copy[n] = 0;
        argument = argument_copy;
    }
    Command_Call call{buffer, true, false, false, id};
    Command_Body body = command_body(id);
    if (body == nullptr || body(call, argument) == Command_End::no_reply)
        return;
    if (call.reply == nullptr || call.reply[0] == 0)
        return;
    if (client->settings.echo || !call.accepted || call.query)
        print_to_client(client, call.reply, print_kind_proxy);
}
