// Seventy game clients at once, each sent by ".connect" through the proxy to
// a scripted server that answers every challenge request with a print:
// every client hears its server, the Linux program and, under wine, the
// Windows program, whose wait must cover more sockets than one Winsock set
// of 64 holds.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/qw_client.h"

namespace {

constexpr int client_count = 70;
const std::string server_text = "the server hears you\n";

std::int64_t now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool on_path(const std::string& program)
{
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return false;
    std::string rest = path;
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string dir = rest.substr(0, colon);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
        if (colon == std::string::npos)
            break;
        rest = rest.substr(colon + 1);
    }
    return false;
}

bool heard_server(const Qw_Client& c)
{
    for (const Qw_Print& p : c.prints())
        if (p.text.find(server_text) != std::string::npos)
            return true;
    return false;
}

// Starts the program (argv without its options) in the folder, connects the
// clients one after the other and runs them all until each has heard the
// server or the time is up; returns how many heard it.
int clients_that_hear_their_server(const std::vector<std::string>& program, const std::string& folder,
                                   int start_ms, std::string* log)
{
    Test_Udp server;
    const std::string dir = make_test_dir(folder);
    std::vector<std::string> argv = program;
    argv.insert(argv.end(), {"-iproxy.ini", "-n127.0.0.1"});
    Child_Process proxy;
    int port = 0;
    // A port taken by another test between the probe and the bind ends the
    // program with its bind error: start again on another one.
    for (int attempt = 0; attempt < 3 && port == 0; ++attempt) {
        const int probe = free_udp_port();
        write_file(dir + "/proxy.ini", "QW_PROXY=yes\r\nQW_PROXYPORT=" + std::to_string(probe)
                                           + "\r\nQ2_PROXY=no\r\nQ3_PROXY=no\r\nPUBLIC=no\r\nMAXCLIENTS=100\r\n");
        if (!proxy.start(argv, dir))
            return -1;
        if (proxy.wait_for_output("QW Proxy - initialised on Port " + std::to_string(probe), start_ms))
            port = probe;
        else if (proxy.wait_exit(5000) == -1)
            break;
    }
    if (port == 0) {
        *log = proxy.output();
        proxy.kill_now();
        return -1;
    }

    // The server answers every challenge request, from whichever of the
    // proxy's sockets it comes, with a print; the proxy's console is read
    // so that it never waits on it.
    auto serve = [&] {
        std::string request;
        int from = 0;
        while (server.receive(request, 0, &from))
            if (request == connectionless("getchallenge\n"))
                server.send_to(from, connectionless("n" + server_text));
        proxy.wait_for_output("\x01\x02never", 1, proxy.output().size());
    };
    std::vector<std::unique_ptr<Qw_Client>> clients;
    for (int i = 0; i < client_count; ++i) {
        Qw_Client_Options options;
        options.name = "player" + std::to_string(i);
        options.qport = 2000 + i;
        // Moves at rates of their own, as players' clients send them: the
        // packets of the many clients reach the proxy interleaved in ever
        // changing order, never in lock step.
        options.frame_ms = 70 + (i * 7) % 41;
        clients.push_back(std::make_unique<Qw_Client>(port, options));
        if (!clients.back()->connect(15000)) {
            *log = "client " + std::to_string(i) + " not admitted: " + clients.back()->rejection() + "\n"
                + proxy.output();
            return i;
        }
    }
    // All of them at once: each signs on to the proxy's own world, then
    // types ".connect" to the server, and waits for its answer.
    std::vector<bool> sent(clients.size(), false);
    const std::int64_t end = now_ms() + 60000;
    int heard = 0;
    while (now_ms() < end) {
        heard = 0;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            Qw_Client& c = *clients[i];
            c.step();
            if (!sent[i] && c.in_game()) {
                c.send_command("say .connect 127.0.0.1:" + std::to_string(server.port()));
                sent[i] = true;
            }
            heard += heard_server(c) ? 1 : 0;
        }
        if (heard == client_count)
            break;
        serve();
    }
    proxy.write_input("q\n");
    proxy.wait_exit(20000);
    *log = proxy.output();
    for (std::size_t i = 0; i < clients.size(); ++i)
        if (!heard_server(*clients[i]))
            *log += "client " + std::to_string(i) + (sent[i] ? " typed .connect but" : " never signed on and")
                + " heard nothing from its server\n";
    return heard;
}

} // namespace

TEST(ManyClientsEndToEnd, SeventyClientsEachHearTheirServer)
{
    std::string log;
    EXPECT_EQ(clients_that_hear_their_server({WEXAL2_BINARY}, "many_clients_linux", 10000, &log), client_count)
        << log;
}

TEST(ManyClientsEndToEnd, SeventyClientsEachHearTheirServerOnWindows)
{
    const std::string exe = WEXAL2_WINDOWS_BINARY;
    struct stat st{};
    if (stat(exe.c_str(), &st) != 0)
        GTEST_SKIP() << "no Windows build at " << exe << " (scripts/setup.sh cross-builds it)";
    if (!on_path("wine"))
        GTEST_SKIP() << "wine is not installed";
    setenv("WINEDEBUG", "-all", 1);
    std::string log;
    // wine may first have to lay out its folder.
    EXPECT_EQ(clients_that_hear_their_server({"wine", exe}, "many_clients_windows", 180000, &log), client_count)
        << log;
}
