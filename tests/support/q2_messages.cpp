#include "support/q2_messages.h"

#include <algorithm>
#include <cstring>

#include "quakeworld/client_messages.h"

namespace q2test {

namespace {

// Field layouts of the temp-entity types 0 to 55 (see temp_entity_layout).
constexpr std::array<std::string_view, 56> temp_entity_layouts = {
    "pb",        // 0 gunshot
    "pb",        // 1 blood
    "pb",        // 2 blaster
    "pp",        // 3 railtrail
    "pb",        // 4 shotgun
    "p",         // 5 explosion1
    "p",         // 6 explosion2
    "p",         // 7 rocket explosion
    "p",         // 8 grenade explosion
    "pb",        // 9 sparks
    "bpbb",      // 10 splash: count, position, direction, colour
    "pp",        // 11 bubbletrail
    "pb",        // 12 screen sparks
    "pb",        // 13 shield sparks
    "pb",        // 14 bullet sparks
    "bpbb",      // 15 laser sparks
    "spp",       // 16 parasite attack: entity, start, end
    "p",         // 17 rocket explosion in water
    "p",         // 18 grenade explosion in water
    "spp",       // 19 medic cable attack
    "p",         // 20 bfg explosion
    "p",         // 21 bfg big explosion
    "p",         // 22 boss teleport
    "pp",        // 23 bfg laser
    "sppp",      // 24 grapple cable: entity, start, end, offset
    "bpbb",      // 25 welding sparks
    "pb",        // 26 green blood
    "pp",        // 27 blue hyperblaster
    "p",         // 28 plasma explosion
    "bpbb",      // 29 tunnel sparks
    "pb",        // 30 blaster2
    "",          // 31 railtrail2: not in protocol 34
    "sspppppp",  // 32 flame: entity, count, start, end, four positions
    "sspp",      // 33 lightning: source and target entity, start, end
    "pp",        // 34 debug trail
    "p",         // 35 plain explosion
    "ps",        // 36 flashlight: position, entity
    "ppb",       // 37 forcewall: start, end, colour
    "spp",       // 38 heatbeam
    "spp",       // 39 monster heatbeam
    "sbpbbsw",   // 40 steam: id, count, position, direction, colour, magnitude[, wait]
    "pp",        // 41 bubbletrail2
    "pb",        // 42 more blood
    "pb",        // 43 heatbeam sparks
    "pb",        // 44 heatbeam steam
    "p",         // 45 chainfist smoke
    "pb",        // 46 electric sparks
    "p",         // 47 tracker explosion
    "p",         // 48 teleport effect
    "p",         // 49 dball goal
    "sp",        // 50 widow beam out: id, position
    "p",         // 51 nuke blast
    "p",         // 52 widow splash
    "p",         // 53 explosion1 big
    "p",         // 54 explosion1 without particles
    "pb",        // 55 flechette
};

void write_pos(Message_Writer& w, const Vec3& v)
{
    for (int c : v)
        w.write_short(c);
}

Vec3 read_pos(Message_Reader& r)
{
    Vec3 v{};
    for (int& c : v)
        c = r.read_short();
    return v;
}

// Skin, effects and renderfx: 1, 2 or 4 bytes by two size bits.
void write_sized(Message_Writer& w, std::uint32_t bits, std::uint32_t b8, std::uint32_t b16, std::uint32_t v)
{
    if ((bits & b8) && (bits & b16))
        w.write_long(static_cast<std::int32_t>(v));
    else if (bits & b8)
        w.write_byte(static_cast<int>(v & 0xFF));
    else if (bits & b16)
        w.write_short(static_cast<int>(v & 0xFFFF));
}

void read_sized(Message_Reader& r, std::uint32_t bits, std::uint32_t b8, std::uint32_t b16, std::uint32_t& v)
{
    if ((bits & b8) && (bits & b16))
        v = static_cast<std::uint32_t>(r.read_long());
    else if (bits & b8)
        v = static_cast<std::uint32_t>(r.read_byte());
    else if (bits & b16)
        v = static_cast<std::uint32_t>(r.read_ushort());
}

std::uint32_t size_bits(std::uint32_t v, std::uint32_t b8, std::uint32_t b16)
{
    if (v < 0x100)
        return b8;
    if (v < 0x10000)
        return b16;
    return b8 | b16;
}

void write_user_command(Message_Writer& w, const User_Command& from, const User_Command& cmd)
{
    int bits = 0;
    if (cmd.angles[0] != from.angles[0]) bits |= CM_ANGLE1;
    if (cmd.angles[1] != from.angles[1]) bits |= CM_ANGLE2;
    if (cmd.angles[2] != from.angles[2]) bits |= CM_ANGLE3;
    if (cmd.forward != from.forward) bits |= CM_FORWARD;
    if (cmd.side != from.side) bits |= CM_SIDE;
    if (cmd.up != from.up) bits |= CM_UP;
    if (cmd.buttons != from.buttons) bits |= CM_BUTTONS;
    if (cmd.impulse != from.impulse) bits |= CM_IMPULSE;
    w.write_byte(bits);
    if (bits & CM_ANGLE1) w.write_short(cmd.angles[0]);
    if (bits & CM_ANGLE2) w.write_short(cmd.angles[1]);
    if (bits & CM_ANGLE3) w.write_short(cmd.angles[2]);
    if (bits & CM_FORWARD) w.write_short(cmd.forward);
    if (bits & CM_SIDE) w.write_short(cmd.side);
    if (bits & CM_UP) w.write_short(cmd.up);
    if (bits & CM_BUTTONS) w.write_byte(cmd.buttons);
    if (bits & CM_IMPULSE) w.write_byte(cmd.impulse);
    w.write_byte(cmd.msec);
    w.write_byte(cmd.lightlevel);
}

void read_user_command(Message_Reader& r, const User_Command& from, User_Command& cmd)
{
    cmd = from;
    int bits = r.read_byte();
    if (bits & CM_ANGLE1) cmd.angles[0] = r.read_short();
    if (bits & CM_ANGLE2) cmd.angles[1] = r.read_short();
    if (bits & CM_ANGLE3) cmd.angles[2] = r.read_short();
    if (bits & CM_FORWARD) cmd.forward = r.read_short();
    if (bits & CM_SIDE) cmd.side = r.read_short();
    if (bits & CM_UP) cmd.up = r.read_short();
    if (bits & CM_BUTTONS) cmd.buttons = r.read_byte();
    if (bits & CM_IMPULSE) cmd.impulse = r.read_byte();
    cmd.msec = r.read_byte();
    cmd.lightlevel = r.read_byte();
}

}  // namespace

std::string_view temp_entity_layout(int type)
{
    if (type < 0 || type >= static_cast<int>(temp_entity_layouts.size()))
        return {};
    return temp_entity_layouts[static_cast<std::size_t>(type)];
}

std::size_t temp_entity_length(int type, int first_short)
{
    std::string_view layout = temp_entity_layout(type);
    if (layout.empty())
        return 0;
    std::size_t n = 2;
    for (char f : layout) {
        switch (f) {
        case 'p': n += 6; break;
        case 'b': n += 1; break;
        case 's': n += 2; break;
        case 'w': n += first_short != -1 ? 4 : 0; break;
        }
    }
    return n;
}

std::uint32_t entity_bits(const Entity_State& to, const Entity_State& from)
{
    std::uint32_t bits = 0;
    if (to.origin[0] != from.origin[0]) bits |= U_ORIGIN1;
    if (to.origin[1] != from.origin[1]) bits |= U_ORIGIN2;
    if (to.origin[2] != from.origin[2]) bits |= U_ORIGIN3;
    if (to.angles[0] != from.angles[0]) bits |= U_ANGLE1;
    if (to.angles[1] != from.angles[1]) bits |= U_ANGLE2;
    if (to.angles[2] != from.angles[2]) bits |= U_ANGLE3;
    if (to.skinnum != from.skinnum) bits |= size_bits(to.skinnum, U_SKIN8, U_SKIN16);
    if (to.frame != from.frame) bits |= to.frame < 0x100 ? U_FRAME8 : U_FRAME16;
    if (to.effects != from.effects) bits |= size_bits(to.effects, U_EFFECTS8, U_EFFECTS16);
    if (to.renderfx != from.renderfx) bits |= size_bits(to.renderfx, U_RENDERFX8, U_RENDERFX16);
    if (to.solid != from.solid) bits |= U_SOLID;
    if (to.event) bits |= U_EVENT;
    if (to.modelindex[0] != from.modelindex[0]) bits |= U_MODEL;
    if (to.modelindex[1] != from.modelindex[1]) bits |= U_MODEL2;
    if (to.modelindex[2] != from.modelindex[2]) bits |= U_MODEL3;
    if (to.modelindex[3] != from.modelindex[3]) bits |= U_MODEL4;
    if (to.sound != from.sound) bits |= U_SOUND;
    if (to.old_origin != from.old_origin) bits |= U_OLDORIGIN;
    if (to.number >= 256) bits |= U_NUMBER16;
    return bits;
}

void write_entity(Message_Writer& w, std::uint32_t bits, const Entity_State& e)
{
    bits &= ~(U_MOREBITS1 | U_MOREBITS2 | U_MOREBITS3);
    if (bits & 0xFF000000u)
        bits |= U_MOREBITS3 | U_MOREBITS2 | U_MOREBITS1;
    else if (bits & 0x00FF0000u)
        bits |= U_MOREBITS2 | U_MOREBITS1;
    else if (bits & 0x0000FF00u)
        bits |= U_MOREBITS1;
    w.write_byte(static_cast<int>(bits & 0xFF));
    if (bits & U_MOREBITS1) w.write_byte(static_cast<int>((bits >> 8) & 0xFF));
    if (bits & U_MOREBITS2) w.write_byte(static_cast<int>((bits >> 16) & 0xFF));
    if (bits & U_MOREBITS3) w.write_byte(static_cast<int>((bits >> 24) & 0xFF));
    if (bits & U_NUMBER16)
        w.write_short(e.number);
    else
        w.write_byte(e.number);
    if (bits & U_MODEL) w.write_byte(e.modelindex[0]);
    if (bits & U_MODEL2) w.write_byte(e.modelindex[1]);
    if (bits & U_MODEL3) w.write_byte(e.modelindex[2]);
    if (bits & U_MODEL4) w.write_byte(e.modelindex[3]);
    if (bits & U_FRAME8) w.write_byte(e.frame & 0xFF);
    if (bits & U_FRAME16) w.write_short(e.frame);
    write_sized(w, bits, U_SKIN8, U_SKIN16, e.skinnum);
    write_sized(w, bits, U_EFFECTS8, U_EFFECTS16, e.effects);
    write_sized(w, bits, U_RENDERFX8, U_RENDERFX16, e.renderfx);
    if (bits & U_ORIGIN1) w.write_short(e.origin[0]);
    if (bits & U_ORIGIN2) w.write_short(e.origin[1]);
    if (bits & U_ORIGIN3) w.write_short(e.origin[2]);
    if (bits & U_ANGLE1) w.write_byte(e.angles[0]);
    if (bits & U_ANGLE2) w.write_byte(e.angles[1]);
    if (bits & U_ANGLE3) w.write_byte(e.angles[2]);
    if (bits & U_OLDORIGIN) write_pos(w, e.old_origin);
    if (bits & U_SOUND) w.write_byte(e.sound);
    if (bits & U_EVENT) w.write_byte(e.event);
    if (bits & U_SOLID) w.write_short(e.solid);
}

bool read_entity_header(Message_Reader& r, std::uint32_t& bits, int& number)
{
    bits = static_cast<std::uint32_t>(r.read_byte());
    if (bits & U_MOREBITS1) bits |= static_cast<std::uint32_t>(r.read_byte()) << 8;
    if (bits & U_MOREBITS2) bits |= static_cast<std::uint32_t>(r.read_byte()) << 16;
    if (bits & U_MOREBITS3) bits |= static_cast<std::uint32_t>(r.read_byte()) << 24;
    number = (bits & U_NUMBER16) ? r.read_ushort() : r.read_byte();
    return !r.bad();
}

void read_entity_fields(Message_Reader& r, std::uint32_t bits, Entity_State& e)
{
    if (bits & U_MODEL) e.modelindex[0] = r.read_byte();
    if (bits & U_MODEL2) e.modelindex[1] = r.read_byte();
    if (bits & U_MODEL3) e.modelindex[2] = r.read_byte();
    if (bits & U_MODEL4) e.modelindex[3] = r.read_byte();
    if (bits & U_FRAME8) e.frame = r.read_byte();
    if (bits & U_FRAME16) e.frame = r.read_ushort();
    read_sized(r, bits, U_SKIN8, U_SKIN16, e.skinnum);
    read_sized(r, bits, U_EFFECTS8, U_EFFECTS16, e.effects);
    read_sized(r, bits, U_RENDERFX8, U_RENDERFX16, e.renderfx);
    if (bits & U_ORIGIN1) e.origin[0] = r.read_short();
    if (bits & U_ORIGIN2) e.origin[1] = r.read_short();
    if (bits & U_ORIGIN3) e.origin[2] = r.read_short();
    if (bits & U_ANGLE1) e.angles[0] = r.read_byte();
    if (bits & U_ANGLE2) e.angles[1] = r.read_byte();
    if (bits & U_ANGLE3) e.angles[2] = r.read_byte();
    if (bits & U_OLDORIGIN) e.old_origin = read_pos(r);
    e.sound = (bits & U_SOUND) ? r.read_byte() : 0;
    e.event = (bits & U_EVENT) ? r.read_byte() : 0;
    if (bits & U_SOLID) e.solid = r.read_ushort();
}

void write_player_state(Message_Writer& w, const Player_State& ps)
{
    const int f = ps.flags;
    w.write_short(f);
    if (f & PS_M_TYPE) w.write_byte(ps.pm_type);
    if (f & PS_M_ORIGIN) write_pos(w, ps.origin);
    if (f & PS_M_VELOCITY) write_pos(w, ps.velocity);
    if (f & PS_M_TIME) w.write_byte(ps.pm_time);
    if (f & PS_M_FLAGS) w.write_byte(ps.pm_flags);
    if (f & PS_M_GRAVITY) w.write_short(ps.gravity);
    if (f & PS_M_DELTA_ANGLES) write_pos(w, ps.delta_angles);
    if (f & PS_VIEWOFFSET)
        for (int c : ps.viewoffset) w.write_char(c);
    if (f & PS_VIEWANGLES) write_pos(w, ps.viewangles);
    if (f & PS_KICKANGLES)
        for (int c : ps.kick_angles) w.write_char(c);
    if (f & PS_WEAPONINDEX) w.write_byte(ps.gunindex);
    if (f & PS_WEAPONFRAME) {
        w.write_byte(ps.gunframe);
        for (int c : ps.gunoffset) w.write_char(c);
        for (int c : ps.gunangles) w.write_char(c);
    }
    if (f & PS_BLEND)
        for (int c : ps.blend) w.write_byte(c);
    if (f & PS_FOV) w.write_byte(ps.fov);
    if (f & PS_RDFLAGS) w.write_byte(ps.rdflags);
    w.write_long(static_cast<std::int32_t>(ps.statbits));
    for (int i = 0; i < 32; ++i)
        if (ps.statbits & (1u << i))
            w.write_short(ps.stats[static_cast<std::size_t>(i)]);
}

void read_player_state(Message_Reader& r, Player_State& ps)
{
    const int f = r.read_ushort();
    ps.flags = static_cast<std::uint16_t>(f);
    if (f & PS_M_TYPE) ps.pm_type = r.read_byte();
    if (f & PS_M_ORIGIN) ps.origin = read_pos(r);
    if (f & PS_M_VELOCITY) ps.velocity = read_pos(r);
    if (f & PS_M_TIME) ps.pm_time = r.read_byte();
    if (f & PS_M_FLAGS) ps.pm_flags = r.read_byte();
    if (f & PS_M_GRAVITY) ps.gravity = r.read_short();
    if (f & PS_M_DELTA_ANGLES) ps.delta_angles = read_pos(r);
    if (f & PS_VIEWOFFSET)
        for (int& c : ps.viewoffset) c = r.read_char();
    if (f & PS_VIEWANGLES) ps.viewangles = read_pos(r);
    if (f & PS_KICKANGLES)
        for (int& c : ps.kick_angles) c = r.read_char();
    if (f & PS_WEAPONINDEX) ps.gunindex = r.read_byte();
    if (f & PS_WEAPONFRAME) {
        ps.gunframe = r.read_byte();
        for (int& c : ps.gunoffset) c = r.read_char();
        for (int& c : ps.gunangles) c = r.read_char();
    }
    if (f & PS_BLEND)
        for (int& c : ps.blend) c = r.read_byte();
    if (f & PS_FOV) ps.fov = r.read_byte();
    if (f & PS_RDFLAGS) ps.rdflags = r.read_byte();
    ps.statbits = static_cast<std::uint32_t>(r.read_long());
    for (int i = 0; i < 32; ++i)
        if (ps.statbits & (1u << i))
            ps.stats[static_cast<std::size_t>(i)] = r.read_short();
}

Message_Builder::Message_Builder(std::size_t capacity) : storage_(capacity), w_(storage_.data(), storage_.size()) {}

Message_Builder& Message_Builder::serverdata(std::int32_t protocol, std::int32_t servercount, int attract_loop,
                                             std::string_view gamedir, int player_num, std::string_view level_name)
{
    w_.write_byte(svc_serverdata);
    w_.write_long(protocol);
    w_.write_long(servercount);
    w_.write_byte(attract_loop);
    w_.write_string(gamedir);
    w_.write_short(player_num);
    w_.write_string(level_name);
    return *this;
}

Message_Builder& Message_Builder::configstring(int index, std::string_view text)
{
    w_.write_byte(svc_configstring);
    w_.write_short(index);
    w_.write_string(text);
    return *this;
}

Message_Builder& Message_Builder::spawnbaseline(const Entity_State& e)
{
    return spawnbaseline(entity_bits(e, Entity_State{}), e);
}

Message_Builder& Message_Builder::spawnbaseline(std::uint32_t bits, const Entity_State& e)
{
    w_.write_byte(svc_spawnbaseline);
    write_entity(w_, bits, e);
    return *this;
}

Message_Builder& Message_Builder::frame(std::int32_t serverframe, std::int32_t deltaframe, int suppress_count,
                                        const Bytes& areabits)
{
    w_.write_byte(svc_frame);
    w_.write_long(serverframe);
    w_.write_long(deltaframe);
    w_.write_byte(suppress_count);
    w_.write_byte(static_cast<int>(areabits.size()));
    w_.write_data(areabits.data(), areabits.size());
    return *this;
}

Message_Builder& Message_Builder::playerinfo(const Player_State& ps)
{
    w_.write_byte(svc_playerinfo);
    write_player_state(w_, ps);
    return *this;
}

Message_Builder& Message_Builder::packetentities(const std::vector<Entity_Update>& updates)
{
    w_.write_byte(svc_packetentities);
    for (const Entity_Update& u : updates)
        write_entity(w_, u.bits, u.state);
    w_.write_short(0);
    return *this;
}

Message_Builder& Message_Builder::print(int level, std::string_view text)
{
    w_.write_byte(svc_print);
    w_.write_byte(level);
    w_.write_string(text);
    return *this;
}

Message_Builder& Message_Builder::stufftext(std::string_view text)
{
    w_.write_byte(svc_stufftext);
    w_.write_string(text);
    return *this;
}

Message_Builder& Message_Builder::centerprint(std::string_view text)
{
    w_.write_byte(svc_centerprint);
    w_.write_string(text);
    return *this;
}

Message_Builder& Message_Builder::layout(std::string_view text)
{
    w_.write_byte(svc_layout);
    w_.write_string(text);
    return *this;
}

Message_Builder& Message_Builder::inventory(const std::array<int, 256>& counts)
{
    w_.write_byte(svc_inventory);
    for (int c : counts)
        w_.write_short(c);
    return *this;
}

Message_Builder& Message_Builder::sound(const Sound& s)
{
    w_.write_byte(svc_sound);
    w_.write_byte(s.flags);
    w_.write_byte(s.soundnum);
    if (s.flags & SND_VOLUME) w_.write_byte(s.volume);
    if (s.flags & SND_ATTENUATION) w_.write_byte(s.attenuation);
    if (s.flags & SND_OFFSET) w_.write_byte(s.offset);
    if (s.flags & SND_ENT) w_.write_short((s.entity << 3) | (s.channel & 7));
    if (s.flags & SND_POS) write_pos(w_, s.pos);
    return *this;
}

Message_Builder& Message_Builder::temp_entity(int type, const Temp_Entity& te)
{
    w_.write_byte(svc_temp_entity);
    w_.write_byte(type);
    std::size_t p = 0, b = 0, s = 0;
    for (char f : temp_entity_layout(type)) {
        switch (f) {
        case 'p': write_pos(w_, p < te.positions.size() ? te.positions[p] : Vec3{}); ++p; break;
        case 'b': w_.write_byte(b < te.bytes.size() ? te.bytes[b] : 0); ++b; break;
        case 's': w_.write_short(s < te.shorts.size() ? te.shorts[s] : 0); ++s; break;
        case 'w':
            if (te.shorts.empty() || te.shorts[0] != -1)
                w_.write_long(te.wait);
            break;
        }
    }
    return *this;
}

Message_Builder& Message_Builder::muzzleflash(int entity, int weapon)
{
    w_.write_byte(svc_muzzleflash);
    w_.write_short(entity);
    w_.write_byte(weapon);
    return *this;
}

Message_Builder& Message_Builder::muzzleflash2(int entity, int flash)
{
    w_.write_byte(svc_muzzleflash2);
    w_.write_short(entity);
    w_.write_byte(flash);
    return *this;
}

Message_Builder& Message_Builder::download(int size, int percent, const Bytes& data)
{
    w_.write_byte(svc_download);
    w_.write_short(size);
    w_.write_byte(percent);
    if (size > 0)
        w_.write_data(data.data(), data.size());
    return *this;
}

Message_Builder& Message_Builder::disconnect() { return byte(svc_disconnect); }
Message_Builder& Message_Builder::reconnect() { return byte(svc_reconnect); }
Message_Builder& Message_Builder::nop() { return byte(svc_nop); }
Message_Builder& Message_Builder::clc_nop() { return byte(q2test::clc_nop); }

Message_Builder& Message_Builder::clc_move(int checksum, std::int32_t lastframe,
                                           const std::array<User_Command, 3>& cmds)
{
    w_.write_byte(q2test::clc_move);
    w_.write_byte(checksum);
    w_.write_long(lastframe);
    User_Command from{};
    for (const User_Command& c : cmds) {
        write_user_command(w_, from, c);
        from = c;
    }
    return *this;
}

Message_Builder& Message_Builder::clc_userinfo(std::string_view userinfo)
{
    w_.write_byte(q2test::clc_userinfo);
    w_.write_string(userinfo);
    return *this;
}

Message_Builder& Message_Builder::clc_stringcmd(std::string_view text)
{
    w_.write_byte(q2test::clc_stringcmd);
    w_.write_string(text);
    return *this;
}

Message_Builder& Message_Builder::raw(const Bytes& bytes)
{
    w_.write_data(bytes.data(), bytes.size());
    return *this;
}

Message_Builder& Message_Builder::byte(int v)
{
    w_.write_byte(v);
    return *this;
}

Bytes Message_Builder::bytes() const
{
    return Bytes(w_.data(), w_.data() + w_.size());
}

namespace {

template <typename Result>
void fail(Result& res, const Message_Reader& r, std::size_t start, std::string reason)
{
    res.failed = true;
    res.fail_offset = start;
    res.offending.assign(r.data() + start, r.data() + r.size());
    res.reason = std::move(reason);
}

// Reads one server message after its code byte; false with a reason when
// it cannot be parsed.
bool parse_one(Message_Reader& r, Server_Message& m, std::string& reason)
{
    switch (m.code) {
    case svc_muzzleflash:
    case svc_muzzleflash2:
        m.index = r.read_short();
        m.level = r.read_byte();
        break;
    case svc_temp_entity: {
        m.index = r.read_byte();
        if (r.bad())
            break;
        std::size_t start = r.position() - 2;
        int first_short = 0;
        if (m.index == 40 && r.remaining() >= 2) {
            first_short = r.read_short();
            r.seek(r.position() - 2);
        }
        std::size_t len = temp_entity_length(m.index, first_short);
        if (len == 0) {
            reason = "unknown temp entity type " + std::to_string(m.index);
            return false;
        }
        r.skip(len - (r.position() - start));
        break;
    }
    case svc_layout:
    case svc_stufftext:
    case svc_centerprint:
        m.text = std::string(r.read_string());
        break;
    case svc_inventory:
        r.skip(512);
        break;
    case svc_nop:
    case svc_disconnect:
    case svc_reconnect:
        break;
    case svc_sound: {
        int flags = r.read_byte();
        m.level = flags;
        m.index = r.read_byte();
        if (flags & SND_VOLUME) r.read_byte();
        if (flags & SND_ATTENUATION) r.read_byte();
        if (flags & SND_OFFSET) r.read_byte();
        if (flags & SND_ENT) r.read_short();
        if (flags & SND_POS) r.skip(6);
        break;
    }
    case svc_print:
        m.level = r.read_byte();
        m.text = std::string(r.read_string());
        break;
    case svc_serverdata:
        m.protocol = r.read_long();
        m.servercount = r.read_long();
        m.attract_loop = r.read_byte();
        m.text = std::string(r.read_string());
        m.player_num = r.read_short();
        m.level_name = std::string(r.read_string());
        break;
    case svc_configstring:
        m.index = r.read_short();
        m.text = std::string(r.read_string());
        if (!r.bad() && (m.index < 0 || m.index >= max_configstrings)) {
            reason = "configstring index " + std::to_string(m.index) + " out of range";
            return false;
        }
        break;
    case svc_spawnbaseline: {
        Entity_Update u;
        if (!read_entity_header(r, u.bits, u.state.number))
            break;
        if (u.state.number <= 0 || u.state.number >= max_entities) {
            reason = "baseline entity number " + std::to_string(u.state.number) + " out of range";
            return false;
        }
        read_entity_fields(r, u.bits, u.state);
        m.index = u.state.number;
        m.entities.push_back(u);
        break;
    }
    case svc_download:
        m.download_size = r.read_short();
        m.download_percent = r.read_byte();
        if (r.bad())
            break;
        if (m.download_size < -1) {
            reason = "download size " + std::to_string(m.download_size);
            return false;
        }
        if (m.download_size > 0)
            r.skip(static_cast<std::size_t>(m.download_size));
        break;
    case svc_playerinfo:
        read_player_state(r, m.player);
        break;
    case svc_packetentities:
        for (;;) {
            Entity_Update u;
            if (!read_entity_header(r, u.bits, u.state.number))
                break;
            if (u.state.number == 0)
                break;
            if (u.state.number >= max_entities) {
                reason = "entity number " + std::to_string(u.state.number) + " out of range";
                return false;
            }
            read_entity_fields(r, u.bits, u.state);
            if (r.bad())
                break;
            m.entities.push_back(u);
        }
        break;
    case svc_frame: {
        m.serverframe = r.read_long();
        m.deltaframe = r.read_long();
        m.level = r.read_byte();  // suppress count
        int n = r.read_byte();
        r.skip(static_cast<std::size_t>(n));
        break;
    }
    default:
        reason = "unknown message code " + std::to_string(m.code);
        return false;
    }
    if (r.bad()) {
        reason = "message " + std::to_string(m.code) + " runs past the end of the datagram";
        return false;
    }
    return true;
}

}  // namespace

Server_Parse_Result parse_server_messages(const std::uint8_t* data, std::size_t size)
{
    Server_Parse_Result res;
    Message_Reader r(data, size);
    while (!r.at_end()) {
        std::size_t start = r.position();
        Server_Message m;
        m.code = r.read_byte();
        std::string reason;
        if (!parse_one(r, m, reason)) {
            fail(res, r, start, reason);
            break;
        }
        m.bytes.assign(data + start, data + r.position());
        res.messages.push_back(std::move(m));
    }
    return res;
}

Client_Parse_Result parse_client_messages(const std::uint8_t* data, std::size_t size)
{
    Client_Parse_Result res;
    Message_Reader r(data, size);
    while (!r.at_end()) {
        std::size_t start = r.position();
        Client_Message m;
        m.code = r.read_byte();
        switch (m.code) {
        case clc_nop:
            break;
        case clc_move: {
            m.checksum = r.read_byte();
            m.lastframe = r.read_long();
            User_Command from{};
            for (User_Command& c : m.cmds) {
                read_user_command(r, from, c);
                from = c;
            }
            break;
        }
        case clc_userinfo:
        case clc_stringcmd:
            m.text = std::string(r.read_string());
            break;
        default:
            fail(res, r, start, "unknown message code " + std::to_string(m.code));
            return res;
        }
        if (r.bad()) {
            fail(res, r, start, "message " + std::to_string(m.code) + " runs past the end of the datagram");
            return res;
        }
        m.bytes.assign(data + start, data + r.position());
        res.messages.push_back(std::move(m));
    }
    return res;
}

std::vector<std::string> split_commands(std::string_view text)
{
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    for (char c : text) {
        if (c == '"')
            quoted = !quoted;
        if (c == '\n' || (c == ';' && !quoted)) {
            if (!cur.empty())
                out.push_back(cur);
            cur.clear();
            quoted = false;
            continue;
        }
        cur.push_back(c);
    }
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

std::vector<std::string> tokenize(std::string_view command)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < command.size()) {
        while (i < command.size() && static_cast<unsigned char>(command[i]) <= ' ')
            ++i;
        if (i >= command.size())
            break;
        std::string word;
        if (command[i] == '"') {
            ++i;
            while (i < command.size() && command[i] != '"')
                word.push_back(command[i++]);
            if (i < command.size())
                ++i;
        } else {
            while (i < command.size() && static_cast<unsigned char>(command[i]) > ' ')
                word.push_back(command[i++]);
        }
        out.push_back(word);
    }
    return out;
}

std::uint8_t q2_move_checksum(const std::uint8_t* data, std::size_t length, std::uint32_t sequence)
{
    // The same table as QuakeWorld's, taken as it stands.
    std::array<std::uint8_t, 64> block{};
    length = std::min(length, block.size() - 4);
    std::memcpy(block.data(), data, length);
    const std::size_t t = sequence % 1020;
    for (std::size_t i = 0; i < 4; ++i)
        block[length + i] = qw_magic_bytes[t + i];
    unsigned sum = 0;
    for (std::size_t i = 0; i < length + 4; ++i)
        sum += block[i];
    return static_cast<std::uint8_t>((Com_BlockChecksumCRC(block.data(), length + 4) ^ sum) & 0xFF);
}

Bytes connectionless_bytes(std::string_view text)
{
    Bytes b(4 + text.size(), 0xFF);
    std::copy(text.begin(), text.end(), b.begin() + 4);
    return b;
}

Bytes without_explosion_sound(const Bytes& payload, int* removed)
{
    const std::string_view name("weapons/rocklx1a.wav", 21);  // with its zero
    Bytes out;
    int count = 0;
    for (const Server_Message& m : parse_server_messages(payload).messages) {
        const bool injected = m.code == svc_configstring && m.index > 288 && m.index < 544 && m.bytes.size() == 3 + name.size()
                              && std::equal(name.begin(), name.end(), m.bytes.begin() + 3);
        if (injected)
            ++count;
        else
            out.insert(out.end(), m.bytes.begin(), m.bytes.end());
    }
    if (removed != nullptr)
        *removed = count;
    return out;
}

}  // namespace q2test
