#include "support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {
std::int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

Child_Process::~Child_Process()
{
    if (pid_ > 0)
        kill_now();
    if (in_fd_ >= 0)
        close(in_fd_);
    if (out_fd_ >= 0)
        close(out_fd_);
}

bool Child_Process::start(const std::vector<std::string>& argv, const std::string& cwd, bool merge_stderr)
{
    // A start after an earlier run begins afresh.
    kill_now();
    close_input();
    if (out_fd_ >= 0) {
        close(out_fd_);
        out_fd_ = -1;
    }
    output_.clear();
    int in_pipe[2], out_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0)
        return false;
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        if (merge_stderr)
            dup2(out_pipe[1], 2);
        close(in_pipe[0]);
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(out_pipe[1]);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    in_fd_ = in_pipe[1];
    out_fd_ = out_pipe[0];
    fcntl(out_fd_, F_SETFL, fcntl(out_fd_, F_GETFL) | O_NONBLOCK);
    signal(SIGPIPE, SIG_IGN);
    pid_ = pid;
    return true;
}

void Child_Process::write_input(std::string_view text)
{
    if (in_fd_ < 0)
        return;
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(in_fd_, text.data() + done, text.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
}

void Child_Process::close_input()
{
    if (in_fd_ >= 0) {
        close(in_fd_);
        in_fd_ = -1;
    }
}

void Child_Process::read_available(int timeout_ms)
{
    if (out_fd_ < 0) {
        if (timeout_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
        return;
    }
    pollfd p{out_fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0)
        return;
    char chunk[4096];
    while (true) {
        ssize_t n = read(out_fd_, chunk, sizeof chunk);
        if (n > 0) {
            output_.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) {
            close(out_fd_);
            out_fd_ = -1;
        }
        break;
    }
}

bool Child_Process::wait_for_output(std::string_view needle, int timeout_ms, std::size_t from)
{
    std::int64_t end = now_ms() + timeout_ms;
    while (true) {
        if (output_.size() >= from && output_.find(needle, from) != std::string::npos)
            return true;
        std::int64_t left = end - now_ms();
        if (left <= 0)
            return false;
        if (out_fd_ < 0 && pid_ <= 0)
            return false;
        read_available(static_cast<int>(left < 100 ? left : 100));
    }
}

int Child_Process::wait_exit(int timeout_ms)
{
    if (pid_ <= 0)
        return exit_code_;
    std::int64_t end = now_ms() + timeout_ms;
    while (true) {
        read_available(20);
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            while (out_fd_ >= 0)
                read_available(50);
            pid_ = -1;
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exit_code_;
        }
        if (now_ms() > end) {
            kill_now();
            return -1;
        }
    }
}

void Child_Process::kill_now()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    exit_code_ = -1;
}

namespace {
constexpr int unprivileged_id = 65534;
} // namespace

std::vector<std::string> as_unprivileged_user(const std::string& program)
{
    return {setpriv_binary, "--reuid=" + std::to_string(unprivileged_id), "--regid=" + std::to_string(unprivileged_id),
            "--clear-groups", program};
}

void give_to_unprivileged_user(const std::string& dir)
{
    if (chown(dir.c_str(), unprivileged_id, unprivileged_id) != 0)
        return;
    std::error_code ec;
    for (const std::filesystem::directory_entry& e : std::filesystem::recursive_directory_iterator(dir, ec))
        if (chown(e.path().c_str(), unprivileged_id, unprivileged_id) != 0)
            return;
}

std::string make_test_dir(const std::string& name)
{
    std::filesystem::path p = std::filesystem::path(WEXAL2_TEST_TMP) / name;
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p.string();
}

void write_file(const std::string& path, std::string_view content)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

int free_udp_port()
{
    // Below the kernel's range for port-0 binds, so a port handed out here
    // is not taken meanwhile by a test socket that lets the kernel choose;
    // the start differs per test process, as the tests run side by side.
    constexpr int first = 20000;
    constexpr int count = 12000;
    static std::uint32_t next = static_cast<std::uint32_t>(getpid()) * 2654435761u +
                                static_cast<std::uint32_t>(now_ms());
    for (int attempt = 0; attempt < 200; ++attempt) {
        next = next * 1664525u + 1013904223u;
        const int port = first + static_cast<int>((next >> 8) % count);
        Test_Udp probe(port);
        if (probe.port() == port)
            return port;
    }
    Test_Udp probe;
    return probe.port();
}

int free_udp_port_in(int first, int last)
{
    // A start that differs per test process, as the tests run side by side.
    const int count = last - first + 1;
    const int start = static_cast<int>((static_cast<std::uint32_t>(getpid()) * 2654435761u +
                                        static_cast<std::uint32_t>(now_ms())) %
                                       static_cast<std::uint32_t>(count));
    for (int i = 0; i < count; ++i) {
        const int port = first + (start + i) % count;
        Test_Udp probe(port);
        if (probe.port() == port)
            return port;
    }
    return 0;
}

Test_Udp::Test_Udp(int port, int loopback_host)
{
    bind_to(port, htonl(0x7F000000u | static_cast<uint32_t>(loopback_host & 0xFFFFFF)));
}

Test_Udp::Test_Udp(int port, const char* address) { bind_to(port, inet_addr(address)); }

void Test_Udp::bind_to(int port, std::uint32_t address)
{
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
}

Test_Udp::~Test_Udp()
{
    if (fd_ >= 0)
        close(fd_);
}

void Test_Udp::send_to(int port, const void* data, std::size_t size)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd_, data, size, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

bool Test_Udp::receive(std::vector<std::uint8_t>& data, int timeout_ms, int* from_port)
{
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0)
        return false;
    // Into a buffer of the largest datagram and then only its bytes: a
    // vector grown to that size would be cleared on every call.
    std::uint8_t buffer[65536];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0)
        return false;
    data.assign(buffer, buffer + n);
    if (from_port != nullptr)
        *from_port = ntohs(from.sin_port);
    return true;
}

bool Test_Udp::receive(std::string& data, int timeout_ms, int* from_port)
{
    std::vector<std::uint8_t> bytes;
    if (!receive(bytes, timeout_ms, from_port))
        return false;
    data.assign(bytes.begin(), bytes.end());
    return true;
}

std::string connectionless(std::string_view text)
{
    std::string s("\xff\xff\xff\xff", 4);
    s.append(text);
    return s;
}

std::string connectionless_query(int port, std::string_view request, std::string_view reply_start, int timeout_ms)
{
    Test_Udp udp;
    udp.send_to(port, connectionless(request));
    const std::string head = connectionless(reply_start);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return "";
        std::string reply;
        int from = 0;
        if (!udp.receive(reply, static_cast<int>(left), &from))
            return "";
        if (from == port && reply.size() > head.size() && reply.compare(0, head.size(), head) == 0)
            return reply.substr(head.size());
    }
}
