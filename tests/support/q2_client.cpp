#include "support/q2_client.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace q2test {

namespace {

// The fields a playerinfo carries, over the state kept before.
void keep_player_state(Player_State& kept, const Player_State& d)
{
    const int f = d.flags;
    if (f & PS_M_TYPE) kept.pm_type = d.pm_type;
    if (f & PS_M_ORIGIN) kept.origin = d.origin;
    if (f & PS_M_VELOCITY) kept.velocity = d.velocity;
    if (f & PS_M_TIME) kept.pm_time = d.pm_time;
    if (f & PS_M_FLAGS) kept.pm_flags = d.pm_flags;
    if (f & PS_M_GRAVITY) kept.gravity = d.gravity;
    if (f & PS_M_DELTA_ANGLES) kept.delta_angles = d.delta_angles;
    if (f & PS_VIEWOFFSET) kept.viewoffset = d.viewoffset;
    if (f & PS_VIEWANGLES) kept.viewangles = d.viewangles;
    if (f & PS_KICKANGLES) kept.kick_angles = d.kick_angles;
    if (f & PS_WEAPONINDEX) kept.gunindex = d.gunindex;
    if (f & PS_WEAPONFRAME) {
        kept.gunframe = d.gunframe;
        kept.gunoffset = d.gunoffset;
        kept.gunangles = d.gunangles;
    }
    if (f & PS_BLEND) kept.blend = d.blend;
    if (f & PS_FOV) kept.fov = d.fov;
    if (f & PS_RDFLAGS) kept.rdflags = d.rdflags;
    kept.flags = d.flags;
    kept.statbits = d.statbits;
    for (int i = 0; i < 32; ++i)
        if (d.statbits & (1u << i))
            kept.stats[static_cast<std::size_t>(i)] = d.stats[static_cast<std::size_t>(i)];
}
using Clock = std::chrono::steady_clock;

// The fields an update carries, onto the entity; a looping sound stays, an
// event lasts one frame.
void apply_update(Entity_State& to, const Entity_Update& u)
{
    const std::uint32_t b = u.bits;
    const Entity_State& f = u.state;
    for (int i = 0; i < 4; ++i)
        if (b & (i == 0 ? U_MODEL : (U_MODEL2 << (i - 1))))
            to.modelindex[static_cast<std::size_t>(i)] = f.modelindex[static_cast<std::size_t>(i)];
    if (b & (U_FRAME8 | U_FRAME16)) to.frame = f.frame;
    if (b & (U_SKIN8 | U_SKIN16)) to.skinnum = f.skinnum;
    if (b & (U_EFFECTS8 | U_EFFECTS16)) to.effects = f.effects;
    if (b & (U_RENDERFX8 | U_RENDERFX16)) to.renderfx = f.renderfx;
    if (b & U_ORIGIN1) to.origin[0] = f.origin[0];
    if (b & U_ORIGIN2) to.origin[1] = f.origin[1];
    if (b & U_ORIGIN3) to.origin[2] = f.origin[2];
    if (b & U_ANGLE1) to.angles[0] = f.angles[0];
    if (b & U_ANGLE2) to.angles[1] = f.angles[1];
    if (b & U_ANGLE3) to.angles[2] = f.angles[2];
    if (b & U_OLDORIGIN) to.old_origin = f.old_origin;
    if (b & U_SOUND) to.sound = f.sound;
    to.event = (b & U_EVENT) ? f.event : 0;
    if (b & U_SOLID) to.solid = f.solid;
    to.number = f.number;
}
}

Client::Client(int server_port, Client_Options options)
    : server_port_(server_port), options_(std::move(options)),
      udp_(options_.address.empty() ? std::make_unique<Test_Udp>(0)
                                    : std::make_unique<Test_Udp>(0, options_.address.c_str()))
{
    next_tick_ = Clock::now() + options_.first_tick;
    period_start_ = next_tick_;
    scatter_state_ = static_cast<std::uint32_t>(options_.qport) * 2654435761u + 1;
    last_handshake_ = Clock::now();
}

void Client::stop()
{
    udp_.reset();
    chan_.reset();
}

void Client::send_raw(const Bytes& data)
{
    if (udp_ && !silent_)
        udp_->send_to(server_port_, data.data(), data.size());
}

void Client::connect()
{
    chan_.reset();
    stage_ = Client_Stage::challenging;
    lastframe_ = -1;
    send_raw(connectionless_bytes("getchallenge\n"));
    last_handshake_ = Clock::now();
}

void Client::run_for(int ms)
{
    run_steps([this] { return udp_ != nullptr; }, [this](int wait) { step(wait); }, [] { return false; }, ms,
              std::numeric_limits<int>::max());
}

bool Client::run_until(const std::function<bool()>& done, int timeout_ms)
{
    return run_steps([this] { return udp_ != nullptr; }, [this](int wait) { step(wait); }, done, timeout_ms,
                     options_.tick_ms);
}

bool Client::connect_and_sign_on(int timeout_ms)
{
    connect();
    return run_until([this] { return in_game() && !frames.empty(); }, timeout_ms);
}

void Client::step(int max_wait_ms)
{
    if (!udp_)
        return;
    auto now = Clock::now();
    int wait = 0;
    if (next_tick_ > now)
        wait = static_cast<int>(std::min<long long>(
            max_wait_ms, std::chrono::duration_cast<std::chrono::milliseconds>(next_tick_ - now).count()));
    Bytes data;
    int from = 0;
    if (udp_->receive(data, wait, &from))
        handle_datagram(data, from);
    if (udp_ && Clock::now() >= next_tick_) {
        if (options_.tick_period.count() > 0) {
            period_start_ = std::max(period_start_ + options_.tick_period, Clock::now());
            next_tick_ = period_start_;
            if (options_.scatter_ticks) {
                scatter_state_ = scatter_state_ * 1664525u + 1013904223u;
                next_tick_ += options_.tick_period * (scatter_state_ >> 16) / 65536;
            }
        } else
            next_tick_ = Clock::now() + std::chrono::milliseconds(options_.tick_ms);
        tick();
    }
}

void Client::handle_datagram(const Bytes& data, int from_port)
{
    ++datagrams;
    if (from_port != server_port_) {
        ++foreign_datagrams;
        return;
    }
    Message_Reader r(data.data(), data.size());
    if (data.size() >= 4 && static_cast<std::uint32_t>(r.read_long()) == 0xFFFFFFFFu) {
        handle_connectionless(std::string_view(reinterpret_cast<const char*>(data.data()) + 4, data.size() - 4));
        return;
    }
    if (!chan_ || stage_ == Client_Stage::disconnected)
        return;
    std::size_t offset = 0;
    if (!chan_->process(data.data(), data.size(), offset))
        return;
    largest_datagram = std::max(largest_datagram, data.size());
    handle_messages(data.data() + offset, data.size() - offset);
}

void Client::handle_connectionless(std::string_view text)
{
    connectionless.emplace_back(text);
    std::vector<std::string> args = tokenize(text);
    if (args.empty())
        return;
    if (args[0] == "challenge" && stage_ == Client_Stage::challenging) {
        challenge = args.size() >= 2 ? std::atoi(args[1].c_str()) : 0;
        stage_ = Client_Stage::connecting;
        send_raw(connectionless_bytes("connect " + std::to_string(options_.protocol) + " " +
                                      std::to_string(options_.qport) + " " + std::to_string(challenge) + " \"" +
                                      options_.userinfo + "\"\n"));
        last_handshake_ = Clock::now();
    } else if (args[0] == "client_connect" && stage_ == Client_Stage::connecting) {
        chan_ = std::make_unique<Netchan>(true, options_.qport);
        stage_ = Client_Stage::connected;
        string_command("new");
    }
}

void Client::handle_messages(const std::uint8_t* data, std::size_t size)
{
    Server_Parse_Result res = parse_server_messages(data, size);
    bool reconnect = false;
    for (const Server_Message& m : res.messages) {
        codes.push_back(m.code);
        switch (m.code) {
        case svc_print:
            prints.push_back({m.level, m.text});
            break;
        case svc_stufftext:
            stufftexts.push_back(m.text);
            run_stufftext(m.text);
            break;
        case svc_centerprint:
            centerprints.push_back(m.text);
            break;
        case svc_layout:
            layouts.push_back(m.text);
            break;
        case svc_configstring:
            configstrings[m.index] = m.text;
            break;
        case svc_spawnbaseline:
            baselines[m.index] = m.entities.front().state;
            break;
        case svc_serverdata:
            serverdata = m;
            ++serverdata_count;
            configstrings.clear();
            baselines.clear();
            frame_entities_.clear();
            // A new world: as the game's client, no frame is valid to
            // delta from until the first one of this world arrives.
            lastframe_ = -1;
            break;
        case svc_frame:
            frames.push_back({m.serverframe, m.deltaframe});
            lastframe_ = m.serverframe;
            deltaframe_ = m.deltaframe;
            break;
        case svc_packetentities: {
            std::map<int, Entity_State> now;
            // As the game's client: a delta frame of 0 or below is a frame
            // sent whole (the proxy's own menu frames name frame 0).
            if (deltaframe_ > 0) {
                auto held = frame_entities_.find(deltaframe_);
                if (held == frame_entities_.end())
                    ++unknown_delta_frames;
                else
                    now = held->second;
            }
            int previous_number = 0;
            for (const Entity_Update& u : m.entities) {
                // The game merges two sorted lists: out of order it loses
                // entities.
                if (u.state.number <= previous_number)
                    ++unordered_entities;
                previous_number = u.state.number;
                auto at = now.find(u.state.number);
                if (u.bits & U_REMOVE) {
                    if (at == now.end())
                        ++bad_removals;
                    else
                        now.erase(at);
                    continue;
                }
                if (at == now.end()) {
                    Entity_State base = baselines.count(u.state.number) ? baselines[u.state.number] : Entity_State{};
                    at = now.emplace(u.state.number, base).first;
                }
                apply_update(at->second, u);
            }
            for (const auto& [n, e] : now)
                effects_seen |= e.effects;
            entities = now;
            frame_entities_[lastframe_] = std::move(now);
            while (frame_entities_.size() > 32)
                frame_entities_.erase(frame_entities_.begin());
            break;
        }
        case svc_playerinfo:
            player = m.player;
            keep_player_state(player_kept, m.player);
            break;
        case svc_download:
            downloads.push_back({m.download_size, m.download_percent});
            break;
        case svc_disconnect:
            ++disconnects;
            stage_ = Client_Stage::disconnected;
            break;
        case svc_reconnect:
            ++reconnects;
            reconnect = true;
            break;
        default:
            break;
        }
        if (stage_ == Client_Stage::disconnected)
            break;
    }
    if (res.failed)
        parse_failures.push_back(std::move(res));
    if (reconnect && stage_ != Client_Stage::disconnected)
        connect();  // the server asks for a fresh handshake
}

void Client::run_stufftext(const std::string& text)
{
    for (const std::string& command : split_commands(text)) {
        std::vector<std::string> args = tokenize(command);
        if (args.empty())
            continue;
        if (args[0] == "cmd") {
            // The rest of the line goes to the server as it stands.
            std::size_t at = command.find("cmd");
            std::string rest = command.substr(at + 3);
            rest.erase(0, rest.find_first_not_of(" \t"));
            if (!rest.empty())
                string_command(rest);
        } else if (args[0] == "say") {
            // Not a local command: the game forwards it to the server.
            console_say(command.substr(command.find("say") + 3));
        } else if (args[0] == "precache") {
            string_command("begin " + (args.size() >= 2 ? args[1] : std::string("0")));
            stage_ = Client_Stage::in_game;
        } else if (args[0] == "changing") {
            if (stage_ == Client_Stage::in_game)
                stage_ = Client_Stage::connected;
        } else if (args[0] == "reconnect") {
            stage_ = Client_Stage::connected;
            lastframe_ = -1;
            string_command("new");
        }
    }
}

void Client::console_say(std::string_view text)
{
    std::string rest(text);
    rest.erase(0, rest.find_first_not_of(" \t"));
    if (options_.say_needs_world && !has_world()) {
        refused_says.push_back(rest);
        return;
    }
    string_command("say " + rest);
}

void Client::string_command(std::string_view text)
{
    if (!chan_)
        return;
    sent_commands.emplace_back(text);
    Message_Builder b;
    b.clc_stringcmd(text);
    chan_->queue_reliable(b.bytes());
}

void Client::send_userinfo(std::string_view userinfo)
{
    if (!chan_)
        return;
    Message_Builder b;
    b.clc_userinfo(userinfo);
    chan_->queue_reliable(b.bytes());
}

void Client::send_unreliable(const Bytes& messages)
{
    pending_unreliable_.insert(pending_unreliable_.end(), messages.begin(), messages.end());
}

void Client::disconnect()
{
    if (!chan_)
        return;
    Message_Builder b;
    b.clc_stringcmd("disconnect");
    sent_commands.emplace_back("disconnect");
    for (int i = 0; i < 3; ++i)
        send_raw(chan_->transmit(b.bytes()));
    chan_.reset();
    stage_ = Client_Stage::disconnected;
}

void Client::tick()
{
    if (silent_)
        return;
    if (stage_ == Client_Stage::challenging || stage_ == Client_Stage::connecting) {
        if (Clock::now() - last_handshake_ >= std::chrono::milliseconds(options_.resend_ms)) {
            if (stage_ == Client_Stage::connecting)
                stage_ = Client_Stage::challenging;  // ask for a fresh challenge
            send_raw(connectionless_bytes("getchallenge\n"));
            last_handshake_ = Clock::now();
        }
        return;
    }
    if (!chan_ || stage_ == Client_Stage::disconnected)
        return;
    Bytes unreliable = pending_unreliable_;
    pending_unreliable_.clear();
    if (stage_ == Client_Stage::in_game) {
        // The checksum byte is the game's sequence CRC (sign_moves); the
        // servers here do not check it.
        std::array<User_Command, 3> cmds{};
        for (User_Command& c : cmds) {
            c.msec = options_.tick_ms / 3;
            c.forward = options_.forward;
            c.angles = angles_;
            c.lightlevel = 64;
            c.buttons = buttons_;
        }
        Message_Builder b;
        b.clc_move(0, nodelta_ ? -1 : lastframe_, cmds);
        Bytes move = b.bytes();
        const std::uint32_t sequence = chan_->outgoing_sequence();
        if (options_.sign_moves)
            move[1] = q2_move_checksum(move.data() + 2, move.size() - 2, sequence);
        if (options_.on_move)
            options_.on_move(sequence);
        unreliable.insert(unreliable.end(), move.begin(), move.end());
    }
    send_raw(chan_->transmit(unreliable));
}

}  // namespace q2test
