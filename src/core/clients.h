// The client table: one Client_Profile per game client of the proxy, its
// connection states, admission of a new sender and removal.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "commands/settings.h"
#include "core/types.h"
#include "platform/platform.h"

struct QW_Game_Data;
struct Q2_Game_Data;

enum Client_State : u8 {
    CLIENT_NEW = 0,
    CLIENT_CONNECTED = 1,
    CLIENT_CONNECTING_SERVER = 2,
    CLIENT_CONNECTED_TO_SERVER = 3,
    CLIENT_DISCONNECTING_SERVER = 4,
    CLIENT_DISCONNECTING_PROXY = 5,
    CLIENT_START_OBSERVING = 6,
    CLIENT_OBSERVING = 7,
};

// Labels of the client list, 13 characters each (none for the observer
// states).
inline constexpr const char* Client_State_Names_Short[6] = {
    "New Client   ", "Connected   P", "Connecting  S", "Connected   S", "Disconnect  S", "Unavailable  ",
};

// A stored text line and the second it arrived in.
struct Menu_Status_Line {
    char* text;  // owned, null when the slot is empty
    u32 time;
};

// One queued sound of a received team message.
struct Sound_Trigger {
    char* sound;  // owned, null for a free slot
    u32 play_time;
};

// One host-name look-up for a ".connect". The resolver thread and the
// profile share it, so neither can outlive the other's view of it: the
// thread writes the address and then sets done. An abandoned look-up stays
// with its profile until it is done (a late result lands in a request
// nobody reads); a removed client's request lives on in its thread alone.
struct Resolve_Request {
    std::string host;
    std::atomic<u32> address{0xFFFFFFFFu};
    std::atomic<bool> done{false};
};

inline constexpr int queue_size = 8193;
inline constexpr int packet_size = 4097;

// The room every datagram the proxy makes for a client or his server is
// built in. A packet is built and sent (or copied into the sends held for
// the next flush) within the handling of one datagram, and the Quake 2
// observers' packets are built only after the observed player's has gone,
// so one room serves every profile. Shared, it stays in the processor's
// cache: a room per client would be written from memory for every packet.
extern u8 packet_room[packet_size];

struct Client_Profile {
    // What every relayed datagram reads, side by side at the start so that
    // it costs one cache line of the profile (the relay asks for it a few
    // datagrams ahead, see prefetch_client).
    u8 state;
    u8 table_index;  // its place in clients, kept by admission and removal
    u8 game;
    u8 in_game;
    u8 resolving;
    socket_t server_socket = no_socket;
    u32 last_client_time;
    u32 last_server_time;
    Q2_Game_Data* q2_data;
    QW_Game_Data* qw_data;
    // The datagram being built for the client or his server: packet_room
    // (packet_length bytes of it are his).
    u8* packet = packet_room;
    // What most of them read besides, in the rest of the first four cache
    // lines: the opcodes, menu and chain flags, the netchan numbers, the
    // addresses a datagram is checked against and sent to, and the player's
    // settings.
    u16 player_num;
    // Game opcodes.
    u8 print_code;
    u8 stufftext_code;
    u8 centerprint_code;
    u8 stringcmd_code;
    u8 menu_on;
    u8 in_menu_map;
    u8 awaiting_input;
    // Chaining (see below).
    u8 client_is_proxy;
    u8 server_is_proxy;
    u8 drop_count;
    u32 sequence_offset;
    u32 client_id;
    u32 hud_time;  // HUD

    // Connection counters.
    u16 packet_length;
    u16 client_queue_length;
    u16 server_queue_length;
    u16 qport;
    i32 protocol;
    u32 outgoing_sequence;
    u32 incoming_sequence;
    // QuakeWorld relay: the game client keeps the netchan it opened with
    // the proxy, the server starts a new one. A QuakeWorld server answers
    // the client's move N with its packet N, and the client takes the
    // delta base and its prediction from that pairing; the proxy's own
    // packets follow the same rule, so the server's numbers go to the
    // client as they are (sequence_offset stays 0 unless a server numbers
    // its packets below the proxy's last one, qw_own_sequence; it is fixed
    // at the server's first packet, qw_offset_fixed). qw_reliable_parity
    // follows the client's reliable-message bit (a flip per reliable packet
    // it sends); at the server's "j" it is frozen in qw_send_phase, and
    // qw_ack_phase holds the client's acknowledge bit for the proxy's own
    // packets.
    u8 qw_reliable_parity;
    u8 qw_send_phase;
    u8 qw_ack_phase;
    u8 qw_offset_fixed;
    u32 qw_own_sequence;
    // The proxy's own texts that must reach a QuakeWorld client (its
    // welcome, and "cmd new" with everything queued before it at the switch
    // to a server): the first qw_guarded bytes of client_queue. They leave
    // one datagram's worth at a time and stay queued until the client
    // acknowledges the packet that carried them (qw_guard_sequence, 0 while
    // nothing is on the way; qw_guard_covered queue bytes); an
    // acknowledgement that shows that packet lost sends them again.
    u16 qw_guarded;
    u16 qw_guard_covered;
    u32 qw_guard_sequence;
    // The relay's last packet to the QuakeWorld client (its number, and the
    // acknowledgement it carried), and whether the proxy answers the
    // client's next move itself because that packet had no room for the
    // queued records (qw_own_due).
    u32 qw_sent_sequence;
    u32 qw_sent_acknowledge;
    u8 qw_own_due;
    // What the client's acknowledge tells of the packets it was sent, as
    // the netchan's reliable bit tells it: the packets with the reliable
    // bit set that went out from the number after its last acknowledge on
    // (bit i of qw_sent_flags for number qw_sent_base + i), the reliable
    // bit of that acknowledge (qw_ack_bit), and whether a packet went out
    // beyond the 64 numbers held (qw_sent_untracked, up to number
    // qw_untracked_until). qw_guard_flagged: the proxy set the reliable bit
    // of the server's packet that carries the guarded records.
    u64 qw_sent_flags;
    u32 qw_sent_base;
    u32 qw_untracked_until;
    u8 qw_ack_bit;
    u8 qw_sent_untracked;
    u8 qw_guard_flagged;
    // The numbers the QuakeWorld client's and its server's streams are at:
    // the last sequenced packet taken from each, and the millisecond
    // (received_packet_ms) it came.
    u32 qw_client_sequence;
    u32 qw_server_sequence;
    u64 qw_client_ms;
    u64 qw_server_ms;
    // Quake 2 relay, the same idea: q2_reliable_parity flips with every
    // reliable packet of the client; at the server's acceptance it is frozen
    // in q2_send_phase (the server acknowledges the client's reliable
    // packets counting from its own fresh netchan), and q2_ack_phase holds
    // the client's reliable acknowledge bit as it stood behind the proxy's
    // own packets (the server counts its reliable packets from nothing).
    u8 q2_reliable_parity;
    u8 q2_send_phase;
    u8 q2_ack_phase;
    // Datagrams of the proxy's own sent between the server's packets since
    // the server's acceptance (each moves the server's later numbers one up).
    u32 q2_own_datagrams;
    // The Quake 2 client's own stream of numbers and its server's: the
    // number of the last sequenced packet taken from each (bit 31 off) and
    // the millisecond it came (received_packet_ms). A packet is taken only
    // ahead of that number, and by no more than its sender can have sent
    // since.
    u32 q2_client_sequence;
    u32 q2_server_sequence;
    u64 q2_client_ms;
    u64 q2_server_ms;

    i16 origin[3];
    i16 angles[3];
    u32 centerprint_time;  // HUD

    // Addresses.
    sockaddr_in client_addr;
    sockaddr_in server_addr;
    // The server the server socket is fixed to (all zero: none yet).
    sockaddr_in server_peer;

    Client_Settings settings;

    // Directories and triggers.
    const char* location_dir;
    const char* record_dir;
    u32 soundtrigger_time;
    Sound_Trigger soundtriggers[10];
    u8 last_joined_player;
    const char* took_item_long;
    const char* took_item_short;
    const char* took_trigger_item;
    u32 say_times[4];
    char msgcmdtoken;
    u8 status_requester;
    u8 fullstatus_requester;
    u32 status_request_time;  // the second a teammate's status request last ran a trigger

    // Identity.
    u32 observe_id;  // client_id of the client observed
    u32 query_time;

    // Menu and help.
    u8 menu_page;
    u8 menu_item;
    u8 menu_sub_page;
    u8 menu_sub_item;
    u8 menu_redraw;
    u32 menu_time;
    u16 menu_clock_pos;
    u8 menu_proxy;
    // A world (a serverdata) has come from the server side since it took
    // the client; through a proxy above, that proxy's game server's world.
    u8 world_from_above;
    char input_command[131];
    // Says a game server stuffed into the client while its prompt waits:
    // the client sends them before the player's own answer.
    u8 prompt_stuffed_says;
    // The player has been told that his server stuffed one of the proxy's
    // commands; once for each server that takes him.
    u8 stuffed_command_told;
    const char* help_line;
    const char* help_text;

    // Game progress.
    u8 map_started;

    // Addresses and the server connection.
    sockaddr_in connect_addr;
    sockaddr_in server_socket_addr;
    u8 connect_pending;
    u32 challenge_time;
    // The connect has gone to the server being connected (its challenge
    // answered) and it has not accepted yet.
    u8 server_connect_sent;
    i32 challenge;
    u32 connect_time;
    // The qport the proxy's connection to the server goes by, in its
    // connect and every header it writes there (0 before the first
    // connect). The client's own qport stays what identifies the client
    // towards the proxy.
    u16 server_qport;
    // The system has told that nothing listens on the server's port any
    // more (seen while relaying): the server is gone.
    u8 server_refused;

    // Names and texts.
    char name[132];
    char* typed_name;  // owned
    char userinfo[257];
    char gamedir[50];
    char previous_gamedir[50];

    // Buffers.
    u8 client_queue[queue_size];
    u8 server_queue[queue_size];
    char menu_text[2048];

    // Chaining and rights.
    u8 chain_position;
    u8 chain_length;
    // The proxy that many steps up the chain asked the waiting prompt (0:
    // this proxy): the answer goes back to it.
    u8 input_proxy;
    // The proxy (steps up the chain) a menu key last went up to, in second
    // menu_key_time; 0 for none. A prompt from above is taken only in
    // answer to such a key.
    u8 menu_key_sent;
    u32 menu_key_time;
    u8 admin;
    // The second of the last ".admin" password try: one try every 2 seconds.
    u32 admin_try_time;
    // Kicked or banned: the client leaves the table once its disconnect
    // message has gone out (kick_time is when it was kicked).
    u8 kicked;
    u32 kick_time;
    u8 resolved;
    u8 joins_announced;

    // Messaging state.
    char* death_location;  // owned copy, null for none
    u32 death_time;
    u8 death_enemies;
    u8 death_teammates;
    i32 location_slot = -1;
    char* loc_file_name;   // owned
    char* map_file_name;   // owned
    char* demo_file_name;

    // HUD (its times stand with the relay's fields above).
    u8 layout_wanted;
    char* centerprint_text;  // owned
    char* layout_text;       // owned
    u8 centerprint_lines;
    u32 centerprint_length;
    Menu_Status_Line cchat_lines[8];

    // Resolver and chat.
    char* resolve_host;  // owned
    Menu_Status_Line chat_lines[4];
    // The look-up in flight for this client, shared with its resolver thread.
    std::shared_ptr<Resolve_Request> resolve_request;
};

inline constexpr int max_clients_table = 256;

extern std::array<Client_Profile*, max_clients_table> clients;
extern u8 connected_clients;
extern u8 current_client;
extern Client_Profile* client;
extern QW_Game_Data* qw;
extern Q2_Game_Data* q2;
extern u32 proxy_client_id;
extern u16 first_client_port;
// Serialises every change of the client table (admission, removal) with the
// threads that walk it (the clock); those threads take it while they touch
// the profiles.
extern std::recursive_mutex clients_mutex;

// Appends a profile whose client_addr and client_id are set to the table
// and to the look-ups by address and by id (admission, tests).
void add_client_to_table(Client_Profile* profile);
// Gives a profile in the table another id (tests).
void set_client_id(Client_Profile* profile, u32 client_id);
// One address holds at most this many client slots, as game servers limit
// the clients per address: a host that reads its challenges cannot take
// every slot from many source ports.
inline constexpr int max_slots_per_address = 8;
// The slots that the IPv4 address (network order) holds now.
int slots_of_address(u32 address);
// True when the address may take one more slot: an address of the loopback
// range 127.0.0.0/8 always may (a proxy on the player's own machine serves
// several local game clients), any other while it holds fewer than
// max_slots_per_address.
bool address_may_take_slot(u32 address);
// The slots that the /24 network of the IPv4 address holds now.
int slots_of_network(u32 address);
// What one /24 network may hold together: a quarter of PROXY_MAX_CLIENTS,
// never less than one address's max_slots_per_address. One network that
// reads its own challenges then cannot take every slot from many
// addresses, and the players elsewhere keep the rest.
int network_slot_share();
// True when the address's network may take one more slot: loopback always
// may, any other while its /24 holds fewer than network_slot_share().
bool network_may_take_slot(u32 address);

// The proxy's refusals of a sender, as the player reads them behind the
// proxy's name.
inline constexpr const char* refusal_banned = "Sorry you are banned!\n";
inline constexpr const char* refusal_full = "Sorry, no more Clients allowed!\n";
inline constexpr const char* refusal_address_full = "Sorry, no more Clients allowed from your address!\n";
inline constexpr const char* refusal_network_full = "Sorry, no more Clients allowed from your network!\n";
inline constexpr const char* refusal_old_proxy = "you have to update your Wexal2!\n";
// The budgets of the refusals, in bytes: per address (about eight at once,
// then two a second) and for all refused senders together.
inline constexpr u32 refusal_address_burst = 512;
inline constexpr u32 refusal_address_per_second = 128;
inline constexpr u32 refusal_global_burst = 8192;
inline constexpr u32 refusal_global_per_second = 4096;
// A refusal in the game's own connectionless form, into out: QuakeWorld
// "n\n<ident>: <text>" as game servers refuse (no NUL), Quake 2 and
// Quake 3 "print\n<ident>: <text>" with its NUL. Its length, 0 when it
// does not fit.
int build_refusal(int game, const char* text, char* out, std::size_t size);
// Sends that refusal from the game's listening socket. One longer than the
// datagram it answers (received_bytes) goes out only within the refusal
// budgets of the address and of all senders; past them it is dropped.
void send_refusal(int game, const sockaddr_in* to, const char* text);
// Admits the sender of the current connectionless datagram; true with
// current_client set to the new profile, false when refused.
bool game_new_client(const sockaddr_in* address);
// The challenge of a sender's address: the same for the same address and
// port while the program runs, not to be guessed for another address.
i32 address_challenge(const sockaddr_in& address);
// "c", "challenge " or "challengeResponse " (QuakeWorld, Quake 2, Quake 3)
// and the address's challenge, from the game's listening socket.
void send_challenge(int game, const sockaddr_in* to);
// The refusal of a banned address, in the game's connectionless form.
void send_banned_refusal(int game, const sockaddr_in* to);
// Sends a datagram to p's game server from p's server socket, which is
// fixed to that server (again whenever the server changes).
void send_to_game_server(Client_Profile* p, void* data, u16 length);
// The qport for a new connection of p to its server_addr. Every relayed
// player reaches a game server from the proxy's address, so the server
// tells them apart by qport alone: the client's own qport when no other
// connection of this proxy to that server (address and port) goes by it,
// else the next one that none does, in the same range (a qport below 256
// stays below 256).
u16 choose_server_qport(const Client_Profile* p);
// p's server socket was refused by its server (the port no longer
// answers): noted for a relayed client, whose server is then gone; a
// server still being connected to keeps being asked for its challenge.
void note_server_refusal(Client_Profile* p);
// The connectionless datagram of a sender without a profile: a
// "getchallenge" is answered (or refused) without keeping anything; only a
// "connect" that carries the address's challenge is admitted, true with
// current_client set to the new profile.
bool admit_new_sender(const sockaddr_in* address);
// Whether the current datagram is a "connect" that carries the challenge of
// the sender's address.
bool connect_carries_challenge(const sockaddr_in& address);
// The defaults of a profile, applied at admission and at every new
// handshake with the proxy.
void init_client(Client_Profile* profile);
// Frees the profile at index and closes the gap in the table; an index not
// below connected_clients does nothing.
void remove_client(int index);

// A sender's IPv4 address and port as one number, the key of the look-ups
// by address.
inline u64 address_key(const sockaddr_in& a) { return (u64{a.sin_addr.s_addr} << 16) | a.sin_port; }
// Index of the client whose game client sends from address (port and IPv4
// address), -1 for none.
int find_client_by_address(const sockaddr_in& address);
// Asks the processor to fetch the parts of the profile of the client whose
// game client sends from address, or of the client at index, that the
// relay of a datagram reads and writes first; nothing for none. The
// receive queue asks it a few datagrams ahead, so the lines have come from
// memory by the time the datagram is handled.
void prefetch_client_by_address(const sockaddr_in& address);
void prefetch_client(int index);
// Asks for the entry of the address index where the look-up of that
// address starts: the profile's prefetch a few datagrams later then finds
// it in the cache.
void prefetch_address_entry(const sockaddr_in& address);
// The same for the game data the analysis of a server datagram for the
// client at index touches first (QuakeWorld clients only); the profile's
// first line should be in the cache already, as the game data is found
// through it.
void prefetch_client_game_data(int index, const char* datagram, int length);
// Index of the client with that id, -1 when it is gone.
int find_client_by_id(u32 client_id);
// Asks the processor for the first line of that client's profile, where
// his place in the table and his server socket stand; nothing for none.
void prefetch_client_by_id(u32 client_id);

// True for an address on this host: the loopback net 127.0.0.0/8 or the
// host's own address. Without an administrator password only such clients
// are administrators.
bool address_is_this_host(u32 address);

// Resolver for ".connect" with a host name. start_resolver hands the name
// (its own copy in resolve_host) to a look-up and marks the profile
// resolving; it refuses (false) while the client's last look-up, even an
// abandoned one, still runs, or when as many look-ups run as clients may
// be. collect_resolver_result moves a finished look-up's address into
// connect_addr and sets resolved; stop_resolver abandons a running look-up.
bool start_resolver(Client_Profile* profile, const char* host);
bool collect_resolver_result(Client_Profile* profile);
void stop_resolver(Client_Profile* profile);
// A look-up of host for anyone (the operator console included); null when
// it could not be started.
std::shared_ptr<Resolve_Request> start_lookup(const char* host);
// True while the client's last look-up, abandoned or not, has not ended.
bool resolver_busy(const Client_Profile* profile);
// Look-ups not ended yet, of every client.
int lookups_running();
// The look-up the resolver runs: the platform's resolver, or a stand-in for
// runs that must not reach a name server.
extern u32 (*resolve_ipv4)(const char* host);
// Starts a look-up: a detached thread, or run_lookup_in_caller where no
// thread may be started (the fuzz targets).
extern void (*run_lookup)(std::shared_ptr<Resolve_Request> request);
void run_lookup_in_caller(std::shared_ptr<Resolve_Request> request);
// The body of a look-up.
void get_ip_address_threaded(std::shared_ptr<Resolve_Request> request);
