// The OpenArena client and server (Debian's openarena and
// openarena-server, both the ioquake3 engine) for the real-client tests of
// the Quake 3 handshake. The client draws into a virtual display and writes
// its console to HOME/baseoa/qconsole.log; the dedicated server refuses to
// run as root, so it runs as the unprivileged user 65534 in a folder of its
// own and reads console commands on its standard input.
#pragma once

#include <string>
#include <vector>

#include "support/process.h"
#include "support/real_clients.h"

namespace openarena {

// Empty when the client (or the server) and its game data are installed,
// else what is missing.
std::string missing_client();
std::string missing_server();

class Client {
public:
    // Starts the client in dir (its HOME and home path) with the display,
    // the extra "+set" pairs and "+connect 127.0.0.1:port" last.
    bool start(const realclients::Virtual_Display& display, const std::string& dir, int port,
               const std::vector<std::string>& extra_args = {});
    void stop() { process_.stop(); }
    bool running() { return process_.running(); }
    const std::string& log_path() const { return log_; }
    std::string log() const { return realclients::file_text(log_); }

private:
    realclients::Logged_Process process_;
    std::string log_;
};

class Server {
public:
    Server() = default;
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Starts a deathmatch server on oa_dm1 at a free 127.0.0.1 port and
    // waits until it answers a connectionless "getstatus".
    bool start(int timeout_ms = 20000);
    void stop();
    int port() const { return port_; }
    // Reads what the server has printed so far.
    const std::string& output()
    {
        process_.wait_for_output("\x01\x02never", 0, process_.output().size());
        return process_.output();
    }

private:
    Child_Process process_;
    std::string dir_;
    int port_ = 0;
};

}  // namespace openarena
