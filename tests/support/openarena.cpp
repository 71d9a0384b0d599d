#include "support/openarena.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace openarena {

namespace fs = std::filesystem;

namespace {

constexpr const char* client_binary = "/usr/lib/ioquake3/ioquake3";
constexpr const char* server_binary = "/usr/lib/ioquake3/ioq3ded";
constexpr const char* client_data = "/usr/lib/openarena";
constexpr const char* server_data = "/usr/lib/openarena-server";

std::string missing_data(const std::string& base)
{
    if (access((base + "/baseoa/pak0.pk3").c_str(), R_OK) != 0)
        return "the game data " + base + "/baseoa/pak0.pk3 is not installed";
    return "";
}

// The settings both sides need: OpenArena's game folder and protocol, and
// no master servers (nothing leaves 127.0.0.1).
std::vector<std::string> common_args(const std::string& base_path, const std::string& home_path)
{
    return {"+set", "com_basegame", "baseoa", "+set", "fs_basepath", base_path, "+set", "fs_homepath", home_path,
            "+set", "com_protocol", "71", "+set", "com_legacyprotocol", "71", "+set", "sv_master1", "",
            "+set", "sv_master2", "", "+set", "sv_master3", ""};
}

}  // namespace

std::string missing_client()
{
    std::string why = realclients::missing_program(client_binary);
    return why.empty() ? missing_data(client_data) : why;
}

std::string missing_server()
{
    for (const char* program : {server_binary, setpriv_binary})
        if (std::string why = realclients::missing_program(program); !why.empty())
            return why;
    return missing_data(server_data);
}

bool Client::start(const realclients::Virtual_Display& display, const std::string& dir, int port,
                   const std::vector<std::string>& extra_args)
{
    std::vector<std::string> argv = {client_binary};
    for (const std::string& a : common_args(client_data, dir))
        argv.push_back(a);
    for (const char* a : {"+set", "cl_motd", "0", "+set", "logfile", "2", "+set", "r_fullscreen", "0", "+set",
                          "r_mode", "-1", "+set", "r_customwidth", "800", "+set", "r_customheight", "600", "+set",
                          "s_initsound", "0", "+set", "cl_renderer", "opengl1"})
        argv.emplace_back(a);
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    argv.insert(argv.end(), {"+connect", "127.0.0.1:" + std::to_string(port)});
    log_ = dir + "/baseoa/qconsole.log";
    return process_.start(argv, realclients::client_environment(display, dir), dir, dir + "/client_output.txt");
}

Server::~Server()
{
    stop();
    if (!dir_.empty()) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
}

bool Server::start(int timeout_ms)
{
    // A folder the server's user may write, outside the build tree (whose
    // parents it may not enter).
    char templ[] = "/tmp/wexal2_openarena_XXXXXX";
    if (mkdtemp(templ) == nullptr)
        return false;
    dir_ = templ;
    chmod(dir_.c_str(), 0755);
    give_to_unprivileged_user(dir_);
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = free_udp_port();
        std::vector<std::string> argv = as_unprivileged_user(server_binary);
        for (const std::string& a : common_args(server_data, dir_))
            argv.push_back(a);
        for (const std::string& a : {std::string("+set"), std::string("net_ip"), std::string("127.0.0.1"),
                                     std::string("+set"), std::string("net_port"), std::to_string(port_),
                                     std::string("+set"), std::string("dedicated"), std::string("1"),
                                     std::string("+set"), std::string("bot_enable"), std::string("0"),
                                     std::string("+map"), std::string("oa_dm1")})
            argv.push_back(a);
        if (!process_.start(argv, dir_))
            return false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < end && process_.running()) {
            if (!connectionless_query(port_, "getstatus", "statusResponse", 250).empty())
                return true;
            process_.wait_for_output("\x01never", 50, process_.output().size());
        }
        process_.kill_now();
        process_.wait_exit(2000);
    }
    return false;
}

void Server::stop()
{
    if (!process_.running())
        return;
    process_.write_input("quit\n");
    if (process_.wait_exit(3000) == -1)
        process_.kill_now();
}

}  // namespace openarena
