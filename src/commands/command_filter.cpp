#include "commands/command_filter.h"
#include "quakeworld/players.h"
#include "quakeworld/prints.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "commands/command_tables.h"
#include "commands/command_words.h"
#include "commands/dispatcher.h"
#include "commands/menu_map.h"
#include "commands/proxy_map.h"
#include "commands/say_macros.h"
#include "core/clients.h"
#include "core/common.h"
#include "core/queues.h"
#include "core/receive_queue.h"
#include "core/rejoin.h"
#include "menu/menu_prompt.h"
#include "menu/proxy_link.h"
#include "messaging/dididuvu.h"
#include "quake2/game_data.h"
#include "quake2/observers.h"

char execute_command_buffer[execute_command_buffer_size];

namespace {

constexpr int say_command_id = 57;

// Quake 2 server message codes the filter answers with.
constexpr u8 q2_svc_reconnect = 8;
constexpr u8 q2_svc_download = 0x10;
constexpr u8 qw_svc_download = 41;

// The proxy's own player in its QuakeWorld menu map.

// The command as it came, for the cases that send it on untouched after
// the filter has trimmed it in place. A string command never exceeds one
// datagram.
char received_text[max_datagram + 1];

// The "0 text" argument of the proxy chat.
char proxy_chat_argument[max_datagram + 3];

// The map download of each client, by client id: the game data of a
// Quake 2 connection has no room for it. A row whose client has left is
// free again.
struct Download_Row {
    u32 client_id;
    Map_Download state;
};
std::array<Download_Row, max_clients_table> download_rows{};

Download_Row* download_row(bool claim)
{
    for (Download_Row& row : download_rows)
        if (row.state.downloading && row.client_id == client->client_id)
            return &row;
    if (!claim)
        return nullptr;
    for (Download_Row& row : download_rows) {
        if (!row.state.downloading || find_client_by_id(row.client_id) == -1) {
            row.client_id = client->client_id;
            row.state = {};
            return &row;
        }
    }
    return nullptr;
}

// A download ends with its last block or is interrupted (another download,
// a map start, a disconnect): a later "nextdl" then belongs to a real
// server's download and must not get the proxy's blocks.
void end_map_download()
{
    if (Download_Row* row = download_row(false))
        row->state = {};
}

// Queues the block at the row's index and moves on; after the last block
// the download is over.
void send_next_block(Download_Row* row)
{
    const u8 index = row->state.download_block;
    if (index < wexal_download_block_count && wexal_download_blocks[index].block != nullptr) {
        add_to_client(client, wexal_download_blocks[index].block, wexal_download_blocks[index].length);
        row->state.download_block = static_cast<u8>(index + 1);
    }
    if (row->state.download_block >= wexal_download_block_count)
        row->state = {};
}

bool starts_with(const char* text, std::string_view prefix)
{
    return std::string_view(text).starts_with(prefix);
}

// The command in the one form the filter judges: its name first, without
// the separators before it and, when it came in double quotes, without
// them (a name the quotes hold together with a blank or a quote keeps
// them: the server looks no command up under it), then one blank and its
// arguments (the separators between them dropped; nothing when only
// separators follow the name). The server splits a command into words
// the same way, so it reads the same command, and the filter, which knows
// commands by their name and one blank, sees what the server will see.
// Shortens the text in place.
void write_as_the_server_splits(char* text)
{
    const std::string_view line(text);
    std::size_t pos = 0;
    Command_Word name;
    if (!next_command_word(line, pos, name)) {
        text[0] = 0;
        return;
    }
    const bool plain_name = !name.text.empty() && name.text.find('"') == std::string_view::npos
                            && std::none_of(name.text.begin(), name.text.end(), command_word_separator);
    const std::size_t name_from = plain_name ? static_cast<std::size_t>(name.text.data() - text) : name.begin;
    const std::size_t name_length = plain_name ? name.text.size() : name.end - name.begin;
    std::size_t arguments = name.end;
    while (command_word_separator(text[arguments]))
        ++arguments;
    const std::size_t arguments_length = std::strlen(text + arguments);
    std::memmove(text, text + name_from, name_length);
    std::size_t out = name_length;
    // A name out of its quotes leaves room for the blank, and a plain word
    // ends only at a separator; a name kept in its quotes keeps what
    // follows its closing quote right behind it.
    const bool blank = arguments > name.end || (plain_name && name.quoted);
    if (arguments_length > 0) {
        if (blank)
            text[out++] = ' ';
        std::memmove(text + out, text + arguments, arguments_length);
        out += arguments_length;
    }
    text[out] = 0;
}

void stuff(const char* text)
{
    print_to_client(client, text, print_kind_stufftext);
}

// "begin": the client has loaded its map.
char* begin_command(char* text)
{
    const bool quake2 = client->game == 1;
    if (client->in_menu_map == 0 && client->client_is_proxy == 0 && client->map_started == 0) {
        stuff(quake2 ? "p_mapstart\n" : "f_mapstart\n");
        // A QuakeWorld player learns which features the server's fpd flags
        // switch off on this map.
        if (client->game == 0 && qw != nullptr)
            qw_analyse_fpd(false);
        client->map_started = 1;
    }
    if (client->in_menu_map == 0 || client->state == CLIENT_START_OBSERVING) {
        client->menu_on = 0;
        char line[64];
        std::snprintf(line, sizeof line, "con_notifytime %d\n", client->settings.chattime);
        stuff(line);
        print_to_client(client, "", print_kind_centerprint);
    }
    client->in_game = 1;
    end_map_download();
    if (client->game == 0 && client->in_menu_map == 1) {
        userdata_to_client(client, 0, 666, 1, 0, 0.0f);
        userinfo_to_client(client, 0, 1, menu_player_info);
        add_to_client(client, nullptr, 0);
    }
    if (quake2) {
        const bool observer = client->state == CLIENT_START_OBSERVING || client->state == CLIENT_OBSERVING;
        const Q2_Settings* s = client->q2_data != nullptr ? &client->q2_data->settings : nullptr;
        if (s != nullptr && s->modulate_init > 0 && s->modulate_play > 0 && !observer && client->client_is_proxy == 0) {
            char line[64];
            std::snprintf(line, sizeof line, "gl_modulate %.2f\n", static_cast<double>(s->modulate_play));
            stuff(line);
        }
        // Only the begin that answers the sign-on's last command ends it: a
        // begin of the map the observer was loading before would leave it
        // with that map's state and another map's frames.
        Q2_Game_Data* d = client->q2_data;
        if (client->state == CLIENT_START_OBSERVING && d != nullptr
            && std::strcmp(d->observer_command, observer_last_command) == 0) {
            client->state = CLIENT_OBSERVING;
            d->observe_time = received_packet_time;
        }
    }
    return text;
}

// A Quake 2 "disconnect" or a QuakeWorld "drop": the game client leaves.
char* leave_command(char* text)
{
    end_map_download();
    switch (client->state) {
    case CLIENT_CONNECTED:
    case CLIENT_CONNECTING_SERVER:
    case CLIENT_START_OBSERVING:
    case CLIENT_OBSERVING:
        // No server to tell. The profile goes back to a fresh handshake, and
        // a Quake 2 client still listening is told to reconnect to it.
        if (client->game == 1) {
            const u8 reconnect = q2_svc_reconnect;
            add_to_client(client, &reconnect, 1);
        }
        client->state = CLIENT_NEW;
        return nullptr;
    case CLIENT_DISCONNECTING_PROXY:
        return text;
    default:
        // A client in a server's game that shakes hands anew right after
        // its drop or disconnect (its own reconnect) goes back to that server.
        if (client->game <= 1 && client->state == CLIENT_CONNECTED_TO_SERVER)
            note_server_left(client->client_addr, client->server_addr, received_packet_time);
        client->state = CLIENT_DISCONNECTING_PROXY;
        client->drop_count = 2;
        return text;
    }
}

// A "download" command: the file name, which q2pro sends in double quotes
// and the original client without, and the offset of the part the client
// already holds (0 when none follows the name).
struct Download_Request {
    std::string_view name;
    long offset = 0;
};

Download_Request read_download_request(const char* text)
{
    std::string_view rest(text);
    rest.remove_prefix(std::min(rest.size(), std::string_view("download").size()));
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    Download_Request r;
    if (!rest.empty() && rest.front() == '"') {
        rest.remove_prefix(1);
        const std::size_t close = rest.find('"');
        r.name = rest.substr(0, close);
        rest.remove_prefix(close == std::string_view::npos ? rest.size() : close + 1);
    } else {
        const std::size_t blank = rest.find(' ');
        r.name = rest.substr(0, blank);
        rest.remove_prefix(blank == std::string_view::npos ? rest.size() : blank);
    }
    // One blank between the name and the offset, as the game writes it.
    if (rest.size() > 1 && rest.front() == ' ') {
        int pos = static_cast<int>(rest.data() + 1 - text);
        r.offset = chartolong(text, &pos);
    }
    return r;
}

// "download ..." of a Quake 2 client; true when the filter answered it,
// false when it goes on like any other command.
bool download_command(const char* text)
{
    // The game's answer for a file that is not there: svc_download with the
    // length -1 and percent 0. The client goes on with its next file.
    const u8 refusal[4] = {q2_svc_download, 0xFF, 0xFF, 0x00};
    if (client->state == CLIENT_START_OBSERVING || client->state == CLIENT_OBSERVING) {
        // An observer loads nothing.
        add_to_client(client, refusal, sizeof refusal);
        return true;
    }
    const Download_Request request = read_download_request(text);
    if (request.name != wexal_map_name) {
        end_map_download();
        // With the proxy alone no server could send the file: the client
        // is told at once instead of waiting for ever.
        if (client->state == CLIENT_CONNECTED || client->state == CLIENT_CONNECTING_SERVER) {
            add_to_client(client, refusal, sizeof refusal);
            return true;
        }
        return false;
    }
    Download_Row* row = download_row(true);
    if (row == nullptr)
        return true;
    // The block is checked before it is stored in 8 bits, so that a huge
    // offset cannot wrap onto a valid block. The division rounds toward
    // zero, so an offset above -1024 still asks for the first block.
    const long block = request.offset / static_cast<long>(wexal_download_block_data);
    if (block < 0 || block >= static_cast<long>(wexal_download_block_count)) {
        row->state = {};
        return true;
    }
    row->state.downloading = 1;
    row->state.download_block = static_cast<u8>(block);
    send_next_block(row);
    return true;
}

// "download FILE" of a QuakeWorld client with the proxy alone (the proxy's
// own world serves no files): svc_download with the size -1, the game's
// "file not available", so the client goes on without it instead of
// waiting for ever. Relayed, the request goes to the server. True when the
// filter answered it.
bool qw_download_command()
{
    if (client->state != CLIENT_CONNECTED && client->state != CLIENT_CONNECTING_SERVER)
        return false;
    const u8 refusal[4] = {qw_svc_download, 0xFF, 0xFF, 0x00};
    add_to_client(client, refusal, sizeof refusal);
    // The client asks only once: the answer must arrive.
    client->qw_guarded = client->client_queue_length;
    return true;
}

// "pext ..." of a QuakeWorld client, its answer to the server's "cmd pext"
// with the protocol extensions it has. The proxy reads the plain protocol
// 28 only, so the server hears the answer of a client that has none,
// "pext" alone, and goes on with its sign-on without them.
char* qw_extensions_reply(char* text)
{
    text[4] = 0;
    return client->state == CLIENT_CONNECTED_TO_SERVER ? text : nullptr;
}

struct Filter_Call {
    char* text;      // the command after its say prefix and quotes
    int length;
    bool say;        // came as "say"
    bool say_team;   // came as "say_team"
};

char* original_command()
{
    return received_text;
}

// A dot command (or a comma command): run it here, or pass it up the chain.
char* other_command(Filter_Call& c);

char* dot_command(Filter_Call& c)
{
    char* text = c.text;
    int length = c.length;
    if (length >= 2 && text[0] == '.' && text[1] == '.') {
        // Chat of two dots with no proxy of this kind above: nobody would
        // take the bare command, and the server would refuse it, so it
        // stays chat.
        if ((c.say || c.say_team) && client->server_is_proxy == 0)
            return other_command(c);
        return text + 1;
    }
    ++text;
    --length;
    for (int i = 0; i < length; ++i)
        if (text[i] == '\t')
            text[i] = ' ';
    if (length > 0 && text[length - 1] == '\r')
        text[--length] = 0;
    if (length > 0 && text[length - 1] == ' ')
        text[--length] = 0;

    char* args = nullptr;
    const Console_Command* row = nullptr;
    int found = identify_command(proxy_commands.data(), proxy_commands_count, length, text, &args);
    if (found < proxy_commands_count) {
        row = &proxy_commands[static_cast<std::size_t>(found)];
    } else if (client->game == 0) {
        found = identify_command(qw_proxy_commands.data(), qw_proxy_commands_count, length, text, &args);
        if (found < qw_proxy_commands_count)
            row = &qw_proxy_commands[static_cast<std::size_t>(found)];
    } else if (client->game == 1) {
        found = identify_command(q2_proxy_commands.data(), q2_proxy_commands_count, length, text, &args);
        if (found < q2_proxy_commands_count)
            row = &q2_proxy_commands[static_cast<std::size_t>(found)];
    }
    if (row != nullptr) {
        if (row->admin_only && client->admin == 0)
            print_to_client(client, "admin status is required for this operation!\n", print_kind_proxy);
        else
            execute_command(static_cast<int>(row->id), args);
        return nullptr;
    }
    if (!starts_with(text, "ZB")) {
        char line[1100];
        std::snprintf(line, sizeof line, "unknown command '.%s'\n", text);
        print_to_client(client, line, print_kind_proxy);
    }
    return c.say ? nullptr : original_command();
}

// The chat of a relayed player: the flood guard, then the say or say_team
// command rebuilt with its macros and markers and its closing quote.
char* relayed_chat(Filter_Call& c)
{
    if (client->settings.floodprotection == 1) {
        int free_entry = -1;
        for (int i = 0; i < 4; ++i) {
            if (received_packet_time - client->say_times[i] > 4) {
                free_entry = i;
                break;
            }
        }
        if (free_entry < 0) {
            print_to_client(client, "Wexal2 flood protection ...\n", print_kind_proxy);
            return nullptr;
        }
        client->say_times[free_entry] = received_packet_time;
    }
    const std::string_view head = c.say_team ? "say_team \"" : "say \"";
    std::memcpy(console_string_buffer, head.data(), head.size());
    // A double quote at the end of the text is the player's own (the
    // enclosing pair is already gone): the server takes the text between
    // the first and the last character of the rebuilt one, so it stays.
    return expand_say_command(c.text, static_cast<std::size_t>(c.length), c.say_team, head.size());
}

// Everything that is not the proxy's own: by the client's connection.
char* other_command(Filter_Call& c)
{
    if (client->state == CLIENT_CONNECTED) {
        if (c.say && !c.say_team) {
            std::snprintf(proxy_chat_argument, sizeof proxy_chat_argument, "0 %s", c.text);
            execute_command(say_command_id, proxy_chat_argument);
        }
        return nullptr;
    }
    if (client->state != CLIENT_CONNECTED_TO_SERVER)
        return nullptr;
    if (client->client_is_proxy == 1)
        return original_command();
    if (!c.say && !c.say_team)
        return c.text;
    return relayed_chat(c);
}

char* general_rules(Filter_Call& c)
{
    if (c.text[0] == '.' || (c.text[0] == ',' && client->server_is_proxy == 0))
        return dot_command(c);
    return other_command(c);
}

// The answer to a menu prompt, typed as chat.
char* prompt_answer(Filter_Call& c)
{
    client->awaiting_input = 0;
    const u8 asker = client->input_proxy;
    client->input_proxy = 0;
    if (c.text[0] == '.')
        return dot_command(c);
    if (c.text[0] == ',')
        return general_rules(c);
    if (c.text[0] == '"') {
        print_to_client(client, "cancelled ...\n", 3);
        return general_rules(c);
    }
    // A built command too long for its buffer is cut at 255 characters.
    int n = std::snprintf(execute_command_buffer, sizeof execute_command_buffer, ".%.*s %s",
                          static_cast<int>(strnlen(client->input_command, sizeof client->input_command)),
                          client->input_command, c.text);
    if (n < 0)
        return nullptr;
    int length = static_cast<int>(strnlen(execute_command_buffer, sizeof execute_command_buffer));
    if (length > 0 && execute_command_buffer[length - 1] == '"')
        execute_command_buffer[--length] = 0;
    if (asker != 0) {
        // The prompt came from a proxy further up: the command goes back to
        // it and never runs here.
        link_execute_up(asker, execute_command_buffer);
        return nullptr;
    }
    client->menu_redraw = 1;
    Filter_Call built{execute_command_buffer, length, c.say, c.say_team};
    return general_rules(built);
}

char* chat_command(char* text, int length)
{
    Filter_Call c{text, length, false, false};
    if (starts_with(text, "say ")) {
        c.say = true;
        c.text += 4;
        c.length -= 4;
    } else if (starts_with(text, "say_team ")) {
        c.say_team = true;
        c.text += 9;
        c.length -= 9;
    } else {
        if (std::strncmp(text, "setinfo", 7) == 0 && (text[7] == 0 || text[7] == ' ') && client->game == 0) {
            // The QuakeWorld player tracking records the client's own pair
            // and rebuilds the command.
            const char* rest = text[7] == ' ' ? text + 8 : text + 7;
            return const_cast<char*>(qw_analyse_setinfo(rest));
        }
        return general_rules(c);
    }
    if (c.text[0] == '"') {
        ++c.text;
        --c.length;
        if (c.length > 0 && c.text[c.length - 1] == '"')
            c.text[--c.length] = 0;
    }
    if (c.say && client->awaiting_input == 1 && prompt_takes_say())
        return prompt_answer(c);
    return general_rules(c);
}

} // namespace

Map_Download current_map_download()
{
    if (client == nullptr)
        return {};
    const Download_Row* row = download_row(false);
    return row != nullptr ? row->state : Map_Download{};
}

char* analyse_console_command(char* text)
{
    if (text == nullptr || client == nullptr)
        return nullptr;
    // No string command is longer than the datagram that carried it.
    if (std::strlen(text) > max_datagram)
        return nullptr;
    write_as_the_server_splits(text);
    const int length = static_cast<int>(std::strlen(text));
    std::memcpy(received_text, text, static_cast<std::size_t>(length) + 1);
    // The command's name, as the server tells its commands apart.
    const std::string_view name(text, std::strcspn(text, " "));

    Filter_Call plain{text, length, false, false};
    switch (text[0]) {
    case 'b':
        if (name == "begin")
            return begin_command(text);
        break;
    case 'd':
        if ((client->game == 1 && name == "disconnect") || (client->game == 0 && name == "drop"))
            return leave_command(text);
        if (client->game == 1 && name == "download" && download_command(text))
            return nullptr;
        if (client->game == 0 && name == "download" && qw_download_command())
            return nullptr;
        break;
    case 'n':
        if (client->game == 1 && name == "nextdl")
            if (Download_Row* row = download_row(false))
                send_next_block(row);
        break;
    case 'o':
        // The observer sign-on: one command answered per packet.
        if (client->game == 1 && client->state == CLIENT_START_OBSERVING && client->q2_data != nullptr
            && client->q2_data->observer_busy == 0 && name.starts_with("observer_")) {
            observer_sign_on_command(text);
            return nullptr;
        }
        break;
    case 'p':
        if (client->game == 0 && name == "pext")
            return qw_extensions_reply(text);
        // The layout on the player's screen is the proxy's, not the
        // server's: putting it away opens the game's main menu.
        if (client->game == 1 && client->client_is_proxy == 0 && name == "putaway"
            && client->q2_data != nullptr && client->q2_data->player_state.stats[q2_stat_layouts] == 0) {
            print_to_client(client, "menu_main\n", print_kind_stufftext);
            return nullptr;
        }
        break;
    case 's':
        return chat_command(text, length);
    default:
        break;
    }
    return general_rules(plain);
}
