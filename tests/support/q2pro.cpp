#include "support/q2pro.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/q2_map.h"

namespace q2test {

namespace fs = std::filesystem;


Q2pro_Server::~Q2pro_Server()
{
    stop();
    if (!dir_.empty()) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
}

std::string Q2pro_Server::build_dir()
{
    if (const char* env = std::getenv("WEXAL2_Q2PRO_DIR"); env != nullptr && *env != 0)
        return env;
#ifdef WEXAL2_Q2PRO_BUILD
    return WEXAL2_Q2PRO_BUILD;
#else
    return "";
#endif
}

bool Q2pro_Server::available()
{
    const std::string dir = build_dir();
    return !dir.empty() && access((dir + "/q2proded").c_str(), X_OK) == 0
           && access((dir + "/gamex86_64.so").c_str(), R_OK) == 0 && access(setpriv_binary, X_OK) == 0;
}

bool Q2pro_Server::start(const std::vector<std::string>& extra_args, int timeout_ms)
{
    // A folder the server's user can read and write, outside the build tree
    // (whose parents it may not enter).
    char templ[] = "/tmp/wexal2_q2pro_XXXXXX";
    if (mkdtemp(templ) == nullptr)
        return false;
    dir_ = templ;
    chmod(dir_.c_str(), 0755);
    const fs::path game = fs::path(dir_) / "baseq2";
    fs::create_directories(game / "maps");
    std::error_code ec;
    fs::copy_file(fs::path(build_dir()) / "gamex86_64.so", game / "gamex86_64.so", ec);
    if (ec)
        return false;
    // A modification ("+set game ctf") runs the same game library from a
    // folder of its name; the map stays in baseq2, where the server finds
    // it too.
    for (std::size_t i = 0; i + 2 < extra_args.size(); ++i)
        if (extra_args[i] == "+set" && extra_args[i + 1] == "game") {
            const fs::path mod = fs::path(dir_) / extra_args[i + 2];
            fs::create_directories(mod);
            fs::copy_file(game / "gamex86_64.so", mod / "gamex86_64.so", ec);
            if (ec)
                return false;
        }
    if (pak_file_.empty()) {
        const std::vector<u8> map = room_.empty() ? build_q2_deathmatch_map() : room_;
        std::ofstream((game / "maps" / "room.bsp").string(), std::ios::binary)
            .write(reinterpret_cast<const char*>(map.data()), static_cast<std::streamsize>(map.size()));
    } else {
        fs::copy_file(pak_file_, game / "pak0.pak", ec);
        if (ec)
            return false;
    }
    give_to_unprivileged_user(dir_);

    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = first_port_ != 0 ? free_udp_port_in(first_port_, last_port_) : free_udp_port();
        std::vector<std::string> argv = as_unprivileged_user(build_dir() + "/q2proded");
        argv.insert(argv.end(), {"+set", "basedir", dir_, "+set", "homedir", dir_, "+set", "libdir", dir_, "+set",
                                 "net_ip", "127.0.0.1", "+set", "net_port", std::to_string(port_), "+set", "deathmatch",
                                 "1", "+set", "maxclients", "4", "+set", "sv_fps", "10", "+set", "logfile", "0"});
        argv.insert(argv.end(), extra_args.begin(), extra_args.end());
        argv.insert(argv.end(), {"+map", map_});
        if (!process_.start(argv, dir_))
            return false;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < end && process_.running()) {
            if (!query_status(250).empty())
                return true;
            process_.wait_for_output("\x01never", 50);
        }
        process_.kill_now();
        process_.wait_exit(2000);
    }
    return false;
}

void Q2pro_Server::command(std::string_view line)
{
    std::string text(line);
    text += "\n";
    process_.write_input(text);
}

void Q2pro_Server::stop()
{
    if (!process_.running())
        return;
    command("quit");
    if (process_.wait_exit(3000) == -1)
        process_.kill_now();
}

std::string Q2pro_Server::query_status(int timeout_ms) const
{
    return connectionless_query(port_, "status\n", "print", timeout_ms);
}

}  // namespace q2test
