// A real Quake 2 server for end-to-end tests: the q2pro dedicated server
// with its game library, built outside the source tree by
// scripts/build_q2pro.sh (scripts/test.sh runs it before the suite). It
// refuses to run as root, so it is started as the unprivileged user 65534 in
// a temporary folder of its own with the generated deathmatch room, on a
// free 127.0.0.1 port. q2pro reads console commands on its standard input.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/process.h"

namespace q2test {

class Q2pro_Server {
public:
    Q2pro_Server() = default;
    ~Q2pro_Server();
    Q2pro_Server(const Q2pro_Server&) = delete;
    Q2pro_Server& operator=(const Q2pro_Server&) = delete;

    // The folder with q2proded and gamex86_64.so: WEXAL2_Q2PRO_DIR, or the
    // build tree's q2pro folder.
    static std::string build_dir();
    // Whether the built server, its game library and setpriv are there.
    static bool available();

    // Starts a deathmatch server on the room map with the extra "+set"
    // pairs and waits until it answers a connectionless "status". A "+set
    // game" names a modification folder, which gets the game library.
    bool start(const std::vector<std::string>& extra_args = {}, int timeout_ms = 15000);
    // The next start gives the server this game-data file as its
    // baseq2/pak0.pak and loads the map of that name from it instead of
    // the generated room: a real client needs the very map the server runs.
    void use_game_data(const std::string& pak_file, const std::string& map)
    {
        pak_file_ = pak_file;
        map_ = map;
    }
    // The next start runs these map bytes as its room instead of the
    // generated deathmatch room.
    void use_room(std::vector<std::uint8_t> bsp) { room_ = std::move(bsp); }
    // The ports the next start takes its port from (both 0: any free port).
    void use_ports(int first, int last)
    {
        first_port_ = first;
        last_port_ = last;
    }
    void command(std::string_view line);
    void stop();

    int port() const { return port_; }
    // The server's process (SIGSTOP makes it go silent).
    pid_t pid() const { return process_.pid(); }
    const std::string& output() const { return process_.output(); }
    void pump() { process_.wait_for_output("\x01\x02never", 1, process_.output().size()); }
    bool wait_for_output(std::string_view needle, int timeout_ms, std::size_t from = 0)
    {
        return process_.wait_for_output(needle, timeout_ms, from);
    }
    std::string query_status(int timeout_ms) const;

private:
    Child_Process process_;
    std::string dir_;
    int port_ = 0;
    int first_port_ = 0;
    int last_port_ = 0;
    std::string pak_file_;
    std::string map_ = "room";
    std::vector<std::uint8_t> room_;
};

}  // namespace q2test
