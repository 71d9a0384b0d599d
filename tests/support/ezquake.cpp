#include "support/ezquake.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace realclients {

namespace {

// The game folders the client reads a configuration from: its own, the
// server's (ktx) once it has followed it there, and the base folder.
constexpr const char* game_folders[] = {"qw", "ktx", "id1"};

// The key that runs rcmd.cfg.
constexpr const char* command_key = "F5";

bool on_path(const char* program)
{
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        std::size_t end = rest.find(':');
        std::string dir(rest.substr(0, end));
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

// Distinct qports for the clients of this process.
int next_qport()
{
    static int next = 0x4000 | ((static_cast<int>(getpid()) * 64) & 0x3FC0);
    next = next + 1 > 0xFFFF ? 0x4000 : next + 1;
    return next;
}

} // namespace

std::string missing_ezquake()
{
    if (std::string m = missing_program(ezquake_binary); !m.empty())
        return m + " (Debian package ezquake)";
    for (const char* program : {"Xvfb", "xdotool", "python3"})
        if (!on_path(program))
            return std::string(program) + " is not installed";
    if (access((generators_dir() + "/mkqwdata.py").c_str(), R_OK) != 0)
        return "the game-data generator mkqwdata.py is not in " + generators_dir();
    return "";
}

bool Ezquake_Client::prepare(const std::string& name, const Ezquake_Options& options, std::string* why)
{
    stop();
    options_ = options;
    dir_ = make_test_dir(name);
    std::vector<std::string> args{dir_};
    if (!options.base_skin)
        args.push_back("--no-base-skin");
    if (options.missing_sounds)
        args.push_back("--missing-sounds");
    std::string output;
    if (!run_generator("mkqwdata.py", args, &output)) {
        if (why)
            *why = "mkqwdata.py failed: " + output;
        return false;
    }
    std::filesystem::create_directories(dir_ + "/qw");
    std::filesystem::create_directories(dir_ + "/home");

    std::string cfg = "name \"" + options.name + "\"\n";
    if (!options.team.empty())
        cfg += "team \"" + options.team + "\"\n";
    cfg += "cl_maxfps 77\n";
    cfg += "qport " + std::to_string(options.qport != 0 ? options.qport : next_qport()) + "\n";
    cfg += options.show_drops ? "showdrop 1\n" : "showdrop 0\n";
    if (!options.pext)
        cfg += "cl_pext 0\n";
    cfg += std::string("bind ") + command_key + " \"exec rcmd.cfg\"\n";
    for (const std::string& line : options.config_lines)
        cfg += line + "\n";
    write_file(dir_ + "/qw/my.cfg", cfg);
    return true;
}

bool Ezquake_Client::start(const Virtual_Display& display, int port)
{
    if (dir_.empty())
        return false;
    display_ = &display;
    std::vector<std::string> argv{ezquake_binary, "-basedir", dir_, "-condebug", "+cl_onload", "none",
                                  "+exec", "my.cfg", "+connect", "127.0.0.1:" + std::to_string(port)};
    return process_.start(argv, client_environment(display, dir_ + "/home"), dir_, dir_ + "/ezquake.out");
}

void Ezquake_Client::stop() { process_.stop(); }

bool Ezquake_Client::command(const std::vector<std::string>& lines)
{
    if (display_ == nullptr || dir_.empty())
        return false;
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    for (const char* folder : game_folders) {
        std::filesystem::create_directories(dir_ + "/" + folder);
        write_file(dir_ + "/" + folder + "/rcmd.cfg", text);
    }
    return press_key(*display_, command_key);
}

std::string Ezquake_Client::console_log() const
{
    std::string text = file_text(dir_ + "/qw/qconsole.log");
    text += file_text(dir_ + "/ktx/qconsole.log");
    return text;
}

std::string Ezquake_Client::plain_console_log() const
{
    std::string text = console_log();
    for (char& c : text)
        c = static_cast<char>(static_cast<unsigned char>(c) & 0x7F);
    return text;
}

bool Ezquake_Client::wait_for_console(std::string_view needle, int timeout_ms, std::size_t from,
                                      std::size_t* found_end) const
{
    return wait_for_log(false, needle, timeout_ms, from, found_end);
}

bool Ezquake_Client::wait_for_plain_console(std::string_view needle, int timeout_ms, std::size_t from,
                                            std::size_t* found_end) const
{
    return wait_for_log(true, needle, timeout_ms, from, found_end);
}

bool Ezquake_Client::wait_for_log(bool plain, std::string_view needle, int timeout_ms, std::size_t from,
                                  std::size_t* found_end) const
{
    return wait_for_text([&] { return plain ? plain_console_log() : console_log(); }, needle, timeout_ms, from,
                         found_end);
}

namespace {

// Calls f(N) for every "Dropped N packets" in the console.
template <typename F>
void for_each_drop(std::string_view console, F f)
{
    constexpr std::string_view mark = "Dropped ";
    for (std::size_t at = console.find(mark); at != std::string_view::npos; at = console.find(mark, at + 1)) {
        std::size_t p = at + mark.size();
        int n = 0;
        bool digits = false;
        while (p < console.size() && console[p] >= '0' && console[p] <= '9') {
            n = n * 10 + (console[p] - '0');
            ++p;
            digits = true;
        }
        if (digits && console.substr(p).starts_with(" packets"))
            f(n);
    }
}

} // namespace

int dropped_packets(std::string_view console)
{
    int sum = 0;
    for_each_drop(console, [&](int n) { sum += n; });
    return sum;
}

int drop_lines(std::string_view console)
{
    int lines = 0;
    for_each_drop(console, [&](int) { ++lines; });
    return lines;
}

}  // namespace realclients
