// Runs the built program with an ini file and checks what a person sees.
#include <gtest/gtest.h>

#include "support/process.h"

TEST(Startup, BannerInitLinesAndOrderlyShutdown)
{
    std::string dir = make_test_dir("startup_banner");
    write_file(dir + "/proxy.ini", "PUBLIC=no\r\nMAXCLIENTS=4\r\n");
    write_file(dir + "/banip.ini", "10.1.*\n300.1.1.1\n");
    Child_Process p;
    ASSERT_TRUE(p.start({WEXAL2_BINARY, "-iproxy.ini"}, dir));
    ASSERT_TRUE(p.wait_for_output("Init - broadcast ip", 10000)) << p.output();
    p.write_input("q\n");
    EXPECT_EQ(p.wait_exit(10000), 0);
    const std::string& out = p.output();
    EXPECT_EQ(out.rfind("\n\nWexal2 V0.50\n============\n\n", 0), 0u) << out;
    EXPECT_NE(out.find("Init - 1 ips imported from 'banip.ini'\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Init - file not found 'allowip.ini'\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Init - reading initialisation file 'proxy.ini'\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Init - local host name '"), std::string::npos) << out;
    EXPECT_NE(out.find("\n========== shutting down ==========\n\n"), std::string::npos) << out;
    EXPECT_GE(out.size(), 25u);
    EXPECT_EQ(out.substr(out.size() - 25), "\nthanx for using Wexal2!\n") << out;
}
