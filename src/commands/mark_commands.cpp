#include "commands/mark_commands.h"

#include "core/clients.h"
#include "messaging/locations.h"

namespace {

// The mark nearest the player; -1 with the refusal as the answer.
int nearest_mark(Command_Call& call)
{
    const int index = get_nearest_location_number(client->origin[0], client->origin[1], client->origin[2]);
    if (index < 0)
        call.reply = "no Locations available!\n";
    return index;
}

} // namespace

Command_End mark_command(Command_Call& call, char* argument)
{
    if (argument != nullptr && argument[0] != 0) {
        if (add_mark(argument, client->origin[0], client->origin[1], client->origin[2], true)) {
            save_loc_file(client->loc_file_name);
            call.reply = "Mark added\n";
        } else {
            call.reply = "Error adding Mark!\n";
        }
        return Command_End::reply_step;
    }
    if (client->location_slot < 0 || client->location_slot >= locations_pool_size) {
        call.reply = "no Location File active!\n";
        return Command_End::reply_step;
    }
    const Location_File& f = locations_pool[client->location_slot];
    answer(call, "%d Location(s) Marked in file '%s'\n", static_cast<int>(f.mark_count), f.file_name);
    return Command_End::reply_step;
}

Command_End showmark_command(Command_Call& call, char*)
{
    const int index = nearest_mark(call);
    if (index < 0)
        return Command_End::reply_step;
    answer(call, "Mark name: '%s'\n", location_mark_name(index));
    spawn_mark(index);
    return Command_End::reply_step;
}

Command_End deletemark_command(Command_Call& call, char*)
{
    const int index = nearest_mark(call);
    if (index < 0)
        return Command_End::reply_step;
    answer(call, "Mark '%s' deleted\n", location_mark_name(index));
    spawn_mark(index);
    delete_mark(index);
    save_loc_file(client->loc_file_name);
    return Command_End::reply_step;
}
