// A scripted Quake 2 (protocol 34) server for the test suite, on a free
// port of 127.0.0.1. It serves one client: the connectionless challenge,
// connect and status, then the netchan, the sign-on a real server runs
// ("new", configstrings, baselines, "precache", "begin") and a frame every
// tick. It records what the client sends and can be told to send anything.
// Poll-driven: nothing happens outside run_for / run_until / step.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"
#include "support/q2_messages.h"
#include "support/q2_netchan.h"

namespace q2test {

struct Server_Options {
    std::string gamedir = "baseq2";
    std::string map = "q2dm1";
    std::string level_name = "The Edge";
    std::int32_t challenge = 24680;
    std::int32_t servercount = 7;
    int player_num = 0;
    int tick_ms = 25;
    std::int32_t first_frame = 100;
    // Sent by "configstrings", in index order; the level name and the map
    // model are added when missing.
    std::map<int, std::string> configstrings;
    // Sent by "baselines"; the first one moves from frame to frame.
    std::vector<Entity_State> baselines;
    // The status reply: "print\n" serverinfo "\n" then one line per player.
    std::string serverinfo = "\\hostname\\Scripted Q2\\maxclients\\8\\gamename\\baseq2\\mapname\\q2dm1";
    std::vector<std::string> status_players = {"12 50 \"Grunt\""};
    // When above 0, nops fill every frame's datagram up to this many bytes
    // (header included), as a full server's frames fill theirs.
    std::size_t frame_datagram_size = 0;
};

enum class Server_Stage { empty, connected, spawned };

class Server {
public:
    explicit Server(Server_Options options = {});

    int port() const { return port_; }
    const Server_Options& options() const { return options_; }

    // Handles datagrams and ticks until the time is up.
    void run_for(int ms);
    // Runs until done() holds or the time is up; returns done().
    bool run_until(const std::function<bool()>& done, int timeout_ms);
    // Waits at most max_wait_ms for one datagram, handles it, then the tick
    // when it is due.
    void step(int max_wait_ms);

    void send_reliable(const Bytes& message);
    void send_unreliable(const Bytes& message);  // in the next datagram only
    void print(int level, std::string_view text);
    void stufftext(std::string_view text);
    void centerprint(std::string_view text);
    // Sends svc_disconnect (reliably) and forgets the client once it is out.
    void disconnect_client();
    // A map change as a real server does it: "changing" and "reconnect"
    // stuffed, the server count raised; the client signs on again.
    void change_map(std::string_view map, std::string_view level_name);
    // Sends nothing (frames, replies) until told otherwise; still records.
    void go_silent(bool silent) { silent_ = silent; }
    // The next n datagrams to the client are lost on the way.
    void lose_outgoing(int n) { lose_outgoing_ = n; }
    // Closes the socket: the server is gone.
    void stop();

    Server_Stage stage() const { return stage_; }
    int client_port() const { return client_port_; }
    const Netchan* netchan() const { return chan_.get(); }
    std::int32_t servercount() const { return servercount_; }
    std::int32_t serverframe() const { return serverframe_; }

    // What the client sent.
    std::vector<std::string> connectionless;     // every connectionless text
    std::vector<std::string> string_commands;    // every stringcmd, in order
    std::vector<std::string> userinfos;          // the connect's, then each userinfo message
    std::vector<Client_Message> moves;
    std::vector<Client_Parse_Result> parse_failures;
    int connect_protocol = 0;
    int connect_qport = -1;
    std::int32_t connect_challenge = 0;
    int last_qport = -1;  // read from the latest sequenced packet
    int qport_mismatches = 0;
    int foreign_datagrams = 0;  // sequenced datagrams from no known client
    int frames_sent = 0;
    int status_replies = 0;
    int clients_dropped = 0;

private:
    void handle_datagram(const Bytes& data, int from_port);
    void handle_connectionless(std::string_view text, int from_port);
    void handle_string_command(const std::string& text);
    void send_new();
    void send_configstrings(int start);
    void send_baselines(int start);
    void tick();
    void transmit();
    void send_raw(const Bytes& data, int to_port);
    Bytes build_frame();

    Server_Options options_;
    std::unique_ptr<Test_Udp> udp_;
    int port_ = 0;
    bool silent_ = false;
    int lose_outgoing_ = 0;
    Server_Stage stage_ = Server_Stage::empty;
    int client_port_ = 0;
    std::unique_ptr<Netchan> chan_;
    std::int32_t servercount_;
    std::int32_t serverframe_;
    std::int32_t client_lastframe_ = -1;
    bool dropping_ = false;
    Bytes pending_unreliable_;
    std::map<std::int32_t, std::vector<Entity_State>> frame_history_;
    std::chrono::steady_clock::time_point next_tick_;
    std::chrono::steady_clock::time_point last_sent_;
};

}  // namespace q2test
