#include "commands/frag_commands.h"

#include "messaging/statistics.h"

Command_End listfragshelp_command(Command_Call& call, char*)
{
    call.reply = "TF   : team frags\nTK   : got team killed\nSc   : suicides\nKiE  : number of killed enemies\n"
                 "KiA  : killed in action by enemies\nEffi.: efficiency\n";
    return Command_End::reply_step;
}

Command_End listfrags_command(Command_Call& call, char* argument)
{
    const bool listed = call.id == 120 ? q2_listfrags() : qw_listfrags();
    if (listed)
        call.reply = "\nuse .lfh or .listfragshelp for infos\n";
    else if (argument == nullptr)
        call.reply = "no statistic infos available ...\n";
    else
        call.reply = nullptr;  // the intermission list stays silent
    return Command_End::reply_step;
}
