// A real QuakeWorld server for end-to-end tests: Debian's mvdsv with the ktx
// game module, run in a fresh test folder on a free 127.0.0.1 port with the
// generated box map. mvdsv reads console commands on its standard input.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/process.h"
#include "support/qw_map.h"

constexpr const char* mvdsv_binary = "/usr/games/mvdsv";
constexpr const char* ktx_module = "/usr/lib/quakeworld/ktx/qwprogs.so";

struct Mvdsv_Options {
    // Extra lines for ktx/server.cfg, e.g. "developer 1" or "setmaster 127.0.0.1:PORT".
    std::vector<std::string> config_lines;
    // Command-line settings that must stand before the map loads, e.g.
    // {"+maxclients", "32"}.
    std::vector<std::string> arguments{};
    // Time for the server to come up and answer "status".
    int start_timeout_ms = 10000;
    // The ports the server's port is taken from (both 0: any free port).
    int first_port = 0;
    int last_port = 0;
    // A folder of loose game files (as the real-client generator writes
    // them with --loose): its id1 becomes the server's base folder, which
    // the server also serves downloads from, and its maps/box.bsp is the
    // map in place of the built-in box. Empty: the built-in box alone.
    std::string loose_data{};
    // The built-in box (where no loose data are given).
    Box_Map box{};
};

class Mvdsv_Server {
public:
    Mvdsv_Server() = default;
    ~Mvdsv_Server() { stop(); }
    Mvdsv_Server(const Mvdsv_Server&) = delete;
    Mvdsv_Server& operator=(const Mvdsv_Server&) = delete;

    // Whether mvdsv and ktx are installed (tests skip without them).
    static bool available();

    // Lays out TEST_TMP/name (ktx/qwprogs.so, ktx/server.cfg, ktx/maps/box.bsp),
    // starts the server and waits until it answers a connectionless "status".
    bool start(const std::string& name, const Mvdsv_Options& options = {});
    // Sends one console line (a newline is added).
    void command(std::string_view line);
    // Asks the server to quit, then kills it when it does not.
    void stop();

    int port() const { return port_; }
    const std::string& dir() const { return dir_; }
    Child_Process& process() { return process_; }
    const std::string& output() const { return process_.output(); }
    // Reads console output until it holds the text (searched from `from`).
    bool wait_for_output(std::string_view needle, int timeout_ms, std::size_t from = 0)
    {
        return process_.wait_for_output(needle, timeout_ms, from);
    }

    // Reads whatever console output is waiting, so that a busy server never
    // blocks on a full pipe; a client's poll loop calls it while it runs.
    void pump() { process_.wait_for_output("\x01\x02never", 1, process_.output().size()); }

    // One connectionless "status" query: the reply's text after the
    // four 0xFF bytes and the 'n', or "" when none came within the time.
    std::string query_status(int timeout_ms) const;

private:
    Child_Process process_;
    std::string dir_;
    int port_ = 0;
};

// Skips the test (from inside its body) where mvdsv or ktx is missing.
#define REQUIRE_MVDSV()                                                                                               \
    if (!Mvdsv_Server::available())                                                                                   \
    GTEST_SKIP() << "mvdsv or ktx not installed"

// How often needle stands in text (a line of the server's console output, say).
inline std::size_t count_of(const std::string& text, std::string_view needle)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}
