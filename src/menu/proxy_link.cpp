#include "menu/proxy_link.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "commands/command_filter.h"
#include "core/clients.h"
#include "core/queues.h"
#include "core/receive_queue.h"
#include "menu/hud.h"
#include "menu/menu_prompt.h"
#include "menu/menu_render.h"
#include "menu/menu_tables.h"
#include "menu/proxy_world.h"

// A text read from a packet ends with its NUL inside the packet, so it can
// be printed as it stands.

namespace {

// The current message from its code byte to the reader, unchanged.
void pass_on(const Message_Reader& r, Message_Writer& w, std::size_t start)
{
    w.write_data(r.data() + start, r.position() - start);
}

bool from_proxy_below()
{
    return client->client_is_proxy == 1;
}

bool from_proxy_above()
{
    return client->server_is_proxy == 1;
}

// The upstream menu a bottom proxy shows stays inside the chain it knows.
void clamp_menu_proxy()
{
    if (client->menu_proxy >= client->chain_length)
        client->menu_proxy = client->chain_length > 0 ? static_cast<u8>(client->chain_length - 1) : 0;
}

// A hop count from the proxy below, less this proxy's step. A count of 0
// addresses nobody (a step would wrap it to 255): false, and the message is
// dropped.
bool take_hop(int& hops)
{
    if (hops <= 0)
        return false;
    --hops;
    return true;
}

} // namespace

bool handle_client_wexal_count(Message_Reader& r, Message_Writer& w)
{
    const std::size_t start = r.position();
    r.read_byte();
    if (r.bad() || !from_proxy_below())
        return false;
    if (!from_proxy_above()) {
        // The top of the chain: one proxy above the one asking.
        const u8 answer[2] = {wexal_count, 1};
        add_to_client(client, answer, sizeof answer);
        return true;
    }
    pass_on(r, w, start);
    return true;
}

bool handle_client_wexal_info(Message_Reader& r, Message_Writer& w)
{
    r.read_byte();
    const int length = r.read_byte();
    const int position = r.read_byte();
    if (r.bad() || !from_proxy_below())
        return false;
    // A chain of at least two, with the receiver inside it: anything else
    // would wrap the counts further up.
    if (length < 2 || position < 1 || position >= length)
        return true;
    client->chain_position = static_cast<u8>(position);
    client->chain_length = static_cast<u8>(length);
    clamp_menu_proxy();
    client->menu_redraw = 1;
    if (from_proxy_above()) {
        w.write_byte(wexal_info);
        w.write_byte(length);
        w.write_byte(position + 1);
        return true;
    }
    char line[64];
    std::snprintf(line, sizeof line, "Linked to %d Wexal's\n", client->chain_position + 1);
    print_to_client(client, line, print_kind_proxy);
    return true;
}

bool handle_client_wexal_menu(Message_Reader& r, Message_Writer& w, bool& menu_asked)
{
    r.read_byte();
    int hops = r.read_byte();
    const int key = r.read_byte();
    if (r.bad() || !from_proxy_below())
        return false;
    if (!take_hop(hops))
        return true;
    if (hops == 0) {
        // A client that is about to watch another one has no menu here.
        if (client->state == CLIENT_START_OBSERVING)
            return true;
        menu_asked = true;
        execute_menu_cmd(key);
        return true;
    }
    if (from_proxy_above()) {
        w.write_byte(wexal_menu);
        w.write_byte(hops);
        w.write_byte(key);
    }
    return true;
}

bool handle_client_wexal_execute(Message_Reader& r, Message_Writer& w)
{
    r.read_byte();
    int hops = r.read_byte();
    const std::string_view text = r.read_string();
    if (r.bad() || !from_proxy_below())
        return false;
    if (!take_hop(hops))
        return true;
    if (hops == 0) {
        // The command runs from a buffer of its own: the command filter
        // builds prompt answers in execute_command_buffer.
        static char carried[execute_command_buffer_size];
        const std::size_t n = text.size() < sizeof carried ? text.size() : sizeof carried - 1;
        std::memcpy(carried, text.data(), n);
        carried[n] = 0;
        analyse_console_command(carried);
        if (client == nullptr)
            return false;
        client->menu_redraw = 1;
        link_menu_down();
        return true;
    }
    if (from_proxy_above()) {
        w.write_byte(wexal_execute);
        w.write_byte(hops);
        w.write_string(text);
    }
    return true;
}

bool handle_server_wexal_uplinked(Message_Reader& r)
{
    r.read_byte();
    const std::string_view host = r.read_string();
    if (r.bad())
        return false;
    client->server_is_proxy = 1;
    char line[128];
    std::snprintf(line, sizeof line, "uplink to %.80s detected\n", host.data());
    print_to_client(client, line, print_kind_proxy);
    const u8 request = wexal_count;
    add_to_server(client, &request, 1);
    return true;
}

bool handle_server_wexal_count(Message_Reader& r, Message_Writer& w)
{
    r.read_byte();
    const int above = r.read_byte();
    if (r.bad() || !from_proxy_above())
        return false;
    // At least the proxy that answers, and room for this one in a u8 count.
    if (above < 1 || above > 254)
        return true;
    if (from_proxy_below()) {
        w.write_byte(wexal_count);
        w.write_byte(above + 1);
        return true;
    }
    // A count that comes while a world from above is shown: the chain
    // above has lost its game server (its end is counted again from the
    // proxy that lost it), and the player gets this proxy's world back.
    if (client->world_from_above == 1) {
        client->world_from_above = 0;
        if (client->game == 0 || client->game == 1)
            bring_back_proxy_world();
    }
    client->chain_length = static_cast<u8>(above + 1);
    client->chain_position = 0;
    const u8 info[3] = {wexal_info, client->chain_length, 1};
    add_to_server(client, info, sizeof info);
    if (client->menu_on == 1) {
        // The top proxy's menu is shown.
        client->menu_proxy = static_cast<u8>(client->chain_length - 1);
        link_menu_key_up(client->menu_proxy, wexal_menu_send);
    }
    clamp_menu_proxy();
    return true;
}

bool handle_server_wexal_menudata(Message_Reader& r, Message_Writer& w)
{
    const std::size_t start = r.position();
    r.read_byte();
    const int offset = r.read_ushort();
    const std::string_view text = r.read_string();
    if (r.bad() || !from_proxy_above())
        return false;
    if (from_proxy_below()) {
        pass_on(r, w, start);
        return true;
    }
    std::lock_guard<std::recursive_mutex> lock(clients_mutex);
    client->menu_clock_pos = 0;
    const std::size_t limit = sizeof client->menu_text - 1;
    std::size_t n = text.size() < limit ? text.size() : limit;
    std::memcpy(client->menu_text, text.data(), n);
    client->menu_text[n] = 0;
    // The clock only where the stored text holds all of it; the text ends
    // behind it.
    if (offset != 0 && static_cast<std::size_t>(offset) + menu_clock_length <= n) {
        client->menu_clock_pos = static_cast<u16>(offset);
        std::memcpy(client->menu_text + offset, time_buffer, menu_clock_length);
        client->menu_text[offset + menu_clock_length] = 0;
    }
    client->menu_redraw = 1;
    return true;
}

bool handle_server_wexal_getvalue(Message_Reader& r, Message_Writer& w)
{
    const std::size_t start = r.position();
    r.read_byte();
    const std::string_view prompt = r.read_string();
    const std::string_view command = r.read_string();
    if (r.bad() || !from_proxy_above())
        return false;
    if (from_proxy_below()) {
        pass_on(r, w, start);
        return true;
    }
    // Taken only as the answer to a menu key the player just sent to the
    // upstream menu on the screen: a prompt from anywhere else would have
    // the player's next chat run as a command.
    const u8 asker = client->menu_key_sent;
    const bool asked = asker != 0 && client->menu_on == 1 && client->menu_proxy == asker &&
                       received_packet_time - client->menu_key_time <= remote_prompt_seconds;
    if (!asked)
        return true;
    client->menu_key_sent = 0;
    char line[200];
    if (prompt.empty())
        std::snprintf(line, sizeof line, "\n\n\n\n");
    else
        std::snprintf(line, sizeof line, "\n\n\n%.180s:\n", prompt.data());
    print_to_client(client, color(line), print_kind_prompt);
    await_prompt_answer(command.data(), asker);
    return true;
}

bool link_client_message(int code, Message_Reader& r, Message_Writer& w, bool& menu_asked)
{
    switch (code) {
    case wexal_count: return handle_client_wexal_count(r, w);
    case wexal_info: return handle_client_wexal_info(r, w);
    case wexal_menu: return handle_client_wexal_menu(r, w, menu_asked);
    case wexal_execute: return handle_client_wexal_execute(r, w);
    default: return false;
    }
}

bool link_server_message(int code, Message_Reader& r, Message_Writer& w)
{
    switch (code) {
    case wexal_uplinked: return handle_server_wexal_uplinked(r);
    case wexal_count: return handle_server_wexal_count(r, w);
    case wexal_menudata: return handle_server_wexal_menudata(r, w);
    case wexal_getvalue: return handle_server_wexal_getvalue(r, w);
    default: return false;
    }
}

bool link_to_server(const void* data, u16 length)
{
    if (client == nullptr || client->server_is_proxy != 1)
        return false;
    add_to_server(client, data, length);
    return true;
}

void link_menu_key_up(u8 hops, u8 key)
{
    if (hops == 0 || hops >= client->chain_length)
        return;
    const u8 message[3] = {wexal_menu, hops, key};
    if (link_to_server(message, sizeof message) && key != wexal_menu_send) {
        client->menu_key_sent = hops;
        client->menu_key_time = received_packet_time;
    }
}

void link_execute_up(u8 hops, const char* command)
{
    if (hops == 0 || hops >= client->chain_length)
        return;
    u8 message[execute_command_buffer_size + 2];
    Message_Writer w(message, sizeof message);
    w.write_byte(wexal_execute);
    w.write_byte(hops);
    w.write_string(command);
    if (!w.overflowed())
        link_to_server(message, static_cast<u16>(w.size()));
}

void link_menu_down()
{
    if (client->menu_redraw == 1)
        generate_menu();
    u8 record[max_client_record];
    Message_Writer w(record, sizeof record);
    std::lock_guard<std::recursive_mutex> lock(clients_mutex);
    // A menu longer than one record can carry is cut, not dropped.
    std::size_t n = strnlen(client->menu_text, sizeof client->menu_text);
    const std::size_t room = sizeof record - 4;
    if (n > room)
        n = room;
    w.write_byte(wexal_menudata);
    const std::size_t clock = client->menu_clock_pos;
    w.write_short(clock + menu_clock_length <= n ? static_cast<int>(clock) : 0);
    w.write_string(std::string_view(client->menu_text, n));
    if (!w.overflowed())
        add_to_client(client, record, static_cast<u16>(w.size()));
}

void link_chain_ends(bool announce)
{
    Client_Profile* c = client;
    if (c->client_is_proxy == 1) {
        const u8 count[2] = {wexal_count, 1};  // the chain below now ends here
        add_to_client(c, count, sizeof count);
    } else {
        if (announce)
            print_to_client(c, "Linked to 1 Wexal\n", print_kind_proxy);
        c->chain_length = 1;
        c->chain_position = 0;
    }
    c->server_is_proxy = 0;
    c->world_from_above = 0;
    if (c->menu_proxy != 0) {
        c->menu_proxy = 0;
        c->menu_redraw = 1;
    }
    c->menu_key_sent = 0;
    if (c->input_proxy != 0) {
        // Its proxy is gone: no answer could reach it.
        c->input_proxy = 0;
        c->awaiting_input = 0;
    }
}

void link_new_server()
{
    client->world_from_above = 0;
    client->stuffed_command_told = 0;
    if (client->server_is_proxy == 1 || client->menu_proxy != 0 || client->input_proxy != 0 ||
        (client->client_is_proxy == 0 && client->chain_length != 1))
        link_chain_ends(client->server_is_proxy == 1);
}
