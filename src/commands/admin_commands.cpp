#include "commands/admin_commands.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "core/clients.h"
#include "core/common.h"
#include "core/config.h"
#include "core/queues.h"
#include "core/receive_queue.h"
#include "core/udp.h"
#include "services/ip_lists.h"
#include "services/kick_ban.h"

const char proxy_list_ips_line[] =
    "\x1D\x1E\x1E\x1E\x1E\x1E\x1E\x1E\x1E\x1E\x1E\x1E\x1E\x1F"
    "   \x1D\x1E\x1E\x1E\x1E\x1E\x1E\x1E\x1E\x1E\x1E\x1E\x1E\x1E\x1F";

namespace {


void proxy_message(const char* text)
{
    print_to_client(client, text, print_kind_proxy);
}

// One list entry as .listips shows it: "%3d" or "  *" per part.
std::string list_entry_text(const IP_List& e)
{
    std::string text;
    char part[8];
    for (int k = 0; k < 4; ++k) {
        if (k > 0)
            text += '.';
        if (e.octet[k] == 255)
            std::snprintf(part, sizeof part, "  *");
        else
            std::snprintf(part, sizeof part, "%3d", e.octet[k]);
        text += part;
    }
    return text;
}

// The index of an entry with the same four parts, -1 for none.
i32 find_entry(const IP_List& entry, const IP_List* list, i32 count)
{
    for (i32 i = 0; i < count; ++i)
        if (std::memcmp(list[i].octet, entry.octet, 4) == 0)
            return i;
    return -1;
}

// The address argument of the list commands into new_ip_list_entry; false
// with the refusal as the answer.
bool read_list_address(Command_Call& call, const char* argument, const char* syntax)
{
    if (argument == nullptr) {
        call.reply = syntax;
        return false;
    }
    if (!interprete_ip(argument)) {
        call.reply = "illegal ip address!\n";
        return false;
    }
    return true;
}

// A client id as typed: the whole number, so that no id is taken for
// another one that agrees in its low bits. -1 for a text that is no id.
long long read_client_id(const char* text)
{
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || errno == ERANGE || value < 0 || value > 0xFFFFFFFFLL)
        return -1;
    return value;
}

int client_index_of(long long cid)
{
    return cid < 0 ? -1 : find_client_by_id(static_cast<u32>(cid));
}

// Removes the entry from a list, saves the list and tells the player;
// false when the entry is not there.
bool delete_from_list(const IP_List& entry, IP_List** list, i32* count, const char* file, const char* told)
{
    const i32 index = find_entry(entry, *list, *count);
    if (index < 0)
        return false;
    delete_ip(index, list, count);
    report_ip_list_save(file, *list, *count);
    proxy_message(told);
    return true;
}

// .clearips for one list: the backup first; a list whose backup could not
// be written is kept.
void clear_list(IP_List** list, i32* count, const char* file, const char* backup, const char* what)
{
    char line[200];
    if (!save_ip_list(backup, *list, *count)) {
        std::snprintf(line, sizeof line, "can't write '%s' - %s list kept!\n", backup, what);
        proxy_message(line);
        return;
    }
    cleanup_iplist(list, count);
    report_ip_list_save(file, *list, *count);
    std::snprintf(line, sizeof line, "%s deleted - old %s list backuped to '%s'!\n", file, what, backup);
    proxy_message(line);
}

} // namespace

Command_End listips_command(Command_Call& call, char*)
{
    if (ip_allow_list_number == 0 && ip_ban_list_number == 0) {
        call.reply = "no ips available!\n";
        return Command_End::reply_step;
    }
    char line[200];
    std::snprintf(line, sizeof line, "Allowed IPs       Banned IPs\n%s\n", proxy_list_ips_line);
    proxy_message(line);
    const i32 rows = ip_allow_list_number > ip_ban_list_number ? ip_allow_list_number : ip_ban_list_number;
    for (i32 i = 0; i < rows; ++i) {
        std::string row = i < ip_allow_list_number ? list_entry_text(ip_allow_list[i]) + "   " : std::string(18, ' ');
        if (i < ip_ban_list_number)
            row += list_entry_text(ip_ban_list[i]);
        row += "\n";
        proxy_message(row.c_str());
    }
    answer(call, "%d Allowed IPs listed\n%d Banned IPs listed\n", ip_allow_list_number, ip_ban_list_number);
    return Command_End::reply_step;
}

Command_End allowip_command(Command_Call& call, char* argument)
{
    if (!read_list_address(call, argument, "SYNTAX: .allowip ip\n"))
        return Command_End::reply_step;
    const IP_List entry = new_ip_list_entry;
    delete_from_list(entry, &ip_ban_list, &ip_ban_list_number, ban_list_file, "ip removed from ban list\n");
    if (add_ip(entry, &ip_allow_list, &ip_allow_list_number)) {
        report_ip_list_save(allow_list_file, ip_allow_list, ip_allow_list_number);
        call.reply = "ip added to allow list\n";
    } else {
        call.reply = "ip is already in the allow list!\n";
    }
    return Command_End::reply_step;
}

Command_End banip_command(Command_Call& call, char* argument)
{
    if (!read_list_address(call, argument, "SYNTAX: .banip ip\n"))
        return Command_End::reply_step;
    add_new_ban(new_ip_list_entry);
    return Command_End::reply_step;
}

Command_End deleteip_command(Command_Call& call, char* argument)
{
    if (!read_list_address(call, argument, "SYNTAX: .deleteip ip\n"))
        return Command_End::reply_step;
    const IP_List entry = new_ip_list_entry;
    call.reply = "ip not found in allow/ban list\n";
    if (delete_from_list(entry, &ip_allow_list, &ip_allow_list_number, allow_list_file, "ip deleted from allow list\n")) {
        call.reply = "";
        // A client allowed only through this entry may have to go now.
        check_all_clients_for_ban();
    }
    if (delete_from_list(entry, &ip_ban_list, &ip_ban_list_number, ban_list_file, "ip deleted from ban list\n"))
        call.reply = "";
    return Command_End::reply_step;
}

Command_End clearips_command(Command_Call& call, char*)
{
    if (ip_allow_list_number == 0 && ip_ban_list_number == 0) {
        call.reply = "no ips in allow/ban list!\n";
        return Command_End::reply_step;
    }
    if (ip_allow_list_number > 0)
        clear_list(&ip_allow_list, &ip_allow_list_number, allow_list_file, allow_list_backup, "allow");
    if (ip_ban_list_number > 0)
        clear_list(&ip_ban_list, &ip_ban_list_number, ban_list_file, ban_list_backup, "ban");
    call.reply = "";
    return Command_End::reply_step;
}

Command_End admin_command(Command_Call& call, char* argument)
{
    if (argument == nullptr) {
        call.reply = client->admin ? "you are in Admin mode!\n" : "you are in Client mode\n";
        return Command_End::reply_step;
    }
    if (PROXY_ADMIN_PASSWORD == nullptr) {
        // Without a password only the clients on this host have the rights.
        call.reply = client->admin ? "no Admin Password needed!\n"
                                   : "no Admin Password set: only local clients have admin rights!\n";
        return Command_End::reply_step;
    }
    if (client->admin_try_time != 0 && received_packet_time - client->admin_try_time < admin_retry_seconds) {
        call.accepted = false;
        call.reply = "wrong Admin Password - wait 2 seconds before the next try!\n";
        return Command_End::reply_step;
    }
    if (std::strcmp(argument, PROXY_ADMIN_PASSWORD) == 0) {
        client->admin = 1;
        client->admin_try_time = 0;
        call.reply = "you are now in Admin mode!\n";
    } else {
        client->admin = 0;
        client->admin_try_time = received_packet_time;
        call.reply = "wrong Admin Password!!!\n";
    }
    return Command_End::reply_step;
}

Command_End adminpwd_command(Command_Call& call, char* argument)
{
    if (argument == nullptr) {
        call.reply = "Parameters required!\n";
        return Command_End::reply_step;
    }
    const char* comma = std::strchr(argument, ',');
    if (comma == nullptr) {
        call.reply = "insert two times the same password seperated by a comma!\n";
        return Command_End::reply_step;
    }
    const std::string first(argument, static_cast<std::size_t>(comma - argument));
    if (first != comma + 1) {
        call.reply = "the two passwords have to be identic!\n";
        return Command_End::reply_step;
    }
    if (first.empty()) {
        call.accepted = false;
        call.reply = "the password must not be empty!\n";
        return Command_End::reply_step;
    }
    own_free(&PROXY_ADMIN_PASSWORD);
    PROXY_ADMIN_PASSWORD = own_strdup(first.c_str());
    // Rights gained with the old password end with it; the client that
    // changed it knows the new one.
    for (int i = 0; i < connected_clients; ++i)
        if (clients[i] != client)
            clients[i]->admin = 0;
    call.reply = "administration password successfully changed!\n";
    return Command_End::reply_step;
}

Command_End proxystate_command(Command_Call& call, char*)
{
    char started[4096];
    if (std::strftime(started, sizeof started, "Proxy State:\nStarted on %A %d %b %Y at %H:%M\n", &startup_date) == 0)
        started[0] = 0;
    answer(call,
           "%scurrently Connected Clients : %d\nabsolute Connected Clients  : %d\nabsolute packets received   : "
           "%d\nabsolute packets send       : %d\n",
           started, connected_clients, static_cast<int>(proxy_client_id), static_cast<int>(proxy_packets_received),
           static_cast<int>(proxy_packets_send));
    return Command_End::reply_step;
}

Command_End kick_command(Command_Call& call, char* argument)
{
    if (argument == nullptr) {
        call.reply = "SYNTAX: .kick cid\nget the client id by using the\n.listclients command\n";
        return Command_End::reply_step;
    }
    const long long cid = read_client_id(argument);
    if (cid >= 0 && cid == static_cast<long long>(client->client_id)) {
        call.reply = "you can not kick yourself!\n";
        return Command_End::reply_step;
    }
    const int index = client_index_of(cid);
    if (index < 0) {
        call.reply = "unknown client id!\n";
        return Command_End::reply_step;
    }
    kick_client(index);
    return Command_End::no_reply;
}

Command_End ban_command(Command_Call& call, char* argument)
{
    if (argument == nullptr) {
        call.reply = "SYNTAX: .ban cid\nget the client id by using the\n.listclients command";
        return Command_End::reply_step;
    }
    const int index = client_index_of(read_client_id(argument));
    if (index < 0) {
        call.reply = "unknown user id!\n";
        return Command_End::reply_step;
    }
    IP_List entry{};
    std::memcpy(entry.octet, &clients[index]->client_addr.sin_addr.s_addr, 4);
    add_new_ban(entry);
    return Command_End::no_reply;
}

Command_End bancheck_command(Command_Call& call, char*)
{
    check_all_clients_for_ban();
    call.reply = "ban check executed!\n";
    return Command_End::reply_step;
}
