// The built proxy program as a child process for end-to-end tests: a fresh
// test folder with a proxy.ini that switches one game's proxy on at a free
// port (and the public listing off), the program started there on
// 127.0.0.1, and a "q" at the console to stop it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/process.h"

enum class Proxy_Game { quakeworld, quake2, quake3 };

struct Proxy_Process {
    Child_Process process;
    int port = 0;
    // Lines added to proxy.ini ("QW_LOCDIR=locs\r\n" and the like).
    std::string extra_ini;
    // Files laid into the test folder before the program starts (name in
    // the folder, content), e.g. the death-message table "qwstats.ini".
    std::vector<std::pair<std::string, std::string>> files;

    Proxy_Process() = default;
    Proxy_Process(const Proxy_Process&) = delete;
    Proxy_Process& operator=(const Proxy_Process&) = delete;
    ~Proxy_Process();

    // Starts the program in the test folder `name` with "-iproxy.ini
    // -n127.0.0.1" and the options after them; true once it has printed
    // that the game's proxy is initialised on its port.
    bool start(const std::string& name, Proxy_Game game, const std::vector<std::string>& options = {});
    // Reads the console output that waits, so the proxy never blocks on it.
    void drain();
};

// The option that has the proxy connect each client to 127.0.0.1:port.
std::string connect_option(int server_port);

// Two proxies chained by their start-up option, in the test folders
// name + "_upper" and name + "_lower": the lower one connects its player to
// the upper one, which connects on to 127.0.0.1:server_port (0: the upper
// proxy is alone). Empty when both run, else what failed with its output.
std::string start_proxy_chain(Proxy_Process& upper, Proxy_Process& lower, const std::string& name, Proxy_Game game,
                              int server_port);
