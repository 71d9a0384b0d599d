// A small scripted QuakeWorld client (protocol 28) for end-to-end tests: the
// connectionless handshake, the netchan with reliable resends, the sign-on
// driven by what the server sends, string commands, a move every frame, and
// a parser of every server message that records what it saw and fails on
// anything it cannot read. Synchronous: every call runs a poll loop with a
// deadline. It announces no protocol extensions, as a stock client.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.h"

struct Qw_Client_Options {
    std::string name = "tester";
    int qport = 0;              // 0: picked from the process id
    std::string extra_userinfo; // "\\key\\value" pairs appended to the userinfo
    // Writes the numbers of "connect" (the text between "connect " and the
    // userinfo, blanks included) from the challenge received, in place of
    // "28 QPORT CHALLENGE " (a client that writes its numbers its own way).
    std::function<std::string(const std::string& challenge)> connect_numbers;
    int frame_ms = 20;          // one packet with a move every frame
    // The sequence of the first sequenced packet. The game's own client
    // starts its netchan at 0, a number the other side drops as not above
    // its start, and sends its "new" again in a later packet.
    std::uint32_t first_sequence = 1;
    // The answer to the server's "cmd pext" in place of "pext" (the answer
    // of a client without protocol extensions), as a client that lists its
    // extensions writes it.
    std::string pext_answer;
    // Called on every turn of the poll loop (e.g. to drain a server's console).
    std::function<void()> idle;
    // Impulse carried by the third command of every move (0: none).
    int move_impulse = 0;
    // Computes the checksum byte of every move in place of the protocol's
    // (given the lossage byte and the three commands, and the sequence).
    std::function<std::uint8_t(const std::uint8_t*, std::size_t, std::uint32_t)> move_checksum;
    // Sees every sequenced datagram from the server, as received.
    std::function<void(const std::vector<std::uint8_t>&)> on_datagram;
    // May rewrite every sequenced datagram before it leaves (as a relay would).
    std::function<void(std::vector<std::uint8_t>&)> on_send;
    // A lossy link: a sequenced datagram from the server for which this
    // returns true never reaches the client.
    std::function<bool(const std::vector<std::uint8_t>&)> drop_received;
};

struct Qw_Print {
    int level;
    std::string text;
};

class Qw_Client {
public:
    explicit Qw_Client(int server_port, Qw_Client_Options options = {});

    // "getchallenge" until a challenge comes, then "connect" until the
    // server accepts ('j'); false on time-out or refusal (see rejection()).
    bool connect(int timeout_ms);
    // The sign-on after the handshake: "new" and whatever the server asks,
    // until "begin" has been sent and acknowledged and a frame arrived.
    bool sign_on(int timeout_ms);
    bool join(int timeout_ms) { return connect(timeout_ms) && sign_on(timeout_ms); }
    // The game client started again on the same port: a fresh netchan and
    // sign-on, then the handshake of connect() (the records are kept).
    bool restart(int timeout_ms);
    // Sends bytes from the client's own address and port, as another sender
    // who knows that address would send them.
    void send_raw(std::string_view bytes);

    // Queues a reliable string command (clc_stringcmd).
    void send_command(std::string_view text);
    // What every following move carries: the view angles (degrees), the
    // buttons (1: attack) and the impulse of its third command.
    void set_move(float pitch, float yaw, int buttons, int impulse = 0)
    {
        move_pitch_ = pitch;
        move_yaw_ = yaw;
        move_buttons_ = buttons;
        options_.move_impulse = impulse;
    }
    // Runs the client for the time.
    void run_for(int ms);
    // Runs until the test holds, or the time is up (false).
    bool run_until(const std::function<bool()>& done, int timeout_ms);
    // Runs until a print holding the text arrives (searched from print `from`).
    bool wait_for_print(std::string_view needle, int timeout_ms, std::size_t from = 0);
    // Leaves the server: "drop" three times, as a stock client does.
    void disconnect();

    // For a driver that runs many clients in one loop: the socket to wait
    // on; one turn without waiting (every datagram that waits, then the move
    // when it is due); when the next move is due (steady clock, ms).
    int socket() const { return udp_.fd(); }
    void step();
    std::int64_t next_move_ms() const { return next_frame_ms_; }

    // What the client saw.
    bool parse_failed() const { return parse_failed_; }
    const std::string& failure() const { return failure_; }
    const std::vector<std::uint8_t>& failure_bytes() const { return failure_bytes_; }
    const std::vector<Qw_Print>& prints() const { return prints_; }
    const std::vector<std::string>& centerprints() const { return centerprints_; }
    const std::vector<std::string>& stufftexts() const { return stufftexts_; }
    const std::vector<std::string>& commands_sent() const { return commands_sent_; }
    int code_count(int code) const { return code_counts_[static_cast<std::uint8_t>(code)]; }
    const std::string& rejection() const { return rejection_; }
    // Challenges ("c" and a number) that came outside connect().
    int challenges_received() const { return challenges_received_; }
    bool connected() const { return connected_; }
    bool in_game() const { return begun_ && frames_after_begin_ > 0; }
    bool server_disconnected() const { return server_disconnected_; }
    int packets_received() const { return packets_received_; }
    // The game client's count of its link: a packet whose sequence is not
    // above the last one it took is thrown away ("Out of order packet"); a
    // gap in front of one it takes counts as packets dropped ("Dropped N
    // packets", one report per gap).
    int out_of_order_packets() const { return out_of_order_packets_; }
    int dropped_packets() const { return dropped_packets_; }
    int drop_reports() const { return drop_reports_; }
    int largest_gap() const { return largest_gap_; }
    // Frames as the game's own client keeps them: a ring of 64 slots by
    // sequence, where the packet with sequence N answers the client's own
    // move N. A delta packet takes its base from the frame that move asked
    // for; these count the delta packets and those whose base would be
    // wrong for such a client (the "from" byte names another frame, or that
    // frame is not held or too old), and the packets whose sequence is not
    // the move they acknowledge.
    int delta_packets() const { return delta_packets_; }
    int delta_base_mismatches() const { return delta_base_mismatches_; }
    int answer_mismatches() const { return answer_mismatches_; }
    int player_number() const { return player_number_; }
    int servercount() const { return servercount_; }
    const std::string& gamedir() const { return gamedir_; }
    const std::string& level_name() const { return level_name_; }
    const std::vector<std::string>& model_list() const { return models_; }
    const std::vector<std::string>& sound_list() const { return sounds_; }
    // Userinfo of each player slot as svc_updateuserinfo last gave it.
    const std::map<int, std::string>& userinfos() const { return userinfos_; }
    // Serverinfo keys from svc_serverinfo and "fullserverinfo".
    const std::map<std::string, std::string>& serverinfo() const { return serverinfo_; }
    // The origin (world units) of each player slot as svc_playerinfo last gave it.
    const std::map<int, std::array<float, 3>>& player_origins() const { return player_origins_; }
    int qport() const { return qport_; }
    std::uint32_t outgoing_sequence() const { return outgoing_sequence_; }

    // Parses one sequenced server datagram (header included), as received.
    // Public for tests that feed captured bytes; returns false when a message
    // could not be parsed (parse_failed() stays set from then on).
    bool parse_packet(const std::uint8_t* data, std::size_t size);

private:
    void poll(int timeout_ms);
    void handle_datagram(const std::vector<std::uint8_t>& data);
    void handle_connectionless(std::string_view text);
    bool parse_messages(class Message_Reader& r);
    bool parse_message(int code, class Message_Reader& r);
    void fail(std::string_view what, const class Message_Reader& r, std::size_t message_start);
    void stuff(std::string_view text);
    void execute_line(std::string_view line);
    void transmit();
    void write_move(class Message_Writer& w, std::uint32_t sequence);

    Test_Udp udp_;
    int server_port_;
    Qw_Client_Options options_;
    int qport_;

    // Handshake.
    bool connected_ = false;
    std::string rejection_;

    // Netchan.
    std::uint32_t outgoing_sequence_ = 1;
    std::uint32_t incoming_sequence_ = 0;
    std::uint32_t incoming_acknowledged_ = 0;
    std::uint32_t incoming_reliable_acknowledged_ = 0;
    std::uint32_t incoming_reliable_sequence_ = 0;
    std::uint32_t reliable_sequence_ = 0;
    std::uint32_t last_reliable_sequence_ = 0;
    std::vector<std::uint8_t> reliable_;     // in flight until acknowledged
    std::vector<std::uint8_t> message_;      // reliable data waiting to go out
    std::vector<std::uint8_t> unreliable_;   // sent once with the next packet
    std::int64_t next_frame_ms_ = 0;
    float move_pitch_ = 0;
    float move_yaw_ = 0;
    int move_buttons_ = 0;
    std::vector<std::uint8_t> step_buffer_, step_datagram_;

    // Sign-on and game.
    std::string stuff_buffer_;
    int servercount_ = 0;
    int player_number_ = -1;
    std::string gamedir_, level_name_;
    std::vector<std::string> models_, sounds_;
    bool begun_ = false;
    std::uint32_t begin_sequence_ = 0;
    int frames_after_begin_ = 0;
    int last_frame_sequence_ = -1; // sequence of the last packet with entities
    std::array<std::int64_t, 64> delta_asked_; // per move: the frame it asked to delta from, -1 none
    std::array<std::int64_t, 64> frame_held_;  // per slot: the sequence of the frame held, -1 none
    int delta_packets_ = 0;
    int delta_base_mismatches_ = 0;
    int answer_mismatches_ = 0;
    bool server_disconnected_ = false;
    int packets_received_ = 0;
    int out_of_order_packets_ = 0;
    int dropped_packets_ = 0;
    int drop_reports_ = 0;
    int largest_gap_ = 0;
    int challenges_received_ = 0;

    // Records.
    bool parse_failed_ = false;
    std::string failure_;
    std::vector<std::uint8_t> failure_bytes_;
    std::size_t message_start_ = 0; // of the message being parsed
    std::vector<Qw_Print> prints_;
    std::vector<std::string> centerprints_, stufftexts_, commands_sent_;
    std::array<int, 256> code_counts_{};
    std::map<int, std::string> userinfos_;
    std::map<std::string, std::string> serverinfo_;
    std::map<int, std::array<float, 3>> player_origins_;
};
