// The modified-file check on a temporary game folder: file CRCs from pak
// entries and plain files, the answer texts, "failed.log", the refusals, and
// what the checker refuses to read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../quakeworld/qw_fixture.h"
#include "core/common.h"
#include "core/config.h"
#include "core/game_launch.h"
#include "messaging/queries.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& data)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

void put_i32(std::string& s, std::size_t at, u32 v)
{
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A PACK file holding the files.
void write_pak(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& files)
{
    std::string pak(12, '\0');
    pak.replace(0, 4, "PACK");
    std::string dir;
    for (const auto& [name, data] : files) {
        std::string row(64, '\0');
        row.replace(0, name.size(), name);
        put_i32(row, 56, static_cast<u32>(pak.size()));
        put_i32(row, 60, static_cast<u32>(data.size()));
        pak += data;
        dir += row;
    }
    put_i32(pak, 4, static_cast<u32>(pak.size()));
    put_i32(pak, 8, static_cast<u32>(dir.size()));
    write_file(path, pak + dir);
}

u32 crc_of(const std::string& data)
{
    return pak_crc(reinterpret_cast<const unsigned char*>(data.data()), static_cast<long>(data.size()), file_crc_start);
}

ModelCrcCheckTable row(const char* name, u32 crc, u32 alt1 = 0, u32 alt2 = 0)
{
    ModelCrcCheckTable r{};
    for (std::size_t i = 0; name[i] != 0 && i < sizeof r.name - 1; ++i)
        r.name[i] = static_cast<char>(static_cast<u8>(name[i]) ^ filename_key);
    r.crc = crc;
    r.alternative1 = alt1;
    r.alternative2 = alt2;
    return r;
}

std::string hex(u32 v)
{
    char t[16];
    std::snprintf(t, sizeof t, "%x", v);
    return t;
}

class Modified_Check_Test : public Qw_Analyser_Test {
protected:
    void SetUp() override
    {
        Qw_Analyser_Test::SetUp();
        // A folder of each test's own: ctest runs the tests side by side.
        root = fs::path(WEXAL2_TEST_TMP) / "modified_check" /
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(root);
        fs::create_directories(root);
        log_path = (root / "failed.log").string();
        failed_log_name = log_path.c_str();
        job.client_id = p->client_id;
        job.game = 0;
        job.game_dir = root.string();
        job.config_dir = "qw";
        job.hostname = "box server";
        job.have_hostname = true;
        job.server_value = 0;
        modified_ready = 0;
        modified_buffer[0] = 0;
    }
    void TearDown() override
    {
        modified_tables = &builtin_modified_tables;
        failed_log_name = "failed.log";
        Qw_Analyser_Test::TearDown();
    }
    std::string run(const Modified_Tables& tables, u8 mode)
    {
        modified_tables = &tables;
        job.mode = mode;
        modified_check(job);
        EXPECT_EQ(modified_ready.load(), 1);
        EXPECT_EQ(modified_in_progress.load(), 0);
        return modified_buffer;
    }
    std::string log_text() const
    {
        std::ifstream in(log_path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path root;
    std::string log_path;
    Modified_Job job;
};

TEST_F(Modified_Check_Test, ChangedAndMissingFilesAreNamedAndLogged)
{
    const std::string player = "player model", eyes = "eyes", armor = "armour";
    write_pak(root / "id1" / "pak0.pak", {{"progs/player.mdl", player}, {"PROGS/EYES.MDL", eyes}});
    write_file(root / "id1" / "progs" / "armor.mdl", armor);
    const std::vector<ModelCrcCheckTable> rows = {
        row("progs/player.mdl", crc_of(player)),  row("progs/eyes.mdl", 1), row("progs/armor.mdl", 2),
        row("progs/gone1.mdl", 3),                row("progs/gone2.mdl", 4), row("progs/gone3.mdl", 5),
    };
    Modified_Tables t{};
    t.qw_standard_models = rows;
    EXPECT_EQ(run(t, 0), "progs/eyes.mdl changed, progs/armor.mdl changed, progs/gone1.mdl missing and more");
    EXPECT_EQ(log_text(), "progs/eyes.mdl\nprogs/armor.mdl\nprogs/gone1.mdl\nprogs/gone2.mdl\nprogs/gone3.mdl\n");
}

TEST_F(Modified_Check_Test, AlternativeCrcCountsAsTheExpectedOne)
{
    const std::string a = "first", b = "second";
    write_file(root / "id1" / "progs" / "a.mdl", a);
    write_file(root / "qw" / "progs" / "b.mdl", b);  // the base folder of the config, searched last
    const std::vector<ModelCrcCheckTable> rows = {row("progs/a.mdl", 0x1234, 7, crc_of(a)),
                                                  row("progs\\B.mdl", crc_of(b))};
    Modified_Tables t{};
    t.qw_standard_models = rows;
    const u32 sum = 0x1234 + crc_of(b);
    EXPECT_EQ(run(t, 0), "all files unchanged [" + hex(server_checksum(job) + sum) + "]");
    EXPECT_EQ(log_text(), "");
}

TEST_F(Modified_Check_Test, ModesAndTheSaidAnswer)
{
    const std::string map = "box map";
    write_file(root / "id1" / "maps" / "box.bsp", map);
    const std::vector<ModelCrcCheckTable> maps = {row("maps/box.bsp", crc_of(map)), row("maps/dm2.bsp", 9)};
    Modified_Tables t{};
    t.qw_standard_maps = maps;
    const std::string s = hex(server_checksum(job) + crc_of(map));
    job.map = "box";
    EXPECT_EQ(run(t, 1), "standard map [" + s + "] unchanged");
    job.map = "dm2";
    EXPECT_EQ(run(t, 1), "map changed!");
    job.map = "";
    EXPECT_EQ(run(t, 1), "map [" + hex(server_checksum(job)) + "] is no standard map");
    EXPECT_EQ(run(t, 2), ": not available in QuakeWorld!!!");
    EXPECT_EQ(run(t, 9), ": unknown mode!!!");

    // The answer is said by the client it belongs to, once.
    p->stringcmd_code = 4;
    modified_client_id = p->client_id + 1;
    say_modified_answer();
    EXPECT_TRUE(server_records().empty());
    modified_client_id = p->client_id;
    run(t, 2);
    say_modified_answer();
    say_modified_answer();
    const auto said = server_records();
    ASSERT_EQ(said.size(), 1u);
    // The proxy's name and the answer stand apart by one blank, as for every
    // answer.
    EXPECT_EQ(std::string(said[0].begin() + 1, said[0].end() - 1), "say Wexal2 : not available in QuakeWorld!!!");
}

TEST_F(Modified_Check_Test, OnlyRegularFilesAreRead)
{
    fs::create_directories(root / "id1" / "maps");
    ASSERT_EQ(mkfifo((root / "id1" / "maps" / "fifo.bsp").string().c_str(), 0600), 0);
    fs::create_directories(root / "id1" / "maps" / "dir.bsp");
    u32 crc = 0;
    EXPECT_FALSE(check_file_crc(job, "maps/fifo.bsp", crc));
    EXPECT_FALSE(check_file_crc(job, "maps/dir.bsp", crc));
    // A pak that is a FIFO is no pak either.
    ASSERT_EQ(mkfifo((root / "id1" / "pak0.pak").string().c_str(), 0600), 0);
    write_file(root / "id1" / "maps" / "box.bsp", "x");
    EXPECT_TRUE(check_file_crc(job, "maps/box.bsp", crc));
    EXPECT_EQ(crc, crc_of("x"));
}

TEST_F(Modified_Check_Test, QueryRefusalsAndScrambledNames)
{
    p->stringcmd_code = 4;
    p->client_addr.sin_addr.s_addr = htonl(0x7F000002);  // another game on this host
    p->client_addr.sin_port = htons(27002);
    game_started_by_proxy = 0;
    handle_chat_query("modified\n", 0);
    game_started_by_proxy = 1;
    received_packet_time += 20;
    handle_chat_query("modified map\n", 0);  // this client is not the proxy's own game
    game_started_by_proxy = 0;
    std::vector<std::string> said;
    for (const Bytes& r : server_records())
        said.emplace_back(r.begin() + 1, r.end() - 1);
    EXPECT_EQ(said, (std::vector<std::string>{"say Wexal2: the game was not started by this proxy",
                                              "say Wexal2: this player is not the proxy's own game"}));
    EXPECT_EQ(modified_in_progress.load(), 0);

    const ModelCrcCheckTable r = row("models/weapons/v_rail/tris.md2", 1);
    EXPECT_NE(std::string(r.name), "models/weapons/v_rail/tris.md2");
    EXPECT_STREQ(decode_filename(r.name), "models/weapons/v_rail/tris.md2");
    // A name that fills its 48 bytes ends there: the CRCs behind it are no
    // part of it.
    const std::string long_name(48, 'n');
    ModelCrcCheckTable full{};
    for (std::size_t i = 0; i < sizeof full.name; ++i)
        full.name[i] = static_cast<char>('n' ^ filename_key);
    full.crc = full.alternative1 = full.alternative2 = 0x41414141u;
    EXPECT_EQ(std::string(decode_filename(full.name)), long_name);
}

// An answer that waits for a client who has left is never said: it no
// longer keeps the next query out, while an answer for a client who is
// still there does.
TEST_F(Modified_Check_Test, AnAnswerForAClientWhoLeftDoesNotBlockTheNextQuery)
{
    const process_t game = process_start({"/bin/sleep", "30"}, "/");
    ASSERT_NE(game, 0);
    proxy_game_pid = game;
    game_started_by_proxy = 1;
    game_already_running = 0;
    game_is_known = 1;
    p->settings.modified = 1;
    p->stringcmd_code = 4;
    p->client_addr.sin_addr.s_addr = htonl(0x7F000001);
    p->client_addr.sin_port = htons(27001);
    local_host_ip = htonl(0x7F000001);
    first_client_port = 27001;

    auto said = [&] {
        std::vector<std::string> out;
        for (const Bytes& r : server_records())
            out.emplace_back(r.begin() + 1, r.end() - 1);
        return out;
    };
    auto wait_for_check = [] {
        for (int i = 0; i < 500 && modified_in_progress != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return modified_in_progress == 0;
    };
    modified_ready = 1;
    modified_client_id = p->client_id;
    handle_chat_query("modified map\n", 0);
    EXPECT_EQ(said(), std::vector<std::string>{"say Wexal2: a file check is running"});

    modified_ready = 1;
    modified_client_id = p->client_id + 100;  // that client has left
    received_packet_time += 20;
    handle_chat_query("modified map\n", 0);
    ASSERT_TRUE(wait_for_check());
    EXPECT_TRUE(said().empty());
    EXPECT_EQ(modified_client_id, p->client_id);
    say_modified_answer();
    const std::vector<std::string> answer = said();
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].rfind("say Wexal2 map [", 0), 0u) << answer[0];

    kill(static_cast<pid_t>(game), SIGKILL);
    for (int i = 0; i < 100 && process_running(game); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    proxy_game_pid = 0;
    game_started_by_proxy = game_is_known = 0;
    game_already_running = 1;
}

} // namespace
