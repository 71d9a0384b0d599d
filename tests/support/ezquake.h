// ezquake, the QuakeWorld client players use (Debian's package), as a peer
// for end-to-end tests: a folder of its own with game data from the shared
// generator, a configuration written by the test, the client started under
// a virtual display with its console written to a log (-condebug), and
// console commands sent while it runs through a key bound to an exec.
// Start it only inside the private network namespace of the real-client
// tests (realclients::missing_private_network()).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/real_clients.h"

namespace realclients {

constexpr const char* ezquake_binary = "/usr/lib/games/ezquake/ezquake";

// Empty when ezquake, its display server and the game-data generator are
// here, else why an ezquake test skips.
std::string missing_ezquake();

struct Ezquake_Options {
    std::string name = "player";
    std::string team;
    // cl_pext: the client's protocol extensions, on as players have them.
    bool pext = true;
    // skins/base.pcx in the client's data; without it the client asks the
    // server for it at sign-on.
    bool base_skin = true;
    // Leaves four of the sounds ktx precaches out of the client's data, so
    // that it downloads them.
    bool missing_sounds = false;
    // "showdrop 1": the console says "Dropped N packets at S".
    bool show_drops = true;
    // The client's qport. A QuakeWorld server tells its clients apart by
    // address and qport, and two clients started in the same second pick
    // the same one: 0 gives each client of this process one of its own.
    int qport = 0;
    // More lines for the configuration the client executes at start.
    std::vector<std::string> config_lines;
};

class Ezquake_Client {
public:
    Ezquake_Client() = default;
    ~Ezquake_Client() { stop(); }
    Ezquake_Client(const Ezquake_Client&) = delete;
    Ezquake_Client& operator=(const Ezquake_Client&) = delete;

    // Lays out TEST_TMP/name (id1/pak0.pak from the generator, qw/my.cfg,
    // home/); false with the reason in *why when the generator fails.
    bool prepare(const std::string& name, const Ezquake_Options& options, std::string* why = nullptr);
    // Starts the client on the display, connecting to 127.0.0.1:port.
    bool start(const Virtual_Display& display, int port);
    bool running() { return process_.running(); }
    void stop();

    // Runs console lines in the client: they go into rcmd.cfg (in every game
    // folder the client may read from) and the key bound to its exec is
    // pressed. false when the key could not be sent.
    bool command(const std::vector<std::string>& lines);
    bool command(const std::string& line) { return command(std::vector<std::string>{line}); }

    // The console log so far: qw/qconsole.log and, once the client has
    // moved to the server's game folder, the log there after it.
    std::string console_log() const;
    // Waits until the console log holds needle after offset `from`; the
    // offset just past it goes to *found_end.
    bool wait_for_console(std::string_view needle, int timeout_ms, std::size_t from = 0,
                          std::size_t* found_end = nullptr) const;

    // The same read in the plain character set (bit 7 cleared): chat and
    // the proxy's messages come in the coloured set. The offsets are the
    // raw log's.
    std::string plain_console_log() const;
    bool wait_for_plain_console(std::string_view needle, int timeout_ms, std::size_t from = 0,
                                std::size_t* found_end = nullptr) const;

    const std::string& dir() const { return dir_; }
    const std::string& name() const { return options_.name; }

private:
    bool wait_for_log(bool plain, std::string_view needle, int timeout_ms, std::size_t from,
                      std::size_t* found_end) const;

    Logged_Process process_;
    const Virtual_Display* display_ = nullptr;
    Ezquake_Options options_;
    std::string dir_;
};

// The sum of N over the console's "Dropped N packets at S" lines.
int dropped_packets(std::string_view console);
// How many of those lines the console holds.
int drop_lines(std::string_view console);

}  // namespace realclients
