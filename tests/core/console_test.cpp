#include <gtest/gtest.h>

#include <string>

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
