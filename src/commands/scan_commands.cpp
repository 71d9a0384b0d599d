#include "commands/scan_commands.h"

#include <cstdio>

#include "core/clients.h"
#include "core/queues.h"
#include "core/udp.h"
#include "services/forwarding.h"
#include "services/local_scan.h"

Command_End scanlocal_command(Command_Call& call, char*)
{
    if (sl_in_progress) {
        call.reply = "local scan is already in progress\n";
        return Command_End::reply_step;
    }
    sl_start_scan = 1;
    call.reply = "local scan initialised\n";
    return Command_End::reply_step;
}

Command_End listlocal_command(Command_Call& call, char*)
{
    // Each row is copied under the scan's lock before it is shown: a sweep
    // may empty the list meanwhile.
    const int count = local_server_count(client->game);
    int listed = 0;
    for (int i = 0; i < count; ++i) {
        Local_Server row{};
        if (!local_server_copy(client->game, i, &row))
            break;
        char line[local_server_text_size + 1];
        std::snprintf(line, sizeof line, "%s\n", row.text);
        print_to_client(client, line, print_kind_proxy);
        ++listed;
    }
    answer(call, "Server listed: %d\n", listed);
    return Command_End::reply_step;
}

Command_End forwardingip_command(Command_Call& call, char* argument)
{
    sockaddr_in target = fw_target();
    if (argument == nullptr || argument[0] == 0) {
        answer(call, "forwarding to %s:%d\n", ip_to_text(target.sin_addr.s_addr),
               static_cast<int>(ntohs(target.sin_port)));
        return Command_End::reply_step;
    }
    if (!read_ip_address(argument, &target)) {
        call.reply = "illegal IP Address\n";
        return Command_End::reply_step;
    }
    fw_set_target(target);
    answer(call, "new forwarding IP set to %s:%d\n", ip_to_text(target.sin_addr.s_addr),
           static_cast<int>(ntohs(target.sin_port)));
    return Command_End::reply_step;
}
