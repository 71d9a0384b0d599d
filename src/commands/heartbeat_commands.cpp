#include "commands/heartbeat_commands.h"

#include <cstdio>

#include "core/common.h"
#include "core/config.h"
#include "core/main_loop.h"
#include "core/udp.h"

namespace {

// Lists the three targets, or sets target n from "n address[:port]"; a
// set target, valid or not, makes the next per-second run send.
Command_End heartbeat_targets(Command_Call& call, char* argument, sockaddr_in (&rows)[3], const char* game)
{
    if (argument == nullptr || argument[0] == 0) {
        int length = 0;
        buffer[0] = 0;
        for (int i = 0; i < 3; ++i) {
            const int n = std::snprintf(buffer + length, static_cast<std::size_t>(buffer_size - length),
                                        "%s Heartbeat IP %d is set to %s:%d\n", game, i + 1,
                                        ip_to_text(rows[i].sin_addr.s_addr), static_cast<int>(ntohs(rows[i].sin_port)));
            if (n > 0 && n < buffer_size - length)
                length += n;
        }
        call.reply = buffer;
        return Command_End::reply_step;
    }
    int pos = 0;
    const long n = chartolong(argument, &pos);
    if (n < 1 || n > 3) {
        std::snprintf(buffer, buffer_size, "illegal heartbeat ip number : %ld\n", n);
        call.reply = buffer;
        return Command_End::reply_step;
    }
    if (pos < 0)
        pos = 0;
    // The address begins behind the separator that follows the number.
    if (argument[pos] != 0)
        ++pos;
    sockaddr_in& row = rows[n - 1];
    last_heartbeat = 0;
    if (!read_ip_address(argument + pos, &row)) {
        std::snprintf(buffer, buffer_size, "illegal IP Address\n");
    } else {
        std::snprintf(buffer, buffer_size, "Heartbeat IP %ld set to %s:%d\n", n, ip_to_text(row.sin_addr.s_addr),
                      static_cast<int>(ntohs(row.sin_port)));
    }
    call.reply = buffer;
    return Command_End::reply_step;
}

} // namespace

Command_End q2heartbeat_command(Command_Call& call, char* argument)
{
    return heartbeat_targets(call, argument, q2_hb_addr, "Q2");
}

Command_End qwheartbeat_command(Command_Call& call, char* argument)
{
    return heartbeat_targets(call, argument, qw_hb_addr, "QW");
}

Command_End sendheartbeat_command(Command_Call& call, char*)
{
    last_heartbeat = 0;
    call.reply = "Heartbeat ...\n";
    return Command_End::reply_step;
}
