#include "support/q2pro_client.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/q2pro.h"

namespace realclients {

namespace fs = std::filesystem;


Q2pro_Client::~Q2pro_Client()
{
    stop();
    if (!dir_.empty()) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
}

std::string Q2pro_Client::binary() { return q2test::Q2pro_Server::build_dir() + "/q2pro"; }

std::string Q2pro_Client::missing()
{
    if (q2test::Q2pro_Server::build_dir().empty() || access(binary().c_str(), X_OK) != 0)
        return "the q2pro client is not built (scripts/build_q2pro.sh needs SDL2 for it): " + binary();
    if (access(setpriv_binary, X_OK) != 0)
        return std::string(setpriv_binary) + " is not installed";
    return "";
}

bool Q2pro_Client::prepare(const std::vector<std::string>& generator_options, std::string* output)
{
    if (dir_.empty()) {
        // Outside the build tree, whose parents the client's user may not
        // enter.
        char templ[] = "/tmp/wexal2_q2pro_client_XXXXXX";
        if (mkdtemp(templ) == nullptr)
            return false;
        dir_ = templ;
        chmod(dir_.c_str(), 0755);
    }
    base_dir_ = dir_ + "/base";
    home_dir_ = dir_ + "/home";
    std::error_code ec;
    fs::remove_all(base_dir_, ec);
    fs::remove_all(home_dir_, ec);
    std::vector<std::string> args{base_dir_};
    args.insert(args.end(), generator_options.begin(), generator_options.end());
    if (!run_generator("mkq2data.py", args, output))
        return false;
    fs::create_directories(fs::path(home_dir_) / "baseq2" / "demos");
    give_to_unprivileged_user(dir_);
    return true;
}

bool Q2pro_Client::start(const Virtual_Display& display, int port, const std::vector<std::string>& extra_args)
{
    if (home_dir_.empty())
        return false;
    // The client's output goes to a file (it writes much; the test reads
    // its console log); the shell's standard input, the pipe, stays its
    // system console.
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$@\" >\"$0\" 2>&1", dir_ + "/output.txt", "/usr/bin/env",
                                  "-i"};
    for (const std::string& e : client_environment(display, home_dir_))
        argv.push_back(e);
    const std::vector<std::string> start = as_unprivileged_user(binary());
    argv.insert(argv.end(), start.begin(), start.end());
    argv.insert(argv.end(), {"+set", "basedir", base_dir_, "+set", "homedir", home_dir_,
                             "+set", "sys_console", "1", "+set", "logfile", "2", "+set", "logfile_flush", "1", "+set",
                             "logfile_name", "q2console",
                             "+set", "vid_fullscreen", "0", "+set", "vid_geometry", "800x600", "+set", "s_enable", "0",
                             "+set", "cl_allow_download", "1"});
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    argv.insert(argv.end(), {"+connect", "127.0.0.1:" + std::to_string(port)});
    return process_.start(argv, dir_);
}

void Q2pro_Client::command(std::string_view line)
{
    std::string text(line);
    text += "\n";
    process_.write_input(text);
}

void Q2pro_Client::stop()
{
    if (!process_.running())
        return;
    command("quit");
    process_.wait_exit(3000);  // killed when it has not ended by then
}

}  // namespace realclients
