// The scripted Quake 2 server and client run side by side in one test.
#pragma once

#include <chrono>
#include <functional>

#include "support/q2_client.h"
#include "support/q2_server.h"

namespace q2test {

// Steps both ends in turn until done() holds or the time is up.
inline bool run_both(Server& server, Client& client, const std::function<bool()>& done, int timeout_ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done() && std::chrono::steady_clock::now() < end) {
        server.step(2);
        client.step(2);
    }
    return done();
}

} // namespace q2test
