#include "quakeworld/client_messages.h"

#include <array>
#include <cstdio>

#include "commands/say_macros.h"
#include "core/clients.h"
#include "core/main_loop.h"
#include "core/message.h"
#include "core/queues.h"
#include "menu/proxy_link.h"
#include "quakeworld/game_data.h"
#include "commands/command_filter.h"
#include "core/receive_queue.h"

namespace {

constexpr std::array<u16, 256> make_crc_table()
{
    std::array<u16, 256> t{};
    for (unsigned n = 0; n < 256; ++n) {
        unsigned crc = n << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
        t[n] = static_cast<u16>(crc & 0xFFFF);
    }
    return t;
}

// The protocol's sequence table: 512 listed bytes, the rest zero.
constexpr u8 sequence_rows[] = {
    0x78, 0xd2, 0x94, 0xe3, 0x41, 0xec, 0xd6, 0xd5, 0xcb, 0xfc, 0xdb, 0x8a, 0x4b, 0xcc, 0x85, 0x01,
    0x23, 0xd2, 0xe5, 0xf2, 0x29, 0xa7, 0x45, 0x94, 0x4a, 0x62, 0xe3, 0xa5, 0x6f, 0x3f, 0xe1, 0x7a,
    0x64, 0xed, 0x5c, 0x99, 0x29, 0x87, 0xa8, 0x78, 0x59, 0x0d, 0xaa, 0x0f, 0x25, 0x0a, 0x5c, 0x58,
    0xfb, 0x00, 0xa7, 0xa8, 0x8a, 0x1d, 0x86, 0x80, 0xc5, 0x1f, 0xd2, 0x28, 0x69, 0x71, 0x58, 0xc3,
    0x51, 0x90, 0xe1, 0xf8, 0x6a, 0xf3, 0x8f, 0xb0, 0x68, 0xdf, 0x95, 0x40, 0x5c, 0xe4, 0x24, 0x6b,
    0x29, 0x19, 0x71, 0x3f, 0x42, 0x63, 0x6c, 0x48, 0xe7, 0xad, 0xa8, 0x4b, 0x91, 0x8f, 0x42, 0x36,
    0x34, 0xe7, 0x32, 0x55, 0x59, 0x2d, 0x36, 0x38, 0x38, 0x59, 0x9b, 0x08, 0x16, 0x4d, 0x8d, 0xf8,
    0x0a, 0xa4, 0x52, 0x01, 0xbb, 0x52, 0xa9, 0xfd, 0x40, 0x18, 0x97, 0x37, 0xff, 0xc9, 0x82, 0x27,
    0xb2, 0x64, 0x60, 0xce, 0x00, 0xd9, 0x04, 0xf0, 0x9e, 0x99, 0xbd, 0xce, 0x8f, 0x90, 0x4a, 0xdd,
    0xe1, 0xec, 0x19, 0x14, 0xb1, 0xfb, 0xca, 0x1e, 0x98, 0x0f, 0xd4, 0xcb, 0x80, 0xd6, 0x05, 0x63,
    0xfd, 0xa0, 0x74, 0xa6, 0x86, 0xf6, 0x19, 0x98, 0x76, 0x27, 0x68, 0xf7, 0xe9, 0x09, 0x9a, 0xf2,
    0x2e, 0x42, 0xe1, 0xbe, 0x64, 0x48, 0x2a, 0x74, 0x30, 0xbb, 0x07, 0xcc, 0x1f, 0xd4, 0x91, 0x9d,
    0xac, 0x55, 0x53, 0x25, 0xb9, 0x64, 0xf7, 0x58, 0x4c, 0x34, 0x16, 0xbc, 0xf6, 0x12, 0x2b, 0x65,
    0x68, 0x25, 0x2e, 0x29, 0x1f, 0xbb, 0xb9, 0xee, 0x6d, 0x0c, 0x8e, 0xbb, 0xd2, 0x5f, 0x1d, 0x8f,
    0xc1, 0x39, 0xf9, 0x8d, 0xc0, 0x39, 0x75, 0xcf, 0x25, 0x17, 0xbe, 0x96, 0xaf, 0x98, 0x9f, 0x5f,
    0x65, 0x15, 0xc4, 0x62, 0xf8, 0x55, 0xfc, 0xab, 0x54, 0xcf, 0xdc, 0x14, 0x06, 0xc8, 0xfc, 0x42,
    0xd3, 0xf0, 0xad, 0x10, 0x08, 0xcd, 0xd4, 0x11, 0xbb, 0xca, 0x67, 0xc6, 0x48, 0x5f, 0x9d, 0x59,
    0xe3, 0xe8, 0x53, 0x67, 0x27, 0x2d, 0x34, 0x9e, 0x9e, 0x24, 0x29, 0xdb, 0x69, 0x99, 0x86, 0xf9,
    0x20, 0xb5, 0xbb, 0x5b, 0xb0, 0xf9, 0xc3, 0x67, 0xad, 0x1c, 0x9c, 0xf7, 0xcc, 0xef, 0xce, 0x69,
    0xe0, 0x26, 0x8f, 0x79, 0xbd, 0xca, 0x10, 0x17, 0xda, 0xa9, 0x88, 0x57, 0x9b, 0x15, 0x24, 0xba,
    0x84, 0xd0, 0xeb, 0x4d, 0x14, 0xf5, 0xfc, 0xe6, 0x51, 0x6c, 0x6f, 0x64, 0x6b, 0x73, 0xec, 0x85,
    0xf1, 0x6f, 0xe1, 0x67, 0x25, 0x10, 0x77, 0x32, 0x9e, 0x85, 0x6e, 0x69, 0xb1, 0x83, 0x00, 0xe4,
    0x13, 0xa4, 0x45, 0x34, 0x3b, 0x40, 0xff, 0x41, 0x82, 0x89, 0x79, 0x57, 0xfd, 0xd2, 0x8e, 0xe8,
    0xfc, 0x1d, 0x19, 0x21, 0x12, 0x00, 0xd7, 0x66, 0xe5, 0xc7, 0x10, 0x1d, 0xcb, 0x75, 0xe8, 0xfa,
    0xb6, 0xee, 0x7b, 0x2f, 0x1a, 0x25, 0x24, 0xb9, 0x9f, 0x1d, 0x78, 0xfb, 0x84, 0xd0, 0x17, 0x05,
    0x71, 0xb3, 0xc8, 0x18, 0xff, 0x62, 0xee, 0xed, 0x53, 0xab, 0x78, 0xd3, 0x65, 0x2d, 0xbb, 0xc7,
    0xc1, 0xe7, 0x70, 0xa2, 0x43, 0x2c, 0x7c, 0xc7, 0x16, 0x04, 0xd2, 0x45, 0xd5, 0x6b, 0x6c, 0x7a,
    0x5e, 0xa1, 0x50, 0x2e, 0x31, 0x5b, 0xcc, 0xe8, 0x65, 0x8b, 0x16, 0x85, 0xbf, 0x82, 0x83, 0xfb,
    0xde, 0x9f, 0x36, 0x48, 0x32, 0x79, 0xd6, 0x9b, 0xfb, 0x52, 0x45, 0xbf, 0x43, 0xf7, 0x0b, 0x0b,
    0x19, 0x19, 0x31, 0xc3, 0x85, 0xec, 0x1d, 0x8c, 0x20, 0xf0, 0x3a, 0xfa, 0x80, 0x4d, 0x2c, 0x7d,
    0xac, 0x60, 0x09, 0xc0, 0x40, 0xee, 0xb9, 0xeb, 0x13, 0x5b, 0xe8, 0x2b, 0xb1, 0x20, 0xf0, 0xce,
    0x4c, 0xbd, 0xc6, 0x04, 0x86, 0x70, 0xc6, 0x33, 0xc3, 0x15, 0x0f, 0x65, 0x19, 0xfd, 0xc2, 0xd3,
};

constexpr std::array<u8, 1028> make_sequence_table()
{
    std::array<u8, 1028> t{};
    for (std::size_t i = 0; i < sizeof sequence_rows; ++i)
        t[i] = sequence_rows[i];
    return t;
}

// The index range the server picks its four bytes from: QuakeWorld servers
// take the sequence modulo 1020 (mvdsv rejects moves checked modulo 1024
// from sequence 1020 on).
constexpr u32 sequence_table_span = 1020;

enum Clc : int {
    clc_bad = 0,
    clc_nop = 1,
    clc_disconnect = 2,
    clc_move = 3,
    clc_stringcmd = 4,
    clc_delta = 5,
    clc_tmove = 6,
};

// Move command flags.
enum : int {
    cm_angle1 = 0x01,
    cm_angle3 = 0x02,
    cm_forward = 0x04,
    cm_side = 0x08,
    cm_up = 0x10,
    cm_buttons = 0x20,
    cm_impulse = 0x40,
    cm_angle2 = 0x80,
};

// What owning a weapon needs: its item bit in stat 15 and the stat of its
// ammunition (0: none needed).
struct Weapon_Need {
    i32 item;
    int ammo_stat;
};
constexpr Weapon_Need weapon_needs[9] = {
    {0, 0},  // no impulse 0
    {0, 0},  // axe
    {0x01, qw_stat_shells},
    {0x02, qw_stat_shells},
    {0x04, qw_stat_nails},
    {0x08, qw_stat_nails},
    {0x10, qw_stat_rockets},
    {0x20, qw_stat_rockets},
    {0x40, qw_stat_cells},
};

bool weapon_owned(int impulse)
{
    if (impulse < 1 || impulse > 8)
        return false;
    const Weapon_Need& n = weapon_needs[impulse];
    if (n.item == 0)
        return true;
    return (qw->stats[qw_stat_items] & n.item) != 0 && qw->stats[n.ammo_stat] >= 1;
}

// The flag byte, two bytes for each angle and movement its flags name, one
// for the buttons and one for the impulse when named, and the msec byte. A
// server packet holds one of these for every player record: the length is
// looked up by the flags rather than read field by field.
constexpr std::array<u8, 256> make_move_lengths()
{
    std::array<u8, 256> lengths{};
    for (unsigned flags = 0; flags < 256; ++flags) {
        unsigned n = 2;  // flags and msec
        for (unsigned bit : {cm_angle1, cm_angle2, cm_angle3, cm_forward, cm_side, cm_up})
            n += (flags & bit) ? 2 : 0;
        for (unsigned bit : {cm_buttons, cm_impulse})
            n += (flags & bit) ? 1 : 0;
        lengths[flags] = static_cast<u8>(n);
    }
    return lengths;
}

int move_length(const u8* command, std::size_t available)
{
    Message_Reader r(command, available);
    const int flags = r.read_byte();
    const std::size_t length = qw_move_lengths[static_cast<std::size_t>(flags)];
    if (r.bad() || length > available)
        return 0;
    return static_cast<int>(length);
}

void client_disconnect()
{
    switch (client->state) {
    case CLIENT_CONNECTED:
    case CLIENT_CONNECTING_SERVER:
    case CLIENT_START_OBSERVING:
    case CLIENT_OBSERVING: {
        const u8 disconnect = 2;
        add_to_client(client, &disconnect, 1);
        client->state = CLIENT_NEW;
        client_state = CLIENT_NEW;
        break;
    }
    case CLIENT_DISCONNECTING_PROXY:
        break;
    default:
        client->state = CLIENT_DISCONNECTING_PROXY;
        client_state = CLIENT_DISCONNECTING_PROXY;
        client->drop_count = 2;
        break;
    }
}

bool move_message(Message_Reader& r, Message_Writer& w, u32 sequence, std::size_t start)
{
    r.skip(3);  // code, checksum, lossage
    for (int i = 0; i < 3; ++i) {
        int n = qw_parse_movement_server(r.current(), r.remaining());
        if (n == 0)
            return false;
        r.skip(static_cast<std::size_t>(n));
    }
    if (r.bad())
        return false;
    const std::size_t out = w.size();
    const std::size_t length = r.position() - start;
    if (!w.write_data(r.data() + start, length))
        return false;
    u8* move = w.data() + out;
    bool changed = false;
    std::size_t at = 3;
    for (int i = 0; i < 3; ++i)
        at += static_cast<std::size_t>(qw_parse_movement_client(move + at, length - at, changed));
    if (changed)
        move[1] = qw_sequence_checksum(move + 2, length - 2, sequence);
    return true;
}

bool string_command(Message_Reader& r, Message_Writer& w)
{
    r.read_byte();
    std::string_view text = r.read_string();
    if (r.bad())
        return false;
    // The command filter gets a NUL-terminated text that it may change in
    // place: its own copy.
    char command[max_datagram + 1];
    std::snprintf(command, sizeof command, "%.*s", static_cast<int>(text.size()), text.data());
    // A say grown by its macros must leave room for what follows it in the
    // packet (the move).
    say_command_room = say_room_in_packet(w.size(), r.remaining(), text.size());
    const char* forward = analyse_console_command(command);
    say_command_room = say_room_unlimited;
    if (forward != nullptr) {
        w.write_byte(clc_stringcmd);
        w.write_string(forward);
    }
    return true;
}

} // namespace

const std::array<u16, 256> qw_crc_tab = make_crc_table();
const std::array<u8, 256> qw_move_lengths = make_move_lengths();
const std::array<u8, 1028> qw_magic_bytes = make_sequence_table();

u16 Com_BlockChecksumCRC(const u8* data, std::size_t length)
{
    unsigned crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i)
        crc = ((crc << 8) ^ qw_crc_tab[((crc >> 8) ^ data[i]) & 0xFF]) & 0xFFFF;
    return static_cast<u16>(crc);
}

u8 qw_sequence_checksum(const u8* data, std::size_t length, u32 sequence)
{
    std::array<u8, 64> block{};
    if (length > block.size() - 4)
        length = block.size() - 4;
    for (std::size_t i = 0; i < length; ++i)
        block[i] = data[i];
    const std::size_t t = sequence % sequence_table_span;
    block[length] = static_cast<u8>((sequence & 0xFF) ^ qw_magic_bytes[t]);
    block[length + 1] = qw_magic_bytes[t + 1];
    block[length + 2] = static_cast<u8>(((sequence >> 8) & 0xFF) ^ qw_magic_bytes[t + 2]);
    block[length + 3] = qw_magic_bytes[t + 3];
    return static_cast<u8>(Com_BlockChecksumCRC(block.data(), length + 4) & 0xFF);
}

int qw_parse_movement_server(const u8* command, std::size_t available)
{
    return move_length(command, available);
}

int qw_parse_movement_client(u8* command, std::size_t available, bool& changed)
{
    int n = move_length(command, available);
    if (n == 0)
        return 0;
    Message_Reader r(command, static_cast<std::size_t>(n));
    const int flags = r.read_byte();
    if (flags & cm_angle1)
        client->angles[0] = static_cast<i16>(r.read_short());
    if (flags & cm_angle2)
        client->angles[1] = static_cast<i16>(r.read_short());
    if (flags & cm_angle3)
        client->angles[2] = static_cast<i16>(r.read_short());
    if (flags & cm_forward)
        r.skip(2);
    if (flags & cm_side)
        r.skip(2);
    if (flags & cm_up)
        r.skip(2);
    if (flags & cm_buttons)
        r.read_byte();
    if (flags & cm_impulse) {
        const std::size_t at = r.position();
        const int impulse = r.read_byte();
        const int best = qw_check_best_weapon(impulse);
        if (best != impulse) {
            Message_Writer(command + at, 1).write_byte(best);
            changed = true;
        }
    }
    return n;
}

int qw_check_best_weapon(int impulse)
{
    const QW_Settings& s = qw->settings;
    if (!s.bestweapon || qw->fortress == 1 || impulse == 0)
        return impulse;
    for (const auto& slot : s.bestweapon_slots) {
        if (slot[0] != impulse)
            continue;
        for (int i = 1; i < 10; ++i) {
            if (slot[i] == 0)
                return impulse;
            if (weapon_owned(slot[i]))
                return slot[i];
        }
        return impulse;
    }
    return impulse;
}

void qw_analyse_client_data(const u8* data, std::size_t length)
{
    if (client == nullptr || qw == nullptr)
        return;
    Message_Reader r(data, length);
    const u32 sequence = static_cast<u32>(r.read_long()) & 0x7FFFFFFFu;
    r.seek(10);
    Message_Writer w(client->packet, packet_size, client->packet_length);
    bool menu_key = false;
    while (!r.at_end() && !r.bad()) {
        const std::size_t start = r.position();
        const std::size_t written = w.size();
        const int code = r.peek_byte();
        bool ok = true;
        switch (code) {
        case clc_bad:
        case clc_nop:
            r.read_byte();
            w.write_byte(code);
            break;
        case clc_disconnect:
            r.read_byte();
            client_disconnect();
            break;
        case clc_move:
            ok = move_message(r, w, sequence, start);
            break;
        case clc_stringcmd:
            ok = string_command(r, w);
            break;
        case clc_delta: {
            // The frame the client holds, named by the server's sequence as
            // the client saw it (shifted above the proxy's own packets): the
            // server keeps its frames by its own numbers.
            r.read_byte();
            const int frame = r.read_byte();
            if (r.bad()) {
                ok = false;
                break;
            }
            w.write_byte(clc_delta);
            w.write_byte(static_cast<int>((static_cast<u32>(frame) - client->sequence_offset) & 0xFF));
            break;
        }
        case clc_tmove:
            ok = r.skip(7) != nullptr;
            if (ok)
                w.write_data(data + start, r.position() - start);
            break;
        case 0x79:
        case 0x7C:
        case 0x7D:
        case 0x7E:
            ok = link_client_message(code, r, w, menu_key);
            break;
        default:
            ok = false;
            break;
        }
        if (!ok || r.bad() || w.overflowed()) {
            w.truncate(written);
            break;
        }
    }
    client->packet_length = static_cast<u16>(w.size());
    if (menu_key)
        link_menu_down();  // a downstream proxy's menu key: the menu goes back to it
}
