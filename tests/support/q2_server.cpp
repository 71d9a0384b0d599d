#include "support/q2_server.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace q2test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int cs_name = 0;
constexpr int cs_maxclients = 30;
constexpr int cs_models = 32;
// A real server sends sign-on data in pieces of about half a message.
constexpr std::size_t signon_piece = max_message_length / 2;
constexpr int frame_backup = 16;

std::vector<Entity_State> default_baselines()
{
    Entity_State door;
    door.number = 1;
    door.modelindex[0] = 2;
    door.origin = {800, -400, 64};
    door.solid = 31;
    Entity_State player;
    player.number = 2;
    player.modelindex = {255, 4, 0, 0};
    player.frame = 40;
    player.skinnum = 1;
    player.origin = {-1024, 512, 200};
    player.angles = {0, 64, 0};
    player.solid = 0x2010;
    Entity_State rocket;
    rocket.number = 300;
    rocket.modelindex[0] = 5;
    rocket.effects = 0x10;
    rocket.renderfx = 0x400;
    rocket.origin = {100, 200, 300};
    rocket.old_origin = {90, 190, 290};
    rocket.sound = 7;
    return {door, player, rocket};
}

}  // namespace

Server::Server(Server_Options options)
    : options_(std::move(options)),
      udp_(std::make_unique<Test_Udp>(0)),
      servercount_(options_.servercount),
      serverframe_(options_.first_frame)
{
    port_ = udp_->port();
    if (options_.configstrings.find(cs_name) == options_.configstrings.end())
        options_.configstrings[cs_name] = options_.level_name;
    if (options_.configstrings.find(cs_maxclients) == options_.configstrings.end())
        options_.configstrings[cs_maxclients] = "8";
    if (options_.configstrings.find(cs_models + 1) == options_.configstrings.end())
        options_.configstrings[cs_models + 1] = "maps/" + options_.map + ".bsp";
    if (options_.baselines.empty())
        options_.baselines = default_baselines();
    next_tick_ = Clock::now();
    last_sent_ = Clock::now();
}

void Server::stop()
{
    udp_.reset();
    chan_.reset();
    stage_ = Server_Stage::empty;
}

void Server::run_for(int ms)
{
    run_steps([this] { return udp_ != nullptr; }, [this](int wait) { step(wait); }, [] { return false; }, ms,
              std::numeric_limits<int>::max());
}

bool Server::run_until(const std::function<bool()>& done, int timeout_ms)
{
    return run_steps([this] { return udp_ != nullptr; }, [this](int wait) { step(wait); }, done, timeout_ms,
                     options_.tick_ms);
}

void Server::step(int max_wait_ms)
{
    if (!udp_)
        return;
    auto now = Clock::now();
    int wait = max_wait_ms;
    if (next_tick_ > now) {
        auto to_tick = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick_ - now).count();
        wait = static_cast<int>(std::min<long long>(wait, to_tick));
    } else {
        wait = 0;
    }
    Bytes data;
    int from = 0;
    if (udp_->receive(data, wait, &from))
        handle_datagram(data, from);
    if (udp_ && Clock::now() >= next_tick_) {
        next_tick_ = Clock::now() + std::chrono::milliseconds(options_.tick_ms);
        tick();
    }
}

void Server::send_raw(const Bytes& data, int to_port)
{
    if (!udp_ || silent_)
        return;
    udp_->send_to(to_port, data.data(), data.size());
}

void Server::handle_datagram(const Bytes& data, int from_port)
{
    Message_Reader r(data.data(), data.size());
    if (data.size() >= 4 && static_cast<std::uint32_t>(r.read_long()) == 0xFFFFFFFFu) {
        std::string_view text(reinterpret_cast<const char*>(data.data()) + 4, data.size() - 4);
        handle_connectionless(text, from_port);
        return;
    }
    if (!chan_) {
        ++foreign_datagrams;
        return;
    }
    // The client is known by its port and its qport; a client whose port
    // changed (a router in between) keeps its slot by the qport.
    Message_Reader hr(data.data(), data.size());
    hr.skip(8);
    int qport = hr.read_ushort();
    if (hr.bad()) {
        ++foreign_datagrams;
        return;
    }
    if (qport != connect_qport) {
        ++qport_mismatches;
        if (from_port != client_port_) {
            ++foreign_datagrams;
            return;
        }
    } else if (from_port != client_port_) {
        client_port_ = from_port;
    }
    std::size_t offset = 0;
    if (!chan_->process(data.data(), data.size(), offset))
        return;
    last_qport = qport;
    Client_Parse_Result res = parse_client_messages(data.data() + offset, data.size() - offset);
    for (const Client_Message& m : res.messages) {
        switch (m.code) {
        case clc_stringcmd:
            string_commands.push_back(m.text);
            handle_string_command(m.text);
            break;
        case clc_userinfo:
            userinfos.push_back(m.text);
            break;
        case clc_move:
            moves.push_back(m);
            client_lastframe_ = m.lastframe;
            break;
        default:
            break;
        }
        if (!chan_)
            break;  // the client left
    }
    if (res.failed)
        parse_failures.push_back(std::move(res));
}

void Server::handle_connectionless(std::string_view text, int from_port)
{
    while (!text.empty() && (text.back() == '\0' || text.back() == '\n'))
        text.remove_suffix(1);
    connectionless.emplace_back(text);
    std::vector<std::string> args = tokenize(text);
    if (args.empty())
        return;
    const std::string& cmd = args[0];
    if (cmd == "getchallenge") {
        send_raw(connectionless_bytes("challenge " + std::to_string(options_.challenge)), from_port);
    } else if (cmd == "connect") {
        if (args.size() < 5) {
            send_raw(connectionless_bytes("print\nBad connect.\n"), from_port);
            return;
        }
        connect_protocol = std::atoi(args[1].c_str());
        int qport = std::atoi(args[2].c_str());
        connect_challenge = std::atoi(args[3].c_str());
        if (connect_protocol != protocol_version) {
            send_raw(connectionless_bytes("print\nServer is version 3.20.\n"), from_port);
            return;
        }
        if (connect_challenge != options_.challenge) {
            send_raw(connectionless_bytes("print\nBad challenge.\n"), from_port);
            return;
        }
        connect_qport = qport;
        userinfos.push_back(args[4]);
        client_port_ = from_port;
        chan_ = std::make_unique<Netchan>(false, qport);
        stage_ = Server_Stage::connected;
        dropping_ = false;
        client_lastframe_ = -1;
        frame_history_.clear();
        pending_unreliable_.clear();
        send_raw(connectionless_bytes("client_connect"), from_port);
    } else if (cmd == "status") {
        std::string reply = "print\n" + options_.serverinfo + "\n";
        for (const std::string& p : options_.status_players)
            reply += p + "\n";
        ++status_replies;
        send_raw(connectionless_bytes(reply), from_port);
    }
}

void Server::handle_string_command(const std::string& text)
{
    std::vector<std::string> args = tokenize(text);
    if (args.empty())
        return;
    const std::string& cmd = args[0];
    auto count_ok = [&] { return args.size() >= 2 && std::atoi(args[1].c_str()) == servercount_; };
    auto start = [&] { return args.size() >= 3 ? std::atoi(args[2].c_str()) : 0; };
    if (cmd == "new") {
        send_new();
    } else if (cmd == "configstrings") {
        if (!count_ok())
            send_new();  // from an earlier map: start over
        else
            send_configstrings(start());
    } else if (cmd == "baselines") {
        if (!count_ok())
            send_new();
        else
            send_baselines(start());
    } else if (cmd == "begin") {
        if (!count_ok()) {
            send_new();
        } else {
            stage_ = Server_Stage::spawned;
            client_lastframe_ = -1;
        }
    } else if (cmd == "disconnect") {
        chan_.reset();
        stage_ = Server_Stage::empty;
        ++clients_dropped;
    }
}

void Server::send_new()
{
    stage_ = Server_Stage::connected;
    Message_Builder b;
    b.serverdata(protocol_version, servercount_, 0, options_.gamedir, options_.player_num, options_.level_name);
    b.stufftext("cmd configstrings " + std::to_string(servercount_) + " 0\n");
    send_reliable(b.bytes());
}

void Server::send_configstrings(int start)
{
    Message_Builder b;
    auto it = options_.configstrings.lower_bound(start);
    while (it != options_.configstrings.end() && b.size() < signon_piece) {
        b.configstring(it->first, it->second);
        ++it;
    }
    if (it == options_.configstrings.end())
        b.stufftext("cmd baselines " + std::to_string(servercount_) + " 0\n");
    else
        b.stufftext("cmd configstrings " + std::to_string(servercount_) + " " + std::to_string(it->first) + "\n");
    send_reliable(b.bytes());
}

void Server::send_baselines(int start)
{
    std::vector<Entity_State> sorted = options_.baselines;
    std::sort(sorted.begin(), sorted.end(), [](const Entity_State& a, const Entity_State& b) { return a.number < b.number; });
    Message_Builder b;
    auto it = std::find_if(sorted.begin(), sorted.end(), [&](const Entity_State& e) { return e.number >= start; });
    while (it != sorted.end() && b.size() < signon_piece) {
        b.spawnbaseline(*it);
        ++it;
    }
    if (it == sorted.end())
        b.stufftext("precache " + std::to_string(servercount_) + "\n");
    else
        b.stufftext("cmd baselines " + std::to_string(servercount_) + " " + std::to_string(it->number) + "\n");
    send_reliable(b.bytes());
}

void Server::send_reliable(const Bytes& message)
{
    if (chan_)
        chan_->queue_reliable(message);
}

void Server::send_unreliable(const Bytes& message)
{
    pending_unreliable_.insert(pending_unreliable_.end(), message.begin(), message.end());
}

void Server::print(int level, std::string_view text)
{
    Message_Builder b;
    b.print(level, text);
    send_reliable(b.bytes());
}

void Server::stufftext(std::string_view text)
{
    Message_Builder b;
    b.stufftext(text);
    send_reliable(b.bytes());
}

void Server::centerprint(std::string_view text)
{
    Message_Builder b;
    b.centerprint(text);
    send_reliable(b.bytes());
}

void Server::disconnect_client()
{
    if (!chan_)
        return;
    Message_Builder b;
    b.disconnect();
    send_reliable(b.bytes());
    dropping_ = true;
}

void Server::change_map(std::string_view map, std::string_view level_name)
{
    options_.map = std::string(map);
    options_.level_name = std::string(level_name);
    options_.configstrings[cs_name] = options_.level_name;
    options_.configstrings[cs_models + 1] = "maps/" + options_.map + ".bsp";
    ++servercount_;
    if (chan_) {
        stage_ = Server_Stage::connected;
        stufftext("changing\n");
        stufftext("reconnect\n");
    }
}

Bytes Server::build_frame()
{
    ++serverframe_;
    std::vector<Entity_State> now = options_.baselines;
    if (!now.empty())
        now[0].origin[0] += (serverframe_ % 64) * 8;
    std::int32_t delta = -1;
    const std::vector<Entity_State>* from = nullptr;
    if (client_lastframe_ > 0 && serverframe_ - client_lastframe_ < frame_backup) {
        auto it = frame_history_.find(client_lastframe_);
        if (it != frame_history_.end()) {
            delta = client_lastframe_;
            from = &it->second;
        }
    }
    Message_Builder b;
    b.frame(serverframe_, delta, 0, {0xFF});
    Player_State ps;
    ps.flags = from ? PS_M_ORIGIN : (PS_M_ORIGIN | PS_M_GRAVITY | PS_VIEWANGLES | PS_FOV | PS_WEAPONINDEX);
    ps.origin = {128, -256, 200 + (serverframe_ % 8)};
    ps.gravity = 800;
    ps.viewangles = {0, 16384, 0};
    ps.fov = 90;
    ps.gunindex = 3;
    ps.statbits = 1u << 1;
    ps.stats[1] = 100;
    b.playerinfo(ps);
    std::vector<Entity_Update> updates;
    for (std::size_t i = 0; i < now.size(); ++i) {
        const Entity_State& base = from && i < from->size() ? (*from)[i] : options_.baselines[i];
        std::uint32_t bits = entity_bits(now[i], base);
        if (from && bits == 0)
            continue;  // unchanged since the frame the client has
        updates.push_back({bits, now[i]});
    }
    b.packetentities(updates);
    frame_history_[serverframe_] = now;
    while (frame_history_.size() > frame_backup)
        frame_history_.erase(frame_history_.begin());
    ++frames_sent;
    return b.bytes();
}

void Server::tick()
{
    if (!chan_ || silent_)
        return;
    bool due = stage_ == Server_Stage::spawned || chan_->reliable_pending() || !pending_unreliable_.empty() ||
               Clock::now() - last_sent_ > std::chrono::seconds(1);
    if (due)
        transmit();
}

void Server::transmit()
{
    Bytes unreliable = pending_unreliable_;
    pending_unreliable_.clear();
    if (stage_ == Server_Stage::spawned && !dropping_) {
        Bytes f = build_frame();
        unreliable.insert(unreliable.end(), f.begin(), f.end());
        // Full frames: nops behind it up to the size asked for, counted
        // without a reliable block (with one the frame does not fit and is
        // left out, as a real server leaves out what does not fit).
        const std::size_t header = 8;
        if (options_.frame_datagram_size > header + unreliable.size())
            unreliable.resize(options_.frame_datagram_size - header, static_cast<std::uint8_t>(svc_nop));
    }
    Bytes out = chan_->transmit(unreliable);
    last_sent_ = Clock::now();
    if (lose_outgoing_ > 0)
        --lose_outgoing_;
    else
        send_raw(out, client_port_);
    // The disconnect has gone out: the client is forgotten, as a real server
    // does after its final message.
    if (dropping_ && chan_->queue_sent()) {
        chan_.reset();
        stage_ = Server_Stage::empty;
        ++clients_dropped;
    }
}

}  // namespace q2test
