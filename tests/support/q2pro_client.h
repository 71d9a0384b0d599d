// The q2pro client that Quake 2 players use, built beside the dedicated
// server by scripts/build_q2pro.sh (with SDL2), for the real-client tests.
// It refuses to run as root, so it runs as the unprivileged user 65534 in a
// temporary folder of its own: the game data that mkq2data.py writes as its
// base folder, and a home folder for its configuration, console log and
// demos. It draws into a virtual display; it reads console commands on its
// standard input (its system console), which is how a test types.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/process.h"
#include "support/real_clients.h"

namespace realclients {

class Q2pro_Client {
public:
    Q2pro_Client() = default;
    ~Q2pro_Client();
    Q2pro_Client(const Q2pro_Client&) = delete;
    Q2pro_Client& operator=(const Q2pro_Client&) = delete;

    // The built client: q2pro in the q2pro build folder (WEXAL2_Q2PRO_DIR or
    // the build tree's).
    static std::string binary();
    // Empty when the client can run, else why its tests skip.
    static std::string missing();

    // Writes the game data (mkq2data.py with its options, e.g. --no-base1)
    // into a fresh folder; false with the generator's output in *output.
    bool prepare(const std::vector<std::string>& generator_options, std::string* output = nullptr);
    // The pak the generator wrote, for a server that must run the same map.
    std::string pak_file() const { return base_dir_ + "/baseq2/pak0.pak"; }
    // The folder where "demo NAME" finds NAME.
    std::string demos_dir() const { return home_dir_ + "/baseq2/demos"; }

    // Starts the client on the display, connecting to 127.0.0.1:port, with
    // downloads allowed and its console in the log.
    bool start(const Virtual_Display& display, int port, const std::vector<std::string>& extra_args = {});
    // A console command, as typed.
    void command(std::string_view line);
    void stop();

    std::string log_path() const { return home_dir_ + "/baseq2/logs/q2console.log"; }
    std::string log() const { return file_text(log_path()); }
    // Waits until the log holds needle after offset from; the offset just
    // past it goes to *found_end.
    bool wait_for_log(std::string_view needle, int timeout_ms, std::size_t from = 0,
                      std::size_t* found_end = nullptr) const
    {
        return wait_for_file_text(log_path(), needle, timeout_ms, from, found_end);
    }

private:
    Child_Process process_;
    std::string dir_;
    std::string base_dir_;
    std::string home_dir_;
};

}  // namespace realclients
