#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/clients.h"
#include "core/common.h"
#include "core/config.h"
#include "core/console.h"
#include "support/process.h"

namespace {

std::string run_line(const char* line, bool* fwip = nullptr)
{
    testing::internal::CaptureStdout();
    bool f = console_command(line);
    std::fflush(stdout);
    if (fwip != nullptr)
        *fwip = f;
    return testing::internal::GetCapturedStdout();
}

} // namespace

TEST(Console, CommandsAndTheirAnswers)
{
    reset_config();
    fw_addr.sin_addr.s_addr = htonl(0x7F000001);
    fw_addr.sin_port = htons(40000);
    struct Case {
        const char* line;
        const char* answer;
        bool fwip;
    };
    const Case cases[] = {
        {"h",
         "\n]Commands:\n]s              : status\n]v              : verbose on/off\n]fwip[=ip:port] : set new "
         "forwarding ip\n]h              : help\n]q              : quit\n\n",
         false},
        {"", "", false},
        {"Q", "\n]unknown command 'Q'\n]type h for Command list\n\n", false},
        {"fw", "\n]unknown command 'fw'\n]type h for Command list\n\n", false},
        // A port above 32767 is shown as a positive number.
        {"fwip", "\n]current forwarding ip : 127.0.0.1:40000\n\n", true},
        {"fwipx", "\n]current forwarding ip : 127.0.0.1:40000\n\n", true},
        // Without a port the forwarding port stays.
        {"fwip=127.0.0.2", "\n]new forwarding ip : 127.0.0.2:40000\n\n", true},
        {"fwip=127.0.0.3:27501", "\n]new forwarding ip : 127.0.0.3:27501\n\n", true},
        {"fwip=127.0.0.4:0", "", true},
        {"v", "\n]verbose mode activated\n\n", false},
        {"v", "\n]verbose mode deactivated\n\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        bool fwip = false;
        EXPECT_EQ(run_line(c.line, &fwip), c.answer);
        EXPECT_EQ(fwip, c.fwip);
    }
    EXPECT_EQ(fw_addr.sin_addr.s_addr, htonl(0x7F000003));
    EXPECT_EQ(verbose_print.load(), &fprintf_dummy);
    EXPECT_EQ(wexal_shutdown, 0);
    EXPECT_EQ(run_line("q"), "\n========== shutting down ==========\n\n");
    EXPECT_EQ(wexal_shutdown, 1);
}

TEST(Console, QuietConsoleStillActs)
{
    reset_config();
    console_print = &fprintf_dummy;
    EXPECT_EQ(run_line("q"), "");
    EXPECT_EQ(wexal_shutdown, 1);
    console_print = &std::fprintf;
}

TEST(Console, StatusShowsTheGameProxies)
{
    reset_config();
    startup_date = std::tm{};
    startup_date.tm_year = 126;
    startup_date.tm_mon = 11;
    startup_date.tm_mday = 16;
    startup_date.tm_wday = 3;
    startup_date.tm_hour = 9;
    startup_date.tm_min = 5;
    std::string plain = run_line("s");
    EXPECT_EQ(plain.rfind("\n]Wexal2 V0.50 started on Wednesday 16 Dec 2026 at 09:05\n", 0), 0u) << plain;
    EXPECT_EQ(plain.find("Proxy Port"), std::string::npos);
    qw_proxy = 1;
    qw_port = 27501;
    std::string with_qw = run_line("s");
    EXPECT_NE(with_qw.find("\n\n]QW Proxy Port      : 27501\n"), std::string::npos) << with_qw;
    EXPECT_EQ(with_qw.find("Q2 Proxy Port"), std::string::npos);
}

// "fwip=NAME" does not wait for the name look-up: the console takes the
// next line ("q") while the name is still looked up, and the address
// changes once the look-up has ended. A name that cannot be found leaves
// the address as it was.
TEST(Console, ForwardingHostNameIsLookedUpWithoutBlocking)
{
    reset_config();
    fw_addr.sin_family = AF_INET;
    fw_addr.sin_addr.s_addr = htonl(0x7F000001);
    fw_addr.sin_port = htons(40000);
    static std::atomic<bool> released{false};
    released = false;
    // Waits for the test, but never for ever.
    resolve_ipv4 = [](const char* host) -> u32 {
        for (int i = 0; i < 500 && !released; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return std::string(host) == "game.example" ? htonl(0x7F000009) : 0xFFFFFFFFu;
    };
    auto settled = [] {
        for (int i = 0; i < 500 && lookups_running() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    EXPECT_EQ(run_line("fwip=game.example:27600"), "resolving 'game.example'\n");
    EXPECT_EQ(run_line("fwip=other.example"), "\n]still resolving 'game.example'\n\n");
    EXPECT_EQ(run_line("q"), "\n========== shutting down ==========\n\n");
    EXPECT_EQ(wexal_shutdown, 1);
    EXPECT_FALSE(released.load());  // "q" came while the name was looked up
    EXPECT_EQ(fw_addr.sin_addr.s_addr, htonl(0x7F000001));
    released = true;
    settled();
    EXPECT_EQ(run_line("fwip"), "\n]new forwarding ip : 127.0.0.9:27600\n\n\n]current forwarding ip : 127.0.0.9:27600\n\n");

    EXPECT_EQ(run_line("fwip=nowhere.example"), "resolving 'nowhere.example'\n");
    settled();
    EXPECT_EQ(run_line("fwip"), "Illegal IP Address 'nowhere.example'\n\n]current forwarding ip : 127.0.0.9:27600\n\n");
    resolve_ipv4 = platform_resolve_ipv4;
    wexal_shutdown = 0;
}

// The forwarding proxy's lines while it runs, between the game proxies and
// the masters; a port above 32767 is shown as the positive number.
TEST(Console, StatusShowsTheForwardingProxyWhileItRuns)
{
    reset_config();
    qw_proxy = 1;
    qw_port = 27501;
    EXPECT_EQ(run_line("s").find("FW Proxy"), std::string::npos);
    fw_proxy = 1;
    fw_client_port = 40000;
    fw_maxclients = 4;
    fw_addr.sin_addr.s_addr = htonl(0x7F000002);
    fw_addr.sin_port = htons(27500);
    qw_master = 1;
    qw_master_port = 27000;
    const std::string status = run_line("s");
    const std::string fw_lines = "connected Clients  : 0\n\n]FW Proxy Port      : 40000\n]forwarding to      : "
                                 "127.0.0.2:27500\n]max Clients        : 4\n]connected Clients  : 0\n\n]QW Master";
    EXPECT_NE(status.find(fw_lines), std::string::npos) << status;
    fw_proxy = 0;
    qw_master = 0;
}
