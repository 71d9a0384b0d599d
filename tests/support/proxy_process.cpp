#include "support/proxy_process.h"

#include <cstdlib>

Proxy_Process::~Proxy_Process()
{
    if (process.running()) {
        process.write_input("q\n");
        if (process.wait_exit(5000) == -1)
            process.kill_now();
    }
}

bool Proxy_Process::start(const std::string& name, Proxy_Game game, const std::vector<std::string>& options)
{
    std::string dir = make_test_dir(name);
    for (const auto& [file, content] : files)
        write_file(dir + "/" + file, content);
    const bool q2 = game == Proxy_Game::quake2;
    const bool q3 = game == Proxy_Game::quake3;
    // A port taken by another test between the probe and the proxy's bind
    // ends the program with its bind error: start again on another one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        port = free_udp_port();
        const std::string p = std::to_string(port);
        // Quake 3 leaves the QuakeWorld proxy to its default (off), so that
        // the extra lines may switch it on.
        const std::string ini = q3   ? "Q3_PROXY=yes\r\nQ3_PROXYPORT=" + p + "\r\nPUBLIC=no\r\n"
                                : q2 ? "QW_PROXY=no\r\nQ2_PROXY=yes\r\nQ2_PROXYPORT=" + p + "\r\nPUBLIC=no\r\n"
                                     : "QW_PROXY=yes\r\nQW_PROXYPORT=" + p + "\r\nPUBLIC=no\r\n";
        write_file(dir + "/proxy.ini", ini + extra_ini);
        // Another build of the program may be named for a measurement.
        const char* binary = std::getenv("WEXAL2_PROXY_BINARY");
        std::vector<std::string> argv = {binary != nullptr ? binary : WEXAL2_BINARY, "-iproxy.ini", "-n127.0.0.1"};
        argv.insert(argv.end(), options.begin(), options.end());
        if (!process.start(argv, dir))
            return false;
        if (process.wait_for_output(std::string(q3 ? "Q3" : q2 ? "Q2" : "QW") + " Proxy - initialised on Port " + p,
                                    10000))
            return true;
        process.wait_exit(2000);
    }
    return false;
}

void Proxy_Process::drain() { process.wait_for_output("\x01\x02never", 0, process.output().size()); }

std::string connect_option(int server_port) { return "-c127.0.0.1:" + std::to_string(server_port); }

std::string start_proxy_chain(Proxy_Process& upper, Proxy_Process& lower, const std::string& name, Proxy_Game game,
                              int server_port)
{
    std::vector<std::string> upper_options;
    if (server_port != 0)
        upper_options.push_back(connect_option(server_port));
    if (!upper.start(name + "_upper", game, upper_options))
        return "the upper proxy did not start:\n" + upper.process.output();
    if (!lower.start(name + "_lower", game, {connect_option(upper.port)}))
        return "the lower proxy did not start:\n" + lower.process.output();
    return "";
}
