#include "quake2/demos.h"

#include <cstdio>
#include <cstring>

#include "core/clients.h"
#include "core/common.h"
#include "core/config.h"
#include "core/message.h"
#include "core/queues.h"
#include "core/receive_queue.h"
#include "quake2/entity_codec.h"
#include "quake2/game_data.h"
#include "quake2/player_state.h"
#include "quake2/server_messages.h"

namespace {

std::FILE* demo_file = nullptr;
u32 demo_client_id = 0;  // the client whose connection is recorded

// The messages of the server packet being analysed, and the places where a
// block may end: before every message but the player state and the
// entities, which the game reads as one with the frame before them.
struct Packet_Messages {
    bool collecting = false;
    u8 data[max_datagram];
    std::size_t fill = 0;
    u16 splits[max_datagram];
    std::size_t split_count = 0;
};
Packet_Messages packet_messages;

bool file_exists(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    std::fclose(f);
    return true;
}

void write_block(const u8* data, std::size_t length)
{
    if (demo_file == nullptr)
        return;
    u8 head[4];
    Message_Writer w(head, sizeof head);
    w.write_long(static_cast<i32>(length));
    // Write errors are not checked: a full disk ends a recording short.
    std::fwrite(head, 1, sizeof head, demo_file);
    if (length > 0)
        std::fwrite(data, 1, length, demo_file);
}

// The folder part of a path: the record directory and its separator, or
// nothing.
std::string record_folder()
{
    const char* dir = client->record_dir;
    if (dir == nullptr || dir[0] == 0)
        return {};
    return std::string(dir) + "/";
}

// The server's game directory as a name prefix: only when it differs from
// the game's own configuration folder and may stand in a file name.
std::string gamedir_prefix()
{
    const std::string_view gamedir(client->gamedir);
    if (gamedir.empty() || (PROXY_CONFIG_DIR != nullptr && gamedir == PROXY_CONFIG_DIR)
        || !q2_gamedir_usable_in_path(gamedir))
        return {};
    return std::string(gamedir) + "_";
}

// An existing named demo is kept: the new one takes the name with the next
// free number before its extension.
std::string free_variant(const std::string& path, std::size_t name_start)
{
    if (!file_exists(path))
        return path;
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < name_start)
        dot = path.size();
    for (int n = 1; n < 10000; ++n) {
        std::string candidate = path.substr(0, dot) + "_" + std::to_string(n) + path.substr(dot);
        if (!file_exists(candidate))
            return candidate;
    }
    return {};
}

void write_opening_blocks()
{
    u8 block[demo_block_limit];
    u32 used = 0;
    auto flush = [&] {
        write_block(block, used);
        used = 0;
    };
    // The serverdata message of the connection, marked as a demo: the third
    // byte of the server count and the attract-loop flag set to 1.
    if (q2->serverdata_length > 9) {
        std::memcpy(block, q2->serverdata, q2->serverdata_length);
        block[7] = 1;
        block[9] = 1;
        used = q2->serverdata_length;
    }
    for (int i = 0; i < q2_max_configstrings; ++i)
        if (!demo_write_configstring(block, used, i)) {
            flush();
            demo_write_configstring(block, used, i);
        }
    for (int i = 0; i < q2_entity_slots; ++i)
        if (!demo_write_baseline(block, used, i)) {
            flush();
            demo_write_baseline(block, used, i);
        }
    static constexpr char precache[] = "precache\n";
    if (used + 10 > demo_opening_limit + 1)
        flush();
    Message_Writer p(block, sizeof block, used);
    p.write_byte(q2_svc_stufftext);
    p.write_string(precache);
    used = static_cast<u32>(p.size());
    flush();

    // One complete frame: the player state whole and every entity of the
    // last frame against its baseline. What cannot fit the block is left
    // out; the uncompressed frames asked for next bring it.
    Message_Writer w(block, sizeof block - 2);
    w.write_byte(q2_svc_frame);
    w.write_long(q2->serverframe);
    w.write_long(-1);
    w.write_byte(q2->suppress_count);
    w.write_byte(q2->areabits_length);
    w.write_data(q2->areabits, q2->areabits_length);
    q2_write_playerinfo_observer(w, true);
    w.write_byte(q2_svc_packetentities);
    const Q2_Frame& f = q2->frames[q2->frame_slot % q2_frame_slots];
    int left_out = 0;
    for (u16 i = 0; i < f.count; ++i) {
        if (q2_frame_withheld(f, f.entities[i]))
            continue;  // the recorder's filters left it out of his game too
        if (left_out > 0 || q2_write_packet_entity(f.entities[i], w, true) < 0)
            ++left_out;
    }
    Message_Writer end(block, sizeof block, w.size());
    end.write_short(0);
    if (left_out > 0)
        console_print(console_out, "demo: %d entities of the opening frame left out, the block is full\n", left_out);
    write_block(block, end.size());
}

} // namespace

bool demo_recording() { return demo_file != nullptr; }

bool demo_records_current()
{
    return demo_file != nullptr && client != nullptr && client->client_id == demo_client_id;
}

bool demo_name_is_plain(std::string_view name)
{
    if (name.empty() || name == "." || name.find("..") != std::string_view::npos)
        return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == ':' || static_cast<u8>(c) < 0x20)
            return false;
    return true;
}

std::string demo_path_for(const char* name)
{
    if (client == nullptr)
        return {};
    const std::string folder = record_folder();
    if (name != nullptr) {
        if (!demo_name_is_plain(name))
            return {};
        return free_variant(folder + name, folder.size());
    }
    const std::string head = folder + gamedir_prefix() + "demo_";
    for (int n = 0; n < 100000; ++n) {
        std::string path = head + std::to_string(n) + ".dm2";
        if (!file_exists(path))
            return path;
    }
    return {};
}

bool demo_write_configstring(u8* block, u32& used, int index)
{
    if (index < 0 || index >= q2_max_configstrings || q2 == nullptr)
        return true;
    const char* text = q2->configstrings[index];
    if (text == nullptr || text[0] == 0)
        return true;
    std::size_t length = std::strlen(text);
    if (used + 4 + length > demo_opening_limit) {
        if (used > 0)
            return false;
        // Longer than any block may be: what fits goes, the rest is lost.
        console_print(console_out, "demo: configstring %d of %u bytes cut to %u\n", index,
                      static_cast<unsigned>(length), static_cast<unsigned>(demo_opening_limit - 4));
        length = demo_opening_limit - 4;
    }
    Message_Writer w(block, demo_block_limit, used);
    w.write_byte(q2_svc_configstring);
    w.write_short(index);
    w.write_text(std::string_view(text, length));
    w.write_byte(0);
    if (w.overflowed())
        return false;
    used = static_cast<u32>(w.size());
    return true;
}

bool demo_write_baseline(u8* block, u32& used, int index)
{
    if (index < 0 || index >= q2_entity_slots || q2 == nullptr)
        return true;
    const Q2_Entity& e = q2->baselines[index];
    if (e.baseline_bits == 0)
        return true;
    if (used + 30 > demo_opening_limit)
        return false;
    Message_Writer w(block, demo_block_limit, used);
    w.write_byte(q2_svc_spawnbaseline);
    if (w.overflowed() || q2_write_baseline_entity(e, static_cast<u16>(index), w) < 0)
        return false;
    used = static_cast<u32>(w.size());
    return true;
}

bool record_demo(const char* name)
{
    if (demo_file != nullptr || client == nullptr || q2 == nullptr)
        return false;
    const std::string path = demo_path_for(name);
    if (path.empty())
        return false;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    own_free(&client->demo_file_name);
    client->demo_file_name = own_strdup(path.c_str());
    demo_file = f;
    demo_client_id = client->client_id;
    write_opening_blocks();
    std::fflush(f);
    q2->demo_start_frame = static_cast<u32>(q2->serverframe);
    // Uncompressed frames soon make the recording need nothing from before
    // its start.
    q2->nodelta_count = 10;
    print_to_client(client, "cl_nodelta 1\n", print_kind_stufftext);
    return true;
}

bool stop_demo()
{
    if (demo_file == nullptr)
        return false;
    u8 end[4];
    Message_Writer w(end, sizeof end);
    w.write_long(-1);
    std::fwrite(end, 1, sizeof end, demo_file);
    std::fclose(demo_file);
    demo_file = nullptr;
    packet_messages.collecting = false;
    return true;
}

void demo_begin_packet()
{
    Packet_Messages& p = packet_messages;
    p.collecting = demo_records_current() && q2 != nullptr;
    p.fill = 0;
    p.split_count = 0;
}

void demo_take_message(int code, const u8* message, std::size_t length)
{
    Packet_Messages& p = packet_messages;
    // The proxy link messages of a proxy above are not the game's: a demo
    // reader would stop at them.
    if (!p.collecting || (code >= 0x7A && code <= 0x7F) || length == 0 || p.fill + length > sizeof p.data)
        return;
    if (code != q2_svc_playerinfo && code != q2_svc_packetentities)
        p.splits[p.split_count++] = static_cast<u16>(p.fill);
    u8* at = p.data + p.fill;
    std::memcpy(at, message, length);
    p.fill += length;
    if (code == q2_svc_frame && length >= 9) {
        Message_Reader r(at, length);
        r.skip(5);
        const u32 delta = static_cast<u32>(r.read_long());
        if (delta < q2->demo_start_frame) {
            Message_Writer w(at + 5, 4);
            w.write_long(static_cast<i32>(q2->demo_start_frame));
        }
    }
}

void demo_end_packet()
{
    Packet_Messages& p = packet_messages;
    if (!p.collecting || demo_file == nullptr)
        return;
    p.collecting = false;
    std::size_t start = 0;
    std::size_t next_split = 0;
    while (start < p.fill) {
        while (next_split < p.split_count && p.splits[next_split] <= start)
            ++next_split;
        if (p.fill - start <= demo_block_limit) {
            write_block(p.data + start, p.fill - start);
            break;
        }
        // The furthest split that keeps the block within the limit.
        std::size_t end = start;
        std::size_t i = next_split;
        while (i < p.split_count && p.splits[i] - start <= demo_block_limit)
            end = p.splits[i++];
        if (end == start) {
            // One message (or frame) longer than a block: it cannot be
            // played, so it is left out.
            const std::size_t skip_to = next_split < p.split_count ? p.splits[next_split] : p.fill;
            console_print(console_out, "demo: a message of %u bytes left out, longer than a block\n",
                          static_cast<unsigned>(skip_to - start));
            start = skip_to;
            continue;
        }
        write_block(p.data + start, end - start);
        start = end;
    }
}

void demo_check_connection()
{
    if (!demo_records_current() || client->state == CLIENT_CONNECTED_TO_SERVER)
        return;
    if (stop_demo())
        print_to_client(client, "recording stopped ...\n", print_kind_proxy);
}

void demo_client_removed(Client_Profile* profile)
{
    if (profile == nullptr)
        return;
    if (demo_file != nullptr && profile->client_id == demo_client_id)
        stop_demo();
    own_free(&profile->demo_file_name);
}
