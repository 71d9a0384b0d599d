// The game client the proxy starts itself: its argument vector from the
// ini parameters and the command line's game parameters, the rewrite of a
// game front-end's starter configuration, the launch, the recognition of
// known executables and the watch for the game's end.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/types.h"
#include "platform/platform.h"

// The started game: 0 while none runs (never started, failed, or found
// ended by the watch).
extern process_t proxy_game_pid;
extern u8 game_started_by_proxy;
extern u8 game_is_known;
// Windows: 0 when the game's client port was free just before the start.
extern u8 game_already_running;

// The game's parameters hold at most this many characters, counted as
// words each followed by one blank; a word that does not fit is left out
// with all behind it.
inline constexpr std::size_t game_parameter_limit = 255;

// Splits a parameter text at blanks; a double-quoted group is one word
// (the quotes removed), so "+set name \"big ivan\"" gives three words.
std::vector<std::string> split_parameter_words(std::string_view text);

// Start-up step 16: the game's parameters from the ini value and the game
// parameters of the command line (from argv[game_parameter_index]). A
// "+connect" and the address behind it set the auto-connect address and do
// not go to the game; a bad address prints its line. Without game
// parameters a front-end start runs the starter configuration.
std::vector<std::string> build_game_parameters(int argc, char** argv);

// The whole argument vector of the game: its path (game directory and
// executable), the parameters and, unless a front-end's configuration does
// the connecting on Windows, "+connect" with the proxy's address and port.
std::vector<std::string> build_game_command(const std::vector<std::string>& parameters);

// The rewrite of a starter configuration held in text: the first line that
// begins with "connect" (not the first line) gives the server's address
// (up to the end of that line) and becomes "connect <own>\n", the end of the
// text. Returns false when there is no such line.
bool rewrite_starter_text(std::string& text, const std::string& own_address, std::string& server_address);

// Start-up step 16 with a front-end: reads the starter configuration beside
// the program, takes the server address, writes the configuration pointed
// at the proxy into the game's folder and copies frontend.cfg. Returns -1
// to go on, otherwise the exit code.
int rewrite_starter_config(const char* program_path);

// Start-up steps 16 and 17: parameters, the front-end rewrite and the
// launch. Returns -1 to go on, otherwise the exit code.
int prepare_and_launch_game(int argc, char** argv);

// The checksum of the game executable: 0xFFFFFFFF when it cannot be opened,
// 0xFFFFFF when a read comes up short.
u32 check_game_crc();
// Sets game_is_known from that checksum; returns it.
u32 check_game_exe();

// 0 when a UDP socket can be bound to the port on any address, else -1.
int check_game_port(u16 port);

// True while the game the proxy started runs; a game found ended is
// forgotten.
bool check_running_game();
// True when the proxy started the game, and it ran alone on its client
// port, and still runs.
bool started_game_runs();
// True when the proxy started the game and it has ended since.
bool started_game_has_ended();
