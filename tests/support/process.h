// Test helpers: run the built program (or a real game server) as a child
// process with its standard input and output on pipes, temporary folders,
// and UDP sockets on 127.0.0.1.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class Child_Process {
public:
    Child_Process() = default;
    Child_Process(const Child_Process&) = delete;
    Child_Process& operator=(const Child_Process&) = delete;
    ~Child_Process();

    // Starts argv[0] with the arguments in the folder cwd. Standard error
    // goes to the same pipe as standard output when merge_stderr is set.
    bool start(const std::vector<std::string>& argv, const std::string& cwd, bool merge_stderr = true);
    void write_input(std::string_view text);
    void close_input();
    // Reads output until it holds needle (searched from offset `from`) or
    // the time is up.
    bool wait_for_output(std::string_view needle, int timeout_ms, std::size_t from = 0);
    // Waits for the end; returns the exit code, or -1 when it had to be
    // killed after the time-out.
    int wait_exit(int timeout_ms);
    void kill_now();
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    const std::string& output() const { return output_; }

private:
    void read_available(int timeout_ms);

    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    std::string output_;
    int exit_code_ = -1;
};

// Game servers and clients that refuse to run as root (q2pro, ioquake3)
// run as the unprivileged user 65534, switched to by setpriv.
inline constexpr const char* setpriv_binary = "/usr/bin/setpriv";
// The start of a command line that runs program as that user.
std::vector<std::string> as_unprivileged_user(const std::string& program);
// dir and every entry below it owned by that user.
void give_to_unprivileged_user(const std::string& dir);

// A fresh, empty folder under the build tree's test folder.
std::string make_test_dir(const std::string& name);
void write_file(const std::string& path, std::string_view content);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

// A UDP port on 127.0.0.1 that is free right now, outside the range the
// kernel picks from for port-0 binds.
int free_udp_port();
// A UDP port on 127.0.0.1 from first to last (inclusive) that is free right
// now, 0 when none is.
int free_udp_port_in(int first, int last);

// A UDP socket bound to 127.0.0.1 (port 0 = any free port).
class Test_Udp {
public:
    // Bound to 127.0.0.loopback_host (another loopback address than
    // 127.0.0.1 stands for another host); it sends to ports of 127.0.0.1.
    explicit Test_Udp(int port = 0, int loopback_host = 1);
    // Bound to the IPv4 address of the text (a 10.x address in a test's own
    // network namespace stands for a remote host); it sends to ports of
    // 127.0.0.1 all the same.
    Test_Udp(int port, const char* address);
    ~Test_Udp();
    Test_Udp(const Test_Udp&) = delete;
    Test_Udp& operator=(const Test_Udp&) = delete;

    int port() const { return port_; }
    int fd() const { return fd_; }
    void send_to(int port, const void* data, std::size_t size);
    void send_to(int port, std::string_view bytes) { send_to(port, bytes.data(), bytes.size()); }
    // Receives one datagram within the time; false on time-out. from_port is
    // the sender's port.
    bool receive(std::vector<std::uint8_t>& data, int timeout_ms, int* from_port = nullptr);
    bool receive(std::string& data, int timeout_ms, int* from_port = nullptr);

private:
    void bind_to(int port, std::uint32_t address);  // address in network order

    int fd_ = -1;
    int port_ = 0;
};

// "\xff\xff\xff\xff" followed by the text: a connectionless datagram.
std::string connectionless(std::string_view text);

// Sends one connectionless request to a server on 127.0.0.1 and waits for
// its reply that begins with the four 0xFF bytes and `reply_start`: the
// reply's text after that, or "" when none came within the time.
std::string connectionless_query(int port, std::string_view request, std::string_view reply_start, int timeout_ms);
