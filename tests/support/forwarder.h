// The built program as a forwarding proxy for end-to-end tests: started in
// a fresh test folder with its ini lines, its port read from its start
// line, its console status asked for.
#pragma once

#include <cstdlib>
#include <string>

#include "support/mvdsv.h"
#include "support/process.h"
#include "support/qw_client.h"

struct Forwarder {
    Child_Process process;
    int port = 0;

    // Starts the program in a fresh folder with the ini lines; true once the
    // forwarder's start line is there (its port read from it).
    bool start(const std::string& name, const std::string& ini)
    {
        const std::string dir = make_test_dir(name);
        write_file(dir + "/proxy.ini", ini);
        if (!process.start({WEXAL2_BINARY, "-iproxy.ini", "-n127.0.0.1"}, dir))
            return false;
        const std::string line = "FW Proxy - initialised on Port ";
        if (!process.wait_for_output(line, 10000))
            return false;
        process.wait_for_output("\n\n", 2000, process.output().find(line));
        port = std::atoi(process.output().c_str() + process.output().find(line) + line.size());
        return port > 0;
    }
    void drain() { process.wait_for_output("\x01\x02never", 1, process.output().size()); }
    // The console status report.
    std::string status()
    {
        const std::size_t from = process.output().size();
        process.write_input("s\n");
        process.wait_for_output("connected Clients  : ", 3000, process.output().find("FW Proxy Port", from));
        process.wait_for_output("\n\n", 3000, from + 1);
        return process.output().substr(from);
    }
    ~Forwarder()
    {
        if (process.running()) {
            process.write_input("q\n");
            if (process.wait_exit(10000) == -1)
                process.kill_now();
        }
    }
};

inline std::string forwarder_ini(int listen_port, int target_port, const std::string& more = "")
{
    return "QW_PROXY=no\nQ2_PROXY=no\nPUBLIC=no\nFW_PROXY=yes\nFW_LISTENPORT=" + std::to_string(listen_port) +
           "\nFW_IPADDRESS=127.0.0.1:" + std::to_string(target_port) + "\n" + more;
}


// A scripted player's options that keep the server and the forwarder
// served while it waits.
inline Qw_Client_Options forwarded_player(const std::string& name, Mvdsv_Server& server, Forwarder& fw)
{
    Qw_Client_Options options;
    options.name = name;
    options.idle = [&server, &fw] {
        server.pump();
        fw.drain();
    };
    return options;
}
