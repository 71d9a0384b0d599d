// Test helpers for the real game clients that players use (ezquake, the
// q2pro client, the OpenArena client). Each real-client test binary runs in
// a network namespace of its own with only the loopback interface up (see
// tests/realclients/private_net.sh), so the clients, the servers and the
// proxies it starts can reach nothing beyond 127.0.0.1 and never meet the
// ports of another test. The clients draw into a virtual X display with
// Mesa's software renderer; their game data comes from the generators in
// the shared realclients folder, written afresh for each test.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.h"

namespace realclients {

// Empty when the real-client tests can run here, else why they skip (no
// private network, a missing program or generator).
std::string missing_private_network();
std::string missing_program(const std::string& path);

// The folder with the game-data generators: WEXAL2_REALCLIENTS_DIR, or the
// shared folder beside the source tree.
std::string generators_dir();
// Runs a generator script (python3) with its arguments; false with its
// output in *output when it fails.
bool run_generator(const std::string& script, const std::vector<std::string>& args, std::string* output = nullptr);

// A virtual X display (Xvfb) that picks a free display number itself.
class Virtual_Display {
public:
    Virtual_Display() = default;
    ~Virtual_Display();
    Virtual_Display(const Virtual_Display&) = delete;
    Virtual_Display& operator=(const Virtual_Display&) = delete;

    bool start(int timeout_ms = 15000);
    // ":N", the value for DISPLAY.
    const std::string& name() const { return name_; }

private:
    Child_Process process_;
    std::string name_;
};

// The environment a client process starts with: this process's own, with
// the display, the software renderer, no sound and the given HOME.
std::vector<std::string> client_environment(const Virtual_Display& display, const std::string& home);

// A child process started with a given environment, its output into a file
// (real clients write much; the tests read their console logs instead).
class Logged_Process {
public:
    Logged_Process() = default;
    ~Logged_Process();
    Logged_Process(const Logged_Process&) = delete;
    Logged_Process& operator=(const Logged_Process&) = delete;

    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& cwd,
               const std::string& output_file);
    bool running();
    void stop();
    int pid() const { return pid_; }

private:
    int pid_ = -1;
};

// The whole text of a file, "" when it is not there.
std::string file_text(const std::string& path);
// Waits until the text that read gives holds needle after offset from;
// false on time-out. The found offset (just past the needle) goes to
// *found_end.
bool wait_for_text(const std::function<std::string()>& read, std::string_view needle, int timeout_ms,
                   std::size_t from = 0, std::size_t* found_end = nullptr);
// Waits until the file holds needle after offset from; false on time-out.
// The found offset (just past the needle) goes to *found_end.
bool wait_for_file_text(const std::string& path, std::string_view needle, int timeout_ms, std::size_t from = 0,
                        std::size_t* found_end = nullptr);
// How often needle occurs in text.
int count_text(std::string_view text, std::string_view needle);

// Sends a key press to the window that has the focus on the display
// (xdotool); false when xdotool failed.
bool press_key(const Virtual_Display& display, const std::string& key);

void sleep_ms(int ms);

}  // namespace realclients
