// Quake 2 network protocol 34 for the test suite: a builder of server and
// client messages on top of Message_Writer, and parsers that know every
// message code and its length and report, rather than guess, what they
// cannot parse.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/message.h"

namespace q2test {

using Bytes = std::vector<std::uint8_t>;

inline constexpr int protocol_version = 34;
// The largest datagram payload a protocol-34 netchan carries.
inline constexpr std::size_t max_message_length = 1400;
inline constexpr int max_configstrings = 2080;
inline constexpr int max_entities = 1024;

// Server to client.
enum Svc : int {
    svc_bad = 0,
    svc_muzzleflash = 1,
    svc_muzzleflash2 = 2,
    svc_temp_entity = 3,
    svc_layout = 4,
    svc_inventory = 5,
    svc_nop = 6,
    svc_disconnect = 7,
    svc_reconnect = 8,
    svc_sound = 9,
    svc_print = 10,
    svc_stufftext = 11,
    svc_serverdata = 12,
    svc_configstring = 13,
    svc_spawnbaseline = 14,
    svc_centerprint = 15,
    svc_download = 16,
    svc_playerinfo = 17,
    svc_packetentities = 18,
    svc_deltapacketentities = 19,  // never sent by protocol 34
    svc_frame = 20,
};

// Client to server.
enum Clc : int {
    clc_bad = 0,
    clc_nop = 1,
    clc_move = 2,
    clc_userinfo = 3,
    clc_stringcmd = 4,
};

// Entity update bits.
enum : std::uint32_t {
    U_ORIGIN1 = 1u << 0,
    U_ORIGIN2 = 1u << 1,
    U_ANGLE2 = 1u << 2,
    U_ANGLE3 = 1u << 3,
    U_FRAME8 = 1u << 4,
    U_EVENT = 1u << 5,
    U_REMOVE = 1u << 6,
    U_MOREBITS1 = 1u << 7,
    U_NUMBER16 = 1u << 8,
    U_ORIGIN3 = 1u << 9,
    U_ANGLE1 = 1u << 10,
    U_MODEL = 1u << 11,
    U_RENDERFX8 = 1u << 12,
    U_EFFECTS8 = 1u << 14,
    U_MOREBITS2 = 1u << 15,
    U_SKIN8 = 1u << 16,
    U_FRAME16 = 1u << 17,
    U_RENDERFX16 = 1u << 18,
    U_EFFECTS16 = 1u << 19,
    U_MODEL2 = 1u << 20,
    U_MODEL3 = 1u << 21,
    U_MODEL4 = 1u << 22,
    U_MOREBITS3 = 1u << 23,
    U_OLDORIGIN = 1u << 24,
    U_SKIN16 = 1u << 25,
    U_SOUND = 1u << 26,
    U_SOLID = 1u << 27,
};

// Player state flags of the playerinfo message.
enum : std::uint16_t {
    PS_M_TYPE = 1 << 0,
    PS_M_ORIGIN = 1 << 1,
    PS_M_VELOCITY = 1 << 2,
    PS_M_TIME = 1 << 3,
    PS_M_FLAGS = 1 << 4,
    PS_M_GRAVITY = 1 << 5,
    PS_M_DELTA_ANGLES = 1 << 6,
    PS_VIEWOFFSET = 1 << 7,
    PS_VIEWANGLES = 1 << 8,
    PS_KICKANGLES = 1 << 9,
    PS_BLEND = 1 << 10,
    PS_FOV = 1 << 11,
    PS_WEAPONINDEX = 1 << 12,
    PS_WEAPONFRAME = 1 << 13,
    PS_RDFLAGS = 1 << 14,
};

// Sound message flags.
enum : int {
    SND_VOLUME = 1 << 0,
    SND_ATTENUATION = 1 << 1,
    SND_POS = 1 << 2,
    SND_ENT = 1 << 3,
    SND_OFFSET = 1 << 4,
};

// User command bits of the move message.
enum : int {
    CM_ANGLE1 = 1 << 0,
    CM_ANGLE2 = 1 << 1,
    CM_ANGLE3 = 1 << 2,
    CM_FORWARD = 1 << 3,
    CM_SIDE = 1 << 4,
    CM_UP = 1 << 5,
    CM_BUTTONS = 1 << 6,
    CM_IMPULSE = 1 << 7,
};

using Vec3 = std::array<int, 3>;

// One entity as the wire carries it (origins in 1/8 units, angles as bytes).
struct Entity_State {
    int number = 0;
    std::array<int, 4> modelindex{};
    int frame = 0;
    std::uint32_t skinnum = 0;
    std::uint32_t effects = 0;
    std::uint32_t renderfx = 0;
    Vec3 origin{};
    Vec3 angles{};
    Vec3 old_origin{};
    int sound = 0;
    int event = 0;
    int solid = 0;
    bool operator==(const Entity_State&) const = default;
};

// One entity of a packetentities message: the bits it is sent with.
struct Entity_Update {
    std::uint32_t bits = 0;
    Entity_State state;
};

struct Player_State {
    std::uint16_t flags = 0;
    int pm_type = 0;
    Vec3 origin{};
    Vec3 velocity{};
    int pm_time = 0;
    int pm_flags = 0;
    int gravity = 0;
    Vec3 delta_angles{};
    Vec3 viewoffset{};
    Vec3 viewangles{};
    Vec3 kick_angles{};
    int gunindex = 0;
    int gunframe = 0;
    Vec3 gunoffset{};
    Vec3 gunangles{};
    std::array<int, 4> blend{};
    int fov = 0;
    int rdflags = 0;
    std::uint32_t statbits = 0;
    std::array<int, 32> stats{};
    bool operator==(const Player_State&) const = default;
};

struct Sound {
    int flags = 0;
    int soundnum = 0;
    int volume = 255;
    int attenuation = 64;
    int offset = 0;
    int entity = 0;
    int channel = 0;
    Vec3 pos{};
};

// The fields of a temp entity, taken in the order its type lays them out.
struct Temp_Entity {
    std::vector<Vec3> positions;
    std::vector<int> bytes;
    std::vector<int> shorts;
    std::int32_t wait = 0;
};

struct User_Command {
    Vec3 angles{};
    int forward = 0;
    int side = 0;
    int up = 0;
    int buttons = 0;
    int impulse = 0;
    int msec = 0;
    int lightlevel = 0;
    bool operator==(const User_Command&) const = default;
};

// Entity bits that take `to` from `from`: every field that differs, in the
// smallest size that holds the new value.
std::uint32_t entity_bits(const Entity_State& to, const Entity_State& from);
// Header (with the more-bits chain), number and the announced fields.
void write_entity(Message_Writer& w, std::uint32_t bits, const Entity_State& e);
// Header and number; false (reader bad) when the header runs past the end.
bool read_entity_header(Message_Reader& r, std::uint32_t& bits, int& number);
// The fields that `bits` announce, into `e`; fields without a bit keep their
// value, except sound and event, which are 0 unless sent.
void read_entity_fields(Message_Reader& r, std::uint32_t bits, Entity_State& e);

void write_player_state(Message_Writer& w, const Player_State& ps);
void read_player_state(Message_Reader& r, Player_State& ps);

// The field layout of a temp-entity type: 'p' position (6 bytes), 'b' byte,
// 's' short, 'w' a long that follows only when the first short is not -1.
// Empty for a type protocol 34 does not have.
std::string_view temp_entity_layout(int type);
// The length of a temp-entity message, code and type included, or 0 for a
// type protocol 34 does not have. first_short matters to the steam type only.
std::size_t temp_entity_length(int type, int first_short);

class Message_Builder {
public:
    explicit Message_Builder(std::size_t capacity = 65536);
    Message_Builder(const Message_Builder&) = delete;
    Message_Builder& operator=(const Message_Builder&) = delete;

    // Server messages.
    Message_Builder& serverdata(std::int32_t protocol, std::int32_t servercount, int attract_loop,
                                std::string_view gamedir, int player_num, std::string_view level_name);
    Message_Builder& configstring(int index, std::string_view text);
    // Bits chosen against an all-zero entity, or given.
    Message_Builder& spawnbaseline(const Entity_State& e);
    Message_Builder& spawnbaseline(std::uint32_t bits, const Entity_State& e);
    Message_Builder& frame(std::int32_t serverframe, std::int32_t deltaframe, int suppress_count = 0,
                           const Bytes& areabits = {0xFF});
    Message_Builder& playerinfo(const Player_State& ps);
    // The updates and the closing entity number 0.
    Message_Builder& packetentities(const std::vector<Entity_Update>& updates);
    Message_Builder& print(int level, std::string_view text);
    Message_Builder& stufftext(std::string_view text);
    Message_Builder& centerprint(std::string_view text);
    Message_Builder& layout(std::string_view text);
    Message_Builder& inventory(const std::array<int, 256>& counts);
    Message_Builder& sound(const Sound& s);
    Message_Builder& temp_entity(int type, const Temp_Entity& te = {});
    Message_Builder& muzzleflash(int entity, int weapon);
    Message_Builder& muzzleflash2(int entity, int flash);
    // Size -1 carries no data (no such file); otherwise percent and the data.
    Message_Builder& download(int size, int percent = 0, const Bytes& data = {});
    Message_Builder& disconnect();
    Message_Builder& reconnect();
    Message_Builder& nop();

    // Client messages. Each user command is sent as a delta from the one
    // before it, the first from an all-zero command.
    Message_Builder& clc_nop();
    Message_Builder& clc_move(int checksum, std::int32_t lastframe, const std::array<User_Command, 3>& cmds);
    Message_Builder& clc_userinfo(std::string_view userinfo);
    Message_Builder& clc_stringcmd(std::string_view text);

    Message_Builder& raw(const Bytes& bytes);
    Message_Builder& byte(int v);

    Bytes bytes() const;
    std::size_t size() const { return w_.size(); }
    bool overflowed() const { return w_.overflowed(); }
    Message_Writer& writer() { return w_; }

private:
    Bytes storage_;
    Message_Writer w_;
};

// One server message as the parser found it.
struct Server_Message {
    int code = 0;
    Bytes bytes;  // the message as it stood in the datagram
    int level = 0;  // print level
    int index = 0;  // configstring index, temp-entity type, entity or muzzle-flash entity
    std::string text;  // print, stufftext, centerprint, layout, configstring, serverdata game dir
    // serverdata
    std::int32_t protocol = 0;
    std::int32_t servercount = 0;
    int attract_loop = 0;
    int player_num = 0;
    std::string level_name;
    // frame
    std::int32_t serverframe = 0;
    std::int32_t deltaframe = 0;
    // spawnbaseline (one entry) and packetentities (every entity in order)
    std::vector<Entity_Update> entities;
    Player_State player;  // playerinfo
    int download_size = 0;
    int download_percent = 0;
};

struct Server_Parse_Result {
    std::vector<Server_Message> messages;
    bool failed = false;
    std::size_t fail_offset = 0;  // where the message that failed begins
    Bytes offending;  // that message's bytes up to the end of the datagram
    std::string reason;
};

// Parses a server payload (the datagram after the netchan header).
Server_Parse_Result parse_server_messages(const std::uint8_t* data, std::size_t size);
inline Server_Parse_Result parse_server_messages(const Bytes& b) { return parse_server_messages(b.data(), b.size()); }

struct Client_Message {
    int code = 0;
    Bytes bytes;
    std::string text;  // userinfo, stringcmd
    int checksum = 0;
    std::int32_t lastframe = 0;
    std::array<User_Command, 3> cmds{};
};

struct Client_Parse_Result {
    std::vector<Client_Message> messages;
    bool failed = false;
    std::size_t fail_offset = 0;
    Bytes offending;
    std::string reason;
};

// Parses a client payload (the datagram after the 10-byte header).
Client_Parse_Result parse_client_messages(const std::uint8_t* data, std::size_t size);
inline Client_Parse_Result parse_client_messages(const Bytes& b) { return parse_client_messages(b.data(), b.size()); }

// Console texts: a stufftext or connectionless text split into commands at
// newlines and semicolons outside quotes, and a command into its words (a
// quoted word loses its quotes), as the game's command parser does.
std::vector<std::string> split_commands(std::string_view text);
std::vector<std::string> tokenize(std::string_view command);

// The checksum byte of a move: the low byte of the CRC over (at most 60 of)
// the move's bytes after it and four bytes of the sequence table at the
// packet's sequence number, mixed with the sum of those bytes.
std::uint8_t q2_move_checksum(const std::uint8_t* data, std::size_t length, std::uint32_t sequence);

// Four 0xFF bytes and the text, without a terminating zero.
Bytes connectionless_bytes(std::string_view text);

// The parts one after the other: the messages of one datagram.
inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& b : parts)
        out.insert(out.end(), b.begin(), b.end());
    return out;
}

// A server payload rebuilt by the proxy without the configstrings that name
// the proxy's own explosion sound in a sound slot, and how many it held.
Bytes without_explosion_sound(const Bytes& payload, int* removed = nullptr);

}  // namespace q2test
