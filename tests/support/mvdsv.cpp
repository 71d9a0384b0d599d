#include "support/mvdsv.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "support/qw_map.h"

bool Mvdsv_Server::available() { return access(mvdsv_binary, X_OK) == 0 && access(ktx_module, R_OK) == 0; }

bool Mvdsv_Server::start(const std::string& name, const Mvdsv_Options& options)
{
    dir_ = make_test_dir(name);
    std::filesystem::path game = std::filesystem::path(dir_) / "ktx";
    std::filesystem::create_directories(game);
    std::error_code ec;
    std::filesystem::create_symlink(ktx_module, game / "qwprogs.so", ec);
    if (ec)
        return false;
    std::string cfg = "sv_progtype 1\nsv_progsname qwprogs\nsv_mapcheck 0\n";
    for (const std::string& line : options.config_lines)
        cfg += line + "\n";
    write_file((game / "server.cfg").string(), cfg);
    if (options.loose_data.empty()) {
        write_box_map(game.string(), options.box);
    } else {
        std::filesystem::create_directory_symlink(std::filesystem::absolute(options.loose_data) / "id1",
                                                  std::filesystem::path(dir_) / "id1", ec);
        if (ec)
            return false;
    }

    // A port taken by another test between the probe and the server's bind
    // makes the server run without a socket: start again on another one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = options.first_port != 0 ? free_udp_port_in(options.first_port, options.last_port) : free_udp_port();
        std::vector<std::string> argv = {mvdsv_binary, "-basedir", dir_, "-game", "ktx", "-port", std::to_string(port_),
                                         "-ip", "127.0.0.1"};
        argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
        argv.insert(argv.end(), {"+map", "box"});
        if (!process_.start(argv, dir_))
            return false;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.start_timeout_ms);
        while (std::chrono::steady_clock::now() < end) {
            if (!query_status(250).empty())
                return true;
            if (process_.output().find("Couldn't allocate server socket") != std::string::npos)
                break;
            process_.wait_for_output("\x01never", 50);
        }
        process_.kill_now();
        process_.wait_exit(2000);
    }
    return false;
}

void Mvdsv_Server::command(std::string_view line)
{
    std::string text(line);
    text += "\n";
    process_.write_input(text);
}

void Mvdsv_Server::stop()
{
    if (!process_.running())
        return;
    command("quit");
    if (process_.wait_exit(3000) == -1)
        process_.kill_now();
}

std::string Mvdsv_Server::query_status(int timeout_ms) const
{
    return connectionless_query(port_, "status\n", "n", timeout_ms);
}
