#include "support/qw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/message.h"
#include "support/qw_checksum.h"

namespace {

std::int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr int protocol_version = 28;
constexpr std::size_t max_datagram = 1450;
constexpr std::size_t max_reliable = 1024;

// Client message codes.
constexpr int clc_move = 3;
constexpr int clc_stringcmd = 4;
constexpr int clc_delta = 5;

// Server messages whose length is fixed: the bytes after the code. The rest
// (-1) have a reader of their own in parse_message.
struct Server_Message {
    int code;
    const char* name;
    int length;
};
constexpr Server_Message server_messages[] = {
    {1, "nop", 0},
    {2, "disconnect", 0},
    {3, "updatestat", 2},
    {6, "sound", -1},
    {8, "print", -1},
    {9, "stufftext", -1},
    {10, "setangle", 3},
    {11, "serverdata", -1},
    {12, "lightstyle", -1},
    {14, "updatefrags", 3},
    {16, "stopsound", 2},
    {19, "damage", 8},
    {20, "spawnstatic", 13},
    {22, "spawnbaseline", 15},
    {23, "temp_entity", -1},
    {24, "setpause", 1},
    {26, "centerprint", -1},
    {27, "killedmonster", 0},
    {28, "foundsecret", 0},
    {29, "spawnstaticsound", 9},
    {30, "intermission", 9},
    {31, "finale", -1},
    {32, "cdtrack", 1},
    {33, "sellscreen", 0},
    {34, "smallkick", 0},
    {35, "bigkick", 0},
    {36, "updateping", 3},
    {37, "updateentertime", 5},
    {38, "updatestatlong", 5},
    {39, "muzzleflash", 2},
    {40, "updateuserinfo", -1},
    {41, "download", -1},
    {42, "playerinfo", -1},
    {43, "nails", -1},
    {44, "chokecount", 1},
    {45, "modellist", -1},
    {46, "soundlist", -1},
    {47, "packetentities", -1},
    {48, "deltapacketentities", -1},
    {49, "maxspeed", 4},
    {50, "entgravity", 4},
    {51, "setinfo", -1},
    {52, "serverinfo", -1},
    {53, "updatepl", 2},
};

const Server_Message* find_message(int code)
{
    for (const Server_Message& m : server_messages)
        if (m.code == code)
            return &m;
    return nullptr;
}

// Temp entity types: bytes after the type byte; -1 for unknown types.
int temp_entity_length(int type)
{
    switch (type) {
    case 0: case 1: case 3: case 4: case 7: case 8: case 10: case 11: case 13:
        return 6; // coordinates
    case 2: case 12:
        return 7; // count, coordinates
    case 5: case 6: case 9:
        return 14; // entity, start, end
    default:
        return -1;
    }
}

// A delta-encoded move command (in clc_move and in svc_playerinfo).
void skip_delta_usercmd(Message_Reader& r)
{
    int bits = r.read_byte();
    if (bits & 0x01) r.read_short(); // angle 1
    if (bits & 0x80) r.read_short(); // angle 2
    if (bits & 0x02) r.read_short(); // angle 3
    if (bits & 0x04) r.read_short(); // forward
    if (bits & 0x08) r.read_short(); // side
    if (bits & 0x10) r.read_short(); // up
    if (bits & 0x20) r.read_byte();  // buttons
    if (bits & 0x40) r.read_byte();  // impulse
    r.read_byte();                   // msec
}

// One entity delta after its 16-bit word: the fields the flags announce.
void skip_entity_fields(Message_Reader& r, int word)
{
    int bits = word & 0xFE00;
    if (bits & 0x8000)
        bits |= r.read_byte();
    if (bits & 0x0004) r.read_byte();  // model
    if (bits & 0x2000) r.read_byte();  // frame
    if (bits & 0x0008) r.read_byte();  // colormap
    if (bits & 0x0010) r.read_byte();  // skin
    if (bits & 0x0020) r.read_byte();  // effects
    if (bits & 0x0200) r.read_short(); // origin x
    if (bits & 0x0001) r.read_byte();  // angle 1
    if (bits & 0x0400) r.read_short(); // origin y
    if (bits & 0x1000) r.read_byte();  // angle 2
    if (bits & 0x0800) r.read_short(); // origin z
    if (bits & 0x0002) r.read_byte();  // angle 3
}

// Splits a console line into commands at ';' outside quotes.
std::vector<std::string_view> split_commands(std::string_view line)
{
    std::vector<std::string_view> out;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ';' && !quoted) {
            out.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    out.push_back(line.substr(start));
    return out;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// "\key\value\key\value" pairs into the map.
void read_info_pairs(std::string_view info, std::map<std::string, std::string>& out)
{
    if (!info.empty() && info.front() == '\\')
        info.remove_prefix(1);
    while (!info.empty()) {
        std::size_t k = info.find('\\');
        std::string key(info.substr(0, k));
        if (k == std::string_view::npos)
            break;
        info.remove_prefix(k + 1);
        std::size_t v = info.find('\\');
        out[key] = std::string(info.substr(0, v));
        if (v == std::string_view::npos)
            break;
        info.remove_prefix(v + 1);
    }
}

void append_string(std::vector<std::uint8_t>& buf, std::string_view s)
{
    buf.insert(buf.end(), s.begin(), s.end());
    buf.push_back(0);
}

} // namespace

Qw_Client::Qw_Client(int server_port, Qw_Client_Options options)
    : server_port_(server_port), options_(std::move(options))
{
    qport_ = options_.qport != 0 ? options_.qport : (static_cast<int>(getpid()) * 7 + server_port) % 65000 + 1;
    outgoing_sequence_ = options_.first_sequence;
    delta_asked_.fill(-1);
    frame_held_.fill(-1);
}

// ---- handshake -------------------------------------------------------------

bool Qw_Client::connect(int timeout_ms)
{
    std::int64_t end = now_ms() + timeout_ms;
    std::string challenge;
    std::int64_t next_send = 0;
    while (!connected_ && rejection_.empty()) {
        std::int64_t now = now_ms();
        if (now >= end)
            return false;
        if (now >= next_send) {
            if (challenge.empty()) {
                udp_.send_to(server_port_, connectionless("getchallenge\n"));
            } else {
                std::string userinfo = "\\name\\" + options_.name +
                                       "\\topcolor\\0\\bottomcolor\\0\\rate\\25000\\msg\\1" + options_.extra_userinfo;
                const std::string numbers = options_.connect_numbers
                                                ? options_.connect_numbers(challenge)
                                                : std::to_string(protocol_version) + " " + std::to_string(qport_) +
                                                      " " + challenge + " ";
                udp_.send_to(server_port_, connectionless("connect " + numbers + "\"" + userinfo + "\"\n"));
            }
            next_send = now + 1000;
        }
        std::vector<std::uint8_t> data;
        int from = 0;
        if (options_.idle)
            options_.idle();
        if (!udp_.receive(data, 20, &from) || from != server_port_)
            continue;
        if (data.size() < 5 || data[0] != 0xFF || data[1] != 0xFF || data[2] != 0xFF || data[3] != 0xFF)
            continue;
        std::string_view text(reinterpret_cast<const char*>(data.data()) + 4, data.size() - 4);
        if (text[0] == 'c' && challenge.empty()) {
            // "c" and the challenge number; a stock client reads it as a number.
            std::size_t n = 1;
            while (n < text.size() && (std::isdigit(static_cast<unsigned char>(text[n])) || (n == 1 && text[n] == '-')))
                ++n;
            challenge = std::string(text.substr(1, n - 1));
            if (challenge.empty() || challenge == "-")
                challenge.clear();
            next_send = 0;
        } else if (text[0] == 'j' && !challenge.empty()) {
            connected_ = true;
        } else if (text[0] == 'n') {
            rejection_ = std::string(text.substr(1));
        } else if (text.substr(0, 6) == "print\n") {
            // A refusal in the Quake 2 form.
            rejection_ = std::string(text.substr(6));
        }
    }
    if (!connected_)
        return false;
    // As a stock client: "new" goes out as the first reliable message.
    send_command("new");
    return true;
}

// ---- netchan ---------------------------------------------------------------

void Qw_Client::send_command(std::string_view text)
{
    if (message_.size() + text.size() + 2 > max_reliable)
        return; // a stock client would overflow and drop the connection; tests keep commands short
    message_.push_back(clc_stringcmd);
    append_string(message_, text);
    commands_sent_.emplace_back(text);
}

void Qw_Client::write_move(Message_Writer& w, std::uint32_t sequence)
{
    w.write_byte(clc_move);
    std::size_t checksum_at = w.size();
    w.write_byte(0); // checksum, filled below
    w.write_byte(0); // lossage
    // Three commands, each a delta from the one before: the first carries
    // the angles and buttons, after it nothing changes but the duration.
    const auto angle = [](float degrees) { return static_cast<int>(std::lround(degrees * 65536.0f / 360.0f)) & 0xFFFF; };
    for (int i = 0; i < 3; ++i) {
        int bits = 0;
        if (i == 0)
            bits = (move_pitch_ != 0 ? 0x01 : 0) | (move_yaw_ != 0 ? 0x80 : 0) | (move_buttons_ != 0 ? 0x20 : 0);
        if (i == 2 && options_.move_impulse != 0)
            bits |= 0x40;
        w.write_byte(bits);
        if (bits & 0x01)
            w.write_short(angle(move_pitch_));
        if (bits & 0x80)
            w.write_short(angle(move_yaw_));
        if (bits & 0x20)
            w.write_byte(move_buttons_);
        if (bits & 0x40)
            w.write_byte(options_.move_impulse);
        w.write_byte(options_.frame_ms);
    }
    if (!w.overflowed()) {
        const std::uint8_t* block = w.data() + checksum_at + 1;
        std::size_t length = w.size() - checksum_at - 1;
        w.data()[checksum_at] = options_.move_checksum ? options_.move_checksum(block, length, sequence)
                                                       : qw_move_checksum(block, length, sequence);
    }
}

void Qw_Client::transmit()
{
    bool send_reliable = false;
    // The reliable message in flight was lost: the server acknowledged a
    // packet after it without flipping the reliable bit.
    if (incoming_acknowledged_ > last_reliable_sequence_ && incoming_reliable_acknowledged_ != reliable_sequence_)
        send_reliable = true;
    if (reliable_.empty() && !message_.empty()) {
        reliable_ = std::move(message_);
        message_.clear();
        reliable_sequence_ ^= 1;
        send_reliable = true;
    }

    std::uint8_t buf[max_datagram];
    Message_Writer w(buf, sizeof buf);
    std::uint32_t sequence = outgoing_sequence_;
    w.write_long(static_cast<std::int32_t>(sequence | (send_reliable ? 0x80000000u : 0)));
    w.write_long(static_cast<std::int32_t>(incoming_sequence_ | (incoming_reliable_sequence_ << 31)));
    w.write_short(qport_);
    ++outgoing_sequence_;
    if (send_reliable) {
        w.write_data(reliable_.data(), reliable_.size());
        last_reliable_sequence_ = outgoing_sequence_;
    }
    if (!unreliable_.empty()) {
        w.write_data(unreliable_.data(), unreliable_.size());
        unreliable_.clear();
    }
    delta_asked_[sequence & 63] = last_frame_sequence_;
    if (last_frame_sequence_ >= 0) {
        w.write_byte(clc_delta);
        w.write_byte(last_frame_sequence_ & 0xFF);
    }
    write_move(w, sequence);
    if (options_.on_send) {
        std::vector<std::uint8_t> out(buf, buf + w.size());
        options_.on_send(out);
        udp_.send_to(server_port_, out.data(), out.size());
        return;
    }
    udp_.send_to(server_port_, buf, w.size());
}

void Qw_Client::poll(int timeout_ms)
{
    std::int64_t end = now_ms() + timeout_ms;
    while (true) {
        std::int64_t now = now_ms();
        if (connected_ && now >= next_frame_ms_) {
            transmit();
            next_frame_ms_ = now + options_.frame_ms;
        }
        if (options_.idle)
            options_.idle();
        std::int64_t left = end - now_ms();
        if (left <= 0)
            return;
        std::int64_t wait = connected_ ? next_frame_ms_ - now_ms() : left;
        if (wait > left)
            wait = left;
        if (wait < 1)
            wait = 1;
        std::vector<std::uint8_t> data;
        int from = 0;
        if (udp_.receive(data, static_cast<int>(wait), &from) && from == server_port_)
            handle_datagram(data);
    }
}

void Qw_Client::handle_datagram(const std::vector<std::uint8_t>& data)
{
    if (data.size() >= 4 && data[0] == 0xFF && data[1] == 0xFF && data[2] == 0xFF && data[3] == 0xFF) {
        handle_connectionless(std::string_view(reinterpret_cast<const char*>(data.data()) + 4, data.size() - 4));
        return;
    }
    if (!connected_ || server_disconnected_)
        return;
    if (options_.drop_received && options_.drop_received(data))
        return;
    if (options_.on_datagram)
        options_.on_datagram(data);
    parse_packet(data.data(), data.size());
}

void Qw_Client::handle_connectionless(std::string_view text)
{
    if (!text.empty() && text[0] == 'n')
        prints_.push_back({-1, std::string(text.substr(1))});
    if (!text.empty() && text[0] == 'c')
        ++challenges_received_;
}

bool Qw_Client::restart(int timeout_ms)
{
    connected_ = false;
    rejection_.clear();
    server_disconnected_ = false;
    outgoing_sequence_ = options_.first_sequence;
    incoming_sequence_ = 0;
    incoming_acknowledged_ = 0;
    incoming_reliable_acknowledged_ = 0;
    incoming_reliable_sequence_ = 0;
    reliable_sequence_ = 0;
    last_reliable_sequence_ = 0;
    reliable_.clear();
    message_.clear();
    unreliable_.clear();
    stuff_buffer_.clear();
    begun_ = false;
    begin_sequence_ = 0;
    frames_after_begin_ = 0;
    last_frame_sequence_ = -1;
    delta_asked_.fill(-1);
    frame_held_.fill(-1);
    return connect(timeout_ms);
}

void Qw_Client::send_raw(std::string_view bytes) { udp_.send_to(server_port_, bytes); }

bool Qw_Client::parse_packet(const std::uint8_t* data, std::size_t size)
{
    Message_Reader r(data, size);
    std::uint32_t sequence = static_cast<std::uint32_t>(r.read_long());
    std::uint32_t ack = static_cast<std::uint32_t>(r.read_long());
    if (r.bad())
        return true; // too short for a header: not a packet of this connection
    std::uint32_t reliable_message = sequence >> 31;
    std::uint32_t reliable_ack = ack >> 31;
    sequence &= 0x7FFFFFFF;
    ack &= 0x7FFFFFFF;
    // Duplicated or out of order: a stock client drops it.
    if (sequence <= incoming_sequence_) {
        ++out_of_order_packets_;
        return true;
    }
    if (sequence > incoming_sequence_ + 1) {
        const int gap = static_cast<int>(sequence - incoming_sequence_ - 1);
        dropped_packets_ += gap;
        ++drop_reports_;
        if (gap > largest_gap_)
            largest_gap_ = gap;
    }
    if (reliable_ack == reliable_sequence_)
        reliable_.clear(); // the server has the reliable message
    incoming_sequence_ = sequence;
    incoming_acknowledged_ = ack;
    if (sequence != ack)
        ++answer_mismatches_;
    incoming_reliable_acknowledged_ = reliable_ack;
    if (reliable_message)
        incoming_reliable_sequence_ ^= 1;
    ++packets_received_;
    if (begun_ && ack >= begin_sequence_ && reliable_.empty() && message_.empty())
        ++frames_after_begin_;
    if (parse_failed_)
        return false;
    return parse_messages(r);
}

// ---- server messages -------------------------------------------------------

bool Qw_Client::parse_messages(Message_Reader& r)
{
    while (!r.at_end()) {
        std::size_t start = r.position();
        message_start_ = start;
        int code = r.read_byte();
        ++code_counts_[static_cast<std::uint8_t>(code)];
        const Server_Message* m = find_message(code);
        if (m == nullptr) {
            fail("unknown message code " + std::to_string(code), r, start);
            return false;
        }
        bool ok = m->length >= 0 ? r.skip(static_cast<std::size_t>(m->length)) != nullptr : parse_message(code, r);
        if (ok && r.bad())
            ok = false;
        if (!ok) {
            if (!parse_failed_)
                fail(std::string("cannot read ") + m->name, r, start);
            return false;
        }
        if (code == 2) {
            server_disconnected_ = true;
            return true;
        }
    }
    return true;
}

void Qw_Client::fail(std::string_view what, const Message_Reader& r, std::size_t message_start)
{
    parse_failed_ = true;
    failure_ = std::string(what) + " at byte " + std::to_string(message_start) + " of a " +
               std::to_string(r.size()) + "-byte packet";
    failure_bytes_.assign(r.data() + message_start, r.data() + r.size());
}

bool Qw_Client::parse_message(int code, Message_Reader& r)
{
    switch (code) {
    case 6: { // sound
        int channel = r.read_ushort();
        if (channel & 0x8000) r.read_byte(); // volume
        if (channel & 0x4000) r.read_byte(); // attenuation
        r.read_byte();                       // sound number
        r.skip(6);                           // origin
        return !r.bad();
    }
    case 8: { // print
        int level = r.read_byte();
        std::string_view text = r.read_string();
        if (r.bad())
            return false;
        prints_.push_back({level, std::string(text)});
        return true;
    }
    case 9: { // stufftext
        std::string_view text = r.read_string();
        if (r.bad())
            return false;
        stufftexts_.emplace_back(text);
        stuff(text);
        return true;
    }
    case 11: { // serverdata
        int protocol = r.read_long();
        int servercount = r.read_long();
        std::string_view gamedir = r.read_string();
        int player = r.read_byte();
        std::string_view level = r.read_string();
        r.skip(40); // movement values: ten floats
        if (r.bad())
            return false;
        if (protocol != protocol_version) {
            fail("serverdata for protocol " + std::to_string(protocol), r, message_start_);
            return false;
        }
        servercount_ = servercount;
        gamedir_ = gamedir;
        player_number_ = player & 0x7F;
        level_name_ = level;
        models_.clear();
        sounds_.clear();
        begun_ = false;
        frames_after_begin_ = 0;
        last_frame_sequence_ = -1;
        // As a stock client: the sound list is asked for after the serverdata.
        send_command("soundlist " + std::to_string(servercount_) + " 0");
        return true;
    }
    case 12: // lightstyle
        r.read_byte();
        r.read_string();
        return !r.bad();
    case 23: { // temp_entity
        int type = r.read_byte();
        int length = temp_entity_length(type);
        if (r.bad() || length < 0)
            return false;
        return r.skip(static_cast<std::size_t>(length)) != nullptr;
    }
    case 26: { // centerprint
        std::string_view text = r.read_string();
        if (r.bad())
            return false;
        centerprints_.emplace_back(text);
        return true;
    }
    case 31: // finale
        r.read_string();
        return !r.bad();
    case 40: { // updateuserinfo
        int slot = r.read_byte();
        r.read_long(); // user id
        std::string_view info = r.read_string();
        if (r.bad() || slot >= 32)
            return false;
        userinfos_[slot] = std::string(info);
        return true;
    }
    case 41: { // download
        int size = r.read_short();
        r.read_byte(); // percent
        if (size > 0)
            r.skip(static_cast<std::size_t>(size));
        return !r.bad() && size >= -1;
    }
    case 42: { // playerinfo
        int slot = r.read_byte();
        int flags = r.read_ushort();
        std::array<float, 3> origin{};
        for (float& c : origin)
            c = static_cast<float>(r.read_short()) / 8.0f;
        if (!r.bad())
            player_origins_[slot] = origin;
        r.read_byte(); // frame
        if (flags & 0x01) r.read_byte(); // msec
        if (flags & 0x02) skip_delta_usercmd(r);
        if (flags & 0x04) r.read_short(); // velocity
        if (flags & 0x08) r.read_short();
        if (flags & 0x10) r.read_short();
        if (flags & 0x20) r.read_byte();  // model
        if (flags & 0x40) r.read_byte();  // skin
        if (flags & 0x80) r.read_byte();  // effects
        if (flags & 0x100) r.read_byte(); // weapon frame
        return !r.bad() && slot < 32;
    }
    case 43: { // nails
        int count = r.read_byte();
        r.skip(static_cast<std::size_t>(count) * 6);
        return !r.bad();
    }
    case 45:   // modellist
    case 46: { // soundlist
        std::vector<std::string>& list = code == 45 ? models_ : sounds_;
        // As a stock client: each name goes to its place, counted from the
        // part's first index, so a part that comes again (the server
        // answers a repeated "new" with the lists again) writes over itself.
        std::size_t index = r.read_byte();
        while (true) {
            std::string_view name = r.read_string();
            if (r.bad())
                return false;
            if (name.empty())
                break;
            if (index >= 256)
                return false;
            if (list.size() <= index)
                list.resize(index + 1);
            list[index++] = name;
        }
        int next = r.read_byte();
        if (r.bad())
            return false;
        // As a stock client: the next part, or the next list, or prespawn.
        if (next != 0)
            send_command((code == 45 ? "modellist " : "soundlist ") + std::to_string(servercount_) + " " +
                         std::to_string(next));
        else if (code == 46)
            send_command("modellist " + std::to_string(servercount_) + " 0");
        else
            send_command("prespawn " + std::to_string(servercount_) + " 0 0");
        return true;
    }
    case 47:   // packetentities
    case 48: { // deltapacketentities
        if (code == 48) {
            // The frame it is relative to: only compared, as the game's
            // client does; the base is the frame this move asked for.
            const int from = r.read_byte();
            const std::int64_t asked = delta_asked_[incoming_sequence_ & 63];
            ++delta_packets_;
            if (asked < 0 || (from & 63) != (asked & 63) || frame_held_[asked & 63] != asked ||
                static_cast<std::int64_t>(outgoing_sequence_) - asked >= 63)
                ++delta_base_mismatches_;
        }
        for (int n = 0; n < 1024; ++n) {
            int word = r.read_ushort();
            if (r.bad())
                return false;
            if (word == 0) {
                last_frame_sequence_ = static_cast<int>(incoming_sequence_);
                frame_held_[incoming_sequence_ & 63] = incoming_sequence_;
                return true;
            }
            skip_entity_fields(r, word);
        }
        return false;
    }
    case 51: // setinfo
        r.read_byte();
        r.read_string();
        r.read_string();
        return !r.bad();
    case 52: { // serverinfo
        std::string key(r.read_string());
        std::string value(r.read_string());
        if (r.bad())
            return false;
        serverinfo_[key] = value;
        return true;
    }
    default:
        return false;
    }
}

// ---- console text from the server ------------------------------------------

void Qw_Client::stuff(std::string_view text)
{
    // Like a console buffer: only complete lines run.
    stuff_buffer_ += text;
    std::size_t nl;
    while ((nl = stuff_buffer_.find('\n')) != std::string::npos) {
        std::string line = stuff_buffer_.substr(0, nl);
        stuff_buffer_.erase(0, nl + 1);
        for (std::string_view command : split_commands(line))
            execute_line(trim(command));
    }
}

void Qw_Client::execute_line(std::string_view line)
{
    if (line.substr(0, 4) == "cmd ") {
        const std::string_view command = trim(line.substr(4));
        if (command == "pext" && !options_.pext_answer.empty())
            send_command(options_.pext_answer);
        else
            send_command(command);
    } else if (line == "skins") {
        // A stock client loads the skins and then enters the game.
        send_command("begin " + std::to_string(servercount_));
        begun_ = true;
        begin_sequence_ = outgoing_sequence_;
        frames_after_begin_ = 0;
    } else if (line.substr(0, 4) == "say ") {
        // Not a local command: the game forwards it to the server.
        send_command(line);
    } else if (line == "reconnect") {
        send_command("new");
    } else if (line.substr(0, 7) == "packet ") {
        // "packet ADDRESS "TEXT"": a connectionless datagram the server asks
        // for (it learns the client's address that way). Sent only to
        // 127.0.0.1, the one address tests talk to.
        std::string_view rest = trim(line.substr(7));
        std::size_t space = rest.find(' ');
        std::string_view address = rest.substr(0, space);
        std::string_view text = space == std::string_view::npos ? std::string_view() : trim(rest.substr(space + 1));
        if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
            text = text.substr(1, text.size() - 2);
        constexpr std::string_view loopback = "127.0.0.1:";
        if (address.substr(0, loopback.size()) == loopback) {
            int port = std::atoi(std::string(address.substr(loopback.size())).c_str());
            if (port > 0 && port < 65536)
                udp_.send_to(port, connectionless(text));
        }
    } else if (line.substr(0, 15) == "fullserverinfo ") {
        std::string_view info = trim(line.substr(15));
        if (info.size() >= 2 && info.front() == '"' && info.back() == '"')
            info = info.substr(1, info.size() - 2);
        read_info_pairs(info, serverinfo_);
    }
    // Everything else (aliases, settings, "changing") concerns only a player.
}

// ---- driving ---------------------------------------------------------------

bool Qw_Client::sign_on(int timeout_ms)
{
    return run_until([this] { return in_game() || parse_failed_ || server_disconnected_; }, timeout_ms) &&
           in_game();
}

void Qw_Client::run_for(int ms) { poll(ms); }

void Qw_Client::step()
{
    if (step_buffer_.empty())
        step_buffer_.resize(65536);
    while (true) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(udp_.fd(), step_buffer_.data(), step_buffer_.size(), MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0)
            break;
        if (ntohs(from.sin_port) != server_port_)
            continue;
        step_datagram_.assign(step_buffer_.begin(), step_buffer_.begin() + n);
        handle_datagram(step_datagram_);
    }
    std::int64_t now = now_ms();
    if (connected_ && now >= next_frame_ms_) {
        transmit();
        next_frame_ms_ = now + options_.frame_ms;
    }
    if (options_.idle)
        options_.idle();
}

bool Qw_Client::run_until(const std::function<bool()>& done, int timeout_ms)
{
    std::int64_t end = now_ms() + timeout_ms;
    while (!done()) {
        std::int64_t left = end - now_ms();
        if (left <= 0)
            return false;
        poll(left < 10 ? static_cast<int>(left) : 10);
    }
    return true;
}

bool Qw_Client::wait_for_print(std::string_view needle, int timeout_ms, std::size_t from)
{
    return run_until(
        [&] {
            for (std::size_t i = from; i < prints_.size(); ++i)
                if (prints_[i].text.find(needle) != std::string::npos)
                    return true;
            return false;
        },
        timeout_ms);
}

void Qw_Client::disconnect()
{
    if (!connected_)
        return;
    for (int i = 0; i < 3; ++i) {
        unreliable_.push_back(clc_stringcmd);
        append_string(unreliable_, "drop");
        transmit();
    }
    connected_ = false;
}
