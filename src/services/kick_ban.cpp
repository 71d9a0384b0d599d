#include "services/kick_ban.h"

#include <cstdio>
#include <cstring>

#include "core/clients.h"
#include "core/common.h"
#include "core/queues.h"
#include "core/receive_queue.h"

bool kick_client(int index)
{
    if (index < 0 || index >= connected_clients || client == nullptr || clients[index] == client)
        return false;
    Client_Profile* target = clients[index];
    char line[200];
    std::snprintf(line, sizeof line, "%s kicked!\n", target->name);
    if (target->kicked) {
        // Already on its way out: told once is enough.
        print_to_client(client, line, print_kind_proxy);
        return true;
    }
    target->menu_on = 0;
    print_to_client(target, "\n", print_kind_centerprint);
    char told[200];
    std::snprintf(told, sizeof told, "you have been kicked by %s!!!\n", client->name);
    print_to_client(target, told, 3);
    for (int i = 0; i < 3; ++i)
        add_to_client(target, nullptr, 0);
    for (int i = 0; i < 2; ++i)
        add_to_server(target, nullptr, 0);
    const u8 disconnect = target->game == 0 ? 2 : 7;
    add_to_client(target, &disconnect, 1);
    print_to_server(target, target->game == 0 ? "drop" : "disconnect");
    target->kicked = 1;
    target->kick_time = received_packet_time;
    print_to_client(client, line, print_kind_proxy);
    return true;
}

void check_all_clients_for_ban()
{
    if (!ip_list_active) {
        print_to_client(client, "the ban check is disabled\nno client will be kicked!\n", print_kind_proxy);
        return;
    }
    for (int i = 0; i < connected_clients; ++i) {
        if (ban_check(clients[i]->client_addr.sin_addr.s_addr))
            continue;
        if (!kick_client(i))
            print_to_client(client, "you are banned!!!\nyou will not be able to reconnect...\n", print_kind_proxy);
    }
}

void add_new_ban(const IP_List& entry)
{
    for (i32 i = 0; i < ip_allow_list_number; ++i) {
        if (std::memcmp(ip_allow_list[i].octet, entry.octet, 4) != 0)
            continue;
        delete_ip(i, &ip_allow_list, &ip_allow_list_number);
        report_ip_list_save(allow_list_file, ip_allow_list, ip_allow_list_number);
        print_to_client(client, "ip removed from allow list\n", print_kind_proxy);
        break;
    }
    if (add_ip(entry, &ip_ban_list, &ip_ban_list_number)) {
        report_ip_list_save(ban_list_file, ip_ban_list, ip_ban_list_number);
        print_to_client(client, "ip added to ban list\n", print_kind_proxy);
    }
    check_all_clients_for_ban();
}

bool kicked_client_has_left(const Client_Profile* p)
{
    if (!p->kicked)
        return false;
    if (received_packet_time - p->kick_time >= kick_grace_seconds)
        return true;
    // Towards the server the queue drains only while the client is relayed.
    const bool server_done = p->server_queue_length == 0 || p->state != CLIENT_CONNECTED_TO_SERVER;
    return p->client_queue_length == 0 && server_done;
}
