// A scripted Quake 2 (protocol 34) client for the test suite. It talks to
// one port of 127.0.0.1 (a scripted server, or the proxy): "getchallenge",
// "connect 34 QPORT CHALLENGE \"userinfo\"", then the netchan and the
// sign-on the server's stufftexts ask for. Once it has sent "begin" it sends
// a move every tick. Every server message is parsed and recorded; what the
// parser cannot read is kept as a failure with its bytes.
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

struct Client_Options {
    std::string userinfo = "\\name\\Tester\\skin\\male/grunt\\rate\\25000\\msg\\1\\hand\\2\\fov\\90";
    int qport = 3412;
    int protocol = protocol_version;
    int tick_ms = 25;
    int resend_ms = 500;  // challenge and connect are repeated this often
    int forward = 200;    // the forward speed of every move
    // As q2pro: a "say" goes to the server only once the client has a world
    // (it has sent "begin" and a frame has come); before that the game
    // refuses it ("Can't \"say\", not connected"), while "cmd" goes on from
    // the moment the client is connected. The original client forwards both.
    bool say_needs_world = false;
    // The client's own IPv4 address ("": 127.0.0.1); it sends to the port
    // on 127.0.0.1 all the same.
    std::string address;
    // A move period finer than tick_ms (0: tick_ms), kept to the period
    // from the first tick on, and the wait before that first tick: players
    // at one rate, each at its own phase.
    std::chrono::microseconds tick_period{0};
    std::chrono::microseconds first_tick{0};
    // Each move at a random moment of its period (with tick_period), as
    // the frames of a player's machine fall: over a run the moves meet the
    // server's frames at every phase, 60 a second all the same.
    bool scatter_ticks = false;
    // Moves carry the game's checksum byte over their bytes and the
    // packet's sequence number (0 otherwise).
    bool sign_moves = false;
    // Told the sequence number of every datagram that carries a move.
    std::function<void(std::uint32_t sequence)> on_move;
};

struct Download_Seen {
    int size = 0;  // -1: the file is not available
    int percent = 0;
};

enum class Client_Stage { idle, challenging, connecting, connected, in_game, disconnected };

struct Print {
    int level = 0;
    std::string text;
};

struct Frame_Seen {
    std::int32_t serverframe = 0;
    std::int32_t deltaframe = 0;
};

class Client {
public:
    explicit Client(int server_port, Client_Options options = {});

    int port() const { return udp_ ? udp_->port() : 0; }
    int socket() const { return udp_ ? udp_->fd() : -1; }
    std::chrono::steady_clock::time_point next_tick() const { return next_tick_; }
    Client_Stage stage() const { return stage_; }
    bool in_game() const { return stage_ == Client_Stage::in_game; }

    // Starts the handshake (again).
    void connect();
    void run_for(int ms);
    bool run_until(const std::function<bool()>& done, int timeout_ms);
    void step(int max_wait_ms);
    // connect() and run until "begin" has been sent and a frame has come.
    bool connect_and_sign_on(int timeout_ms);

    // Reliable client messages.
    void string_command(std::string_view text);
    void say(std::string_view text) { string_command("say " + std::string(text)); }
    // A "say" as the player types it at the console: refused without a world
    // when the client plays q2pro.
    void console_say(std::string_view text);
    bool has_world() const { return stage_ == Client_Stage::in_game && lastframe_ >= 0; }
    void send_userinfo(std::string_view userinfo);
    void send_unreliable(const Bytes& messages);  // in the next datagram only
    // Leaves as a real client does: "disconnect" three times, unreliably.
    void disconnect();
    void go_silent(bool silent) { silent_ = silent; }
    // The buttons of every following move (1: attack).
    void set_buttons(int buttons) { buttons_ = buttons; }
    // The view angles of every following move (pitch and yaw, 65536 a turn).
    void set_angles(int pitch, int yaw) { angles_ = {pitch, yaw, 0}; }
    // The forward speed of every following move.
    void set_forward(int forward) { options_.forward = forward; }
    // As the game's "cl_nodelta 1": every move asks for an uncompressed frame.
    void set_nodelta(bool nodelta) { nodelta_ = nodelta; }
    void stop();

    const Netchan* netchan() const { return chan_.get(); }
    // Takes server messages as if they had come in a datagram (a demo's
    // blocks played back): the state follows them, nothing is sent.
    void replay(const Bytes& messages) { handle_messages(messages.data(), messages.size()); }

    // What the server sent.
    std::vector<std::string> connectionless;  // connectionless texts received
    std::int32_t challenge = 0;
    std::vector<Print> prints;
    std::vector<std::string> stufftexts;
    std::vector<std::string> centerprints;
    std::vector<std::string> layouts;
    std::map<int, std::string> configstrings;
    std::map<int, Entity_State> baselines;
    Server_Message serverdata;
    int serverdata_count = 0;
    std::vector<Frame_Seen> frames;
    std::vector<int> codes;  // every message code, in order
    Player_State player;
    // The player state as the game client keeps it: the fields of each
    // playerinfo over the state before (the base of a delta frame is the
    // frame before it on a link that loses nothing).
    Player_State player_kept;
    // The entities of the last frame, merged as the game client does: from
    // the frame it is compressed against, new ones from their baselines.
    std::map<int, Entity_State> entities;
    int unknown_delta_frames = 0;  // compressed against a frame not held
    int bad_removals = 0;          // removals of entities the frame lacks
    int unordered_entities = 0;    // updates whose number is not above the one before
    std::uint32_t effects_seen = 0;  // every entity effect of any frame
    std::vector<Server_Parse_Result> parse_failures;
    std::vector<std::string> sent_commands;  // every string command sent
    std::vector<std::string> refused_says;   // says the game would not forward
    std::vector<Download_Seen> downloads;    // svc_download messages
    int disconnects = 0;   // svc_disconnect messages
    int reconnects = 0;    // svc_reconnect messages
    int foreign_datagrams = 0;  // from another port than the server's
    long datagrams = 0;         // every datagram received
    std::size_t largest_datagram = 0;  // of the sequenced ones, header included

private:
    void handle_datagram(const Bytes& data, int from_port);
    void handle_connectionless(std::string_view text);
    void handle_messages(const std::uint8_t* data, std::size_t size);
    void run_stufftext(const std::string& text);
    void tick();
    void send_raw(const Bytes& data);

    int server_port_;
    Client_Options options_;
    std::unique_ptr<Test_Udp> udp_;
    bool silent_ = false;
    Client_Stage stage_ = Client_Stage::idle;
    std::unique_ptr<Netchan> chan_;
    Bytes pending_unreliable_;
    std::int32_t lastframe_ = -1;
    int buttons_ = 0;
    Vec3 angles_{0, 16384, 0};
    bool nodelta_ = false;
    std::int32_t deltaframe_ = -1;
    std::map<std::int32_t, std::map<int, Entity_State>> frame_entities_;
    std::chrono::steady_clock::time_point next_tick_;
    std::chrono::steady_clock::time_point period_start_;  // of the period of next_tick_
    std::uint32_t scatter_state_ = 0;
    std::chrono::steady_clock::time_point last_handshake_;
};

}  // namespace q2test
