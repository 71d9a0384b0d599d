#include "commands/demo_commands.h"

#include "core/clients.h"
#include "quake2/demos.h"

namespace {

const char* demo_name() { return client->demo_file_name != nullptr ? client->demo_file_name : ""; }

} // namespace

Command_End record_command(Command_Call& call, char* argument)
{
    if (argument == nullptr) {
        if (!demo_recording())
            call.reply = "not recording a demo!\n";
        else
            answer(call, "recording to '%s'!\n", demo_name());
        return Command_End::reply_step;
    }
    const bool was_recording = demo_recording();
    if (record_demo(argument)) {
        answer(call, "recording to '%s'\n", demo_name());
        return Command_End::reply_step;
    }
    // A failure is always shown.
    call.query = true;
    if (!was_recording)
        answer(call, "error opening '%s' for write!\n", argument);
    else
        answer(call, "already recording to '%s'!\n", demo_name());
    return Command_End::reply_step;
}

Command_End stop_command(Command_Call& call, char*)
{
    call.reply = stop_demo() ? "recording stopped\n" : "not recording a demo!\n";
    return Command_End::reply_step;
}

Command_End easyrecord_command(Command_Call& call, char*)
{
    stop_demo();
    if (record_demo(nullptr))
        answer(call, "recording to '%s'\n", demo_name());
    else
        call.reply = "error, cant't open file for write!\n";
    return Command_End::reply_step;
}
