#include "support/real_clients.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace realclients {

namespace {

std::int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Waits for a child for up to timeout_ms; true when it has ended.
bool reap(int pid, int timeout_ms)
{
    std::int64_t end = now_ms() + timeout_ms;
    do {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD))
            return true;
        sleep_ms(20);
    } while (now_ms() < end);
    return false;
}

} // namespace

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string missing_private_network()
{
    if (std::getenv("WEXAL2_NO_PRIVATE_NETWORK"))
        return "no private network namespace could be made (unshare -n needs root)";
    // Only the loopback interface may be up: a client started here must not
    // be able to reach a real network. (A new namespace may hold fallback
    // devices such as ifb0 or sit0, which stay down.) The interface list
    // comes from the kernel for this process's own namespace; /sys shows
    // the namespace it was mounted in.
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return "the network interfaces cannot be listed";
    std::string problem = "the loopback interface is down";
    bool other_up = false;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        bool up = (a->ifa_flags & IFF_UP) != 0;
        if (std::strcmp(a->ifa_name, "lo") == 0) {
            if (up && !other_up)
                problem.clear();
        } else if (up) {
            other_up = true;
            problem = std::string("not in a private network namespace (interface ") + a->ifa_name +
                      " is up); run the binary through tests/realclients/private_net.sh";
        }
    }
    freeifaddrs(list);
    return problem;
}

std::string missing_program(const std::string& path)
{
    if (access(path.c_str(), X_OK) != 0)
        return path + " is not installed";
    return "";
}

std::string generators_dir()
{
    if (const char* dir = std::getenv("WEXAL2_REALCLIENTS_DIR"))
        return dir;
    return std::filesystem::weakly_canonical(std::filesystem::path(WEXAL2_SOURCE_DIR) / ".." / "shared" / "realclients")
        .string();
}

bool run_generator(const std::string& script, const std::vector<std::string>& args, std::string* output)
{
    std::vector<std::string> argv{"python3", generators_dir() + "/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    Child_Process p;
    if (!p.start(argv, "."))
        return false;
    int code = p.wait_exit(120000);
    if (output)
        *output = p.output();
    return code == 0;
}

Virtual_Display::~Virtual_Display() { process_.kill_now(); }

bool Virtual_Display::start(int timeout_ms)
{
    // -displayfd makes Xvfb take the first free display and write its
    // number on standard output.
    if (!process_.start({"Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"}, "."))
        return false;
    std::int64_t end = now_ms() + timeout_ms;
    while (now_ms() < end) {
        // Read on: a second display's server first reports the displays it
        // found taken, a line each.
        process_.wait_for_output("\n", 100, process_.output().size());
        std::istringstream lines(process_.output());
        std::string line;
        while (std::getline(lines, line)) {
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos && lines.good()) {
                name_ = ":" + line;
                return true;
            }
        }
    }
    return false;
}

std::vector<std::string> client_environment(const Virtual_Display& display, const std::string& home)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view v(*e);
        if (v.starts_with("DISPLAY=") || v.starts_with("HOME=") || v.starts_with("XAUTHORITY="))
            continue;
        env.emplace_back(v);
    }
    env.push_back("DISPLAY=" + display.name());
    env.push_back("HOME=" + home);
    env.push_back("LIBGL_ALWAYS_SOFTWARE=1");
    env.push_back("SDL_AUDIODRIVER=dummy");
    return env;
}

Logged_Process::~Logged_Process() { stop(); }

bool Logged_Process::start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const std::string& cwd, const std::string& output_file)
{
    stop();
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        setpgid(0, 0);
        int out = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0 || chdir(cwd.c_str()) != 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        std::vector<char*> a, e;
        for (const auto& s : argv)
            a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        for (const auto& s : env)
            e.push_back(const_cast<char*>(s.c_str()));
        e.push_back(nullptr);
        execve(a[0], a.data(), e.data());
        _exit(127);
    }
    setpgid(pid, pid);
    pid_ = pid;
    return true;
}

bool Logged_Process::running()
{
    if (pid_ <= 0)
        return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void Logged_Process::stop()
{
    if (pid_ <= 0)
        return;
    kill(-pid_, SIGTERM);
    if (!reap(pid_, 3000)) {
        kill(-pid_, SIGKILL);
        reap(pid_, 3000);
    }
    pid_ = -1;
}

std::string file_text(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool wait_for_text(const std::function<std::string()>& read, std::string_view needle, int timeout_ms,
                   std::size_t from, std::size_t* found_end)
{
    std::int64_t end = now_ms() + timeout_ms;
    for (;;) {
        std::string text = read();
        std::size_t at = text.size() > from ? text.find(needle, from) : std::string::npos;
        if (at != std::string::npos) {
            if (found_end)
                *found_end = at + needle.size();
            return true;
        }
        if (now_ms() >= end)
            return false;
        sleep_ms(100);
    }
}

bool wait_for_file_text(const std::string& path, std::string_view needle, int timeout_ms, std::size_t from,
                        std::size_t* found_end)
{
    return wait_for_text([&] { return file_text(path); }, needle, timeout_ms, from, found_end);
}

int count_text(std::string_view text, std::string_view needle)
{
    int n = 0;
    if (needle.empty())
        return 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

bool press_key(const Virtual_Display& display, const std::string& key)
{
    std::string cmd = "DISPLAY=" + display.name() + " xdotool key " + key + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace realclients
