// Team and sound triggers: the sound-name rule, the Intelli Triggers rule
// in both games, the sound queue, sound lengths from tiny pak files and
// plain files, and the Quake 2 took detection.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../quake2/q2_fixture.h"
#include "../quakeworld/qw_fixture.h"
#include "core/common.h"
#include "core/config.h"
#include "messaging/triggers.h"
#include "quakeworld/model_names.h"

namespace {

namespace fs = std::filesystem;

// The first 36 bytes of a RIFF/WAVE file with the given format.
std::string wav_header(int channels, u32 rate, int bits)
{
    std::string h(36, '\0');
    h.replace(0, 4, "RIFF");
    h.replace(8, 8, "WAVEfmt ");
    h[22] = static_cast<char>(channels);
    for (int i = 0; i < 4; ++i)
        h[24 + i] = static_cast<char>((rate >> (8 * i)) & 0xFF);
    h[34] = static_cast<char>(bits);
    return h;
}

struct Pak_Entry {
    std::string name;
    std::string data;   // written at the entry's offset
    i32 length;         // the length the directory claims
};

void put_i32(std::string& s, std::size_t at, i32 v)
{
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>((static_cast<u32>(v) >> (8 * i)) & 0xFF);
}

// A PACK file: header, the entries' data, then the directory.
void write_pak(const fs::path& path, const std::vector<Pak_Entry>& entries)
{
    std::string file(12, '\0');
    file.replace(0, 4, "PACK");
    std::vector<i32> offsets;
    for (const Pak_Entry& e : entries) {
        offsets.push_back(static_cast<i32>(file.size()));
        file += e.data;
    }
    const i32 dir = static_cast<i32>(file.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::string row(64, '\0');
        row.replace(0, entries[i].name.size(), entries[i].name);
        put_i32(row, 56, offsets[i]);
        put_i32(row, 60, entries[i].length);
        file += row;
    }
    put_i32(file, 4, dir);
    put_i32(file, 8, static_cast<i32>(64 * entries.size()));
    fs::create_directories(path.parent_path());
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
}

void write_file(const fs::path& path, const std::string& data)
{
    fs::create_directories(path.parent_path());
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

std::vector<std::string> stuffs(const std::vector<Bytes>& records, u8 code)
{
    std::vector<std::string> out;
    for (const Bytes& r : records)
        if (r.size() >= 2 && r[0] == code)
            out.emplace_back(r.begin() + 1, r.end() - 1);
    return out;
}

TEST(SoundNames, OnlyPlainRelativeSoundPathsPass)
{
    const std::pair<const char*, bool> cases[] = {
        {"misc/talk.wav", true},  {"misc/talk", true},     {"a-b_c.9/x.wav", true}, {"", false},
        {"../x", false},          {"misc/../../x", false}, {"/etc/passwd", false},  {"x;quit", false},
        {"a b", false},           {"a\"b", false},         {"a\\b", false},         {"c:x", false},
        {"a\nb", false},          {"\xe1" "b", false},
    };
    for (const auto& [name, safe] : cases)
        EXPECT_EQ(sound_name_safe(name), safe) << name;
    EXPECT_TRUE(sound_name_safe(std::string(sound_name_limit, 'a')));
    EXPECT_FALSE(sound_name_safe(std::string(sound_name_limit + 1, 'a')));
}

class Qw_Trigger_Test : public Qw_Analyser_Test {
protected:
    void SetUp() override
    {
        Qw_Analyser_Test::SetUp();
        p->player_num = 0;
    }
};

TEST_F(Qw_Trigger_Test, IntelliTriggersNeedATeammateInAGameThatRuns)
{
    struct Case {
        const char* what;
        u8 intelli, teamplay, spectator, kombat;
        int teammate_slot;  // -1 none
        bool sent;
    };
    const Case cases[] = {
        {"off: always", 0, 0, 0, 0, -1, true},
        {"no teammate", 1, 1, 0, 0, -1, false},
        {"a teammate", 1, 1, 0, 0, 3, true},
        {"only the player himself", 1, 1, 0, 0, 0, false},
        {"teamplay 0", 1, 0, 0, 0, 3, false},
        {"spectator", 1, 1, 1, 0, 3, false},
        {"Kombat Teams standby", 1, 1, 0, 1, 3, false},
        {"Kombat Teams countdown", 1, 1, 0, 2, 3, false},
        {"Kombat Teams running", 1, 1, 0, 3, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (QW_Player& pl : qw->players)
            pl.active = pl.teammate = 0;
        if (c.teammate_slot >= 0)
            qw->players[c.teammate_slot].active = qw->players[c.teammate_slot].teammate = 1;
        p->settings.intellitriggers = c.intelli;
        qw->teamplay = c.teamplay;
        qw->spectator = c.spectator;
        qw->kombat_mode = c.kombat;
        client_records();
        call_team_alias("f_death\n");
        EXPECT_EQ(stuffs(client_records(), 9).size(), c.sent ? 1u : 0u);
    }
}

TEST_F(Qw_Trigger_Test, SoundQueuePlaysDueSoundsAndHoldsTen)
{
    received_packet_time = 1000;
    for (int i = 0; i < 11; ++i)
        add_soundtrigger(("s" + std::to_string(i)).c_str(), i < 5 ? 999 : 1003);
    add_soundtrigger("../bad", 999);
    int held = 0;
    for (const Sound_Trigger& t : p->soundtriggers)
        held += t.sound != nullptr;
    EXPECT_EQ(held, 10);
    client_records();
    soundtrigger_control();
    EXPECT_EQ(stuffs(client_records(), 9),
              (std::vector<std::string>{"play s0\n", "play s1\n", "play s2\n", "play s3\n", "play s4\n"}));
    soundtrigger_control();
    EXPECT_TRUE(client_records().empty());
    received_packet_time = 1003;
    soundtrigger_control();
    EXPECT_EQ(stuffs(client_records(), 9).size(), 5u);  // s10 was dropped
    add_soundtrigger("again", 1003);  // slots are free again
    EXPECT_STREQ(p->soundtriggers[0].sound, "again");
}

class Sound_Length_Test : public Q2_Profile_Test {
protected:
    void SetUp() override
    {
        Q2_Profile_Test::SetUp();
        // A folder of each test's own: ctest runs the tests side by side.
        root = fs::path(WEXAL2_TEST_TMP) / "sound_lengths" /
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(root);
        fs::create_directories(root);
        game_dir = root.string();
        saved_dir = PROXY_GAME_DIR;
        saved_config = PROXY_CONFIG_DIR;
        PROXY_GAME_DIR = game_dir.data();
        PROXY_CONFIG_DIR = "baseq2";
    }
    void TearDown() override
    {
        PROXY_GAME_DIR = saved_dir;
        PROXY_CONFIG_DIR = saved_config;
        Q2_Profile_Test::TearDown();
    }
    fs::path root;
    std::string game_dir;
    char* saved_dir = nullptr;
    const char* saved_config = nullptr;
};

TEST_F(Sound_Length_Test, LengthsFromPakFilesAndPlainFiles)
{
    const fs::path base = root / "baseq2";
    const std::string mono16 = wav_header(1, 11025, 16);  // 22050 bytes a second
    write_pak(base / "pak0.pak", {{"sound/misc/talk.wav", mono16, 22050 * 5}});
    // pak1 and pak2 are missing: Quake 2 goes on with pak3, whose entry
    // (upper case) wins over pak0's.
    write_pak(base / "pak3.pak", {{"SOUND/MISC/TALK.WAV", mono16, 22050 * 2 + 100},
                                  {"sound/tiny.wav", mono16, 1000},
                                  {"sound/broken.wav", wav_header(0, 11025, 16), 50000},
                                  {"sound/huge.wav", wav_header(2, 0x80000000u, 16), 1000}});
    write_file(base / "sound" / "plain.wav", wav_header(1, 8000, 8) + std::string(16010, 'x'));
    write_file(root / "mod" / "sound" / "modonly.wav", wav_header(1, 8000, 8) + std::string(8000 * 3, 'x'));
    fs::create_directories(base / "sound" / "dir.wav");

    struct Case {
        const char* gamedir;
        const char* name;
        u32 seconds;
    };
    const Case cases[] = {
        {"", "misc/talk", 2},        {"", "misc/talk.wav", 2},  {"", "MISC/Talk.wav", 2},
        {"", "tiny", 1},             {"", "broken", 0},         {"", "huge", 1},
        {"", "plain", 2},            {"", "missing", 0},        {"", "../baseq2/sound/plain", 0},
        {"", "dir", 0},              {"mod", "modonly", 3},     {"", "modonly", 0},
        {"../mod", "modonly", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.gamedir) + " " + c.name);
        std::snprintf(p->gamedir, sizeof p->gamedir, "%s", c.gamedir);
        EXPECT_EQ(get_sound_file_time(c.name), c.seconds);
    }
}

TEST_F(Sound_Length_Test, QuakeWorldStopsAtTheFirstMissingPak)
{
    const std::string mono16 = wav_header(1, 11025, 16);
    write_pak(root / "id1" / "pak1.pak", {{"sound/misc/talk.wav", mono16, 22050 * 4}});
    Wav_File_Header h{};
    EXPECT_EQ(get_pak_file_sound_header((root / "id1").string().c_str(), "sound/misc/talk.wav", h, true), 0u);
    EXPECT_EQ(get_pak_file_sound_header((root / "id1").string().c_str(), "sound/misc/talk.wav", h, false),
              22050u * 4);
    EXPECT_EQ(h.channels, 1);
    EXPECT_EQ(h.samples_per_sec, 11025u);
    EXPECT_EQ(h.bits_per_sample, 16);
}

TEST_F(Q2_Profile_Test, TookDetectionNamesTheNearestVanishedItem)
{
    own_free(&q2_model_names[5].model);
    own_free(&q2_model_names[6].model);
    q2_model_names[5] = {own_strdup("models/items/armor/body/tris.md2"), own_strdup("ra"), own_strdup("Body Armor"), 0, 0, 1};
    q2_model_names[6] = {own_strdup("models/items/ammo/shells/tris.md2"), own_strdup("sh"), own_strdup("Shells"), 0, 0, 0};
    q2->configstring_rows[32 + 7] = 5;
    q2->configstring_rows[32 + 8] = 6;
    q2->previous_frame_slot = 0;
    q2->frame_slot = 1;
    q2->frames[0].count = 3;
    q2->frames[0].entities[0] = 10;
    q2->frames[0].entities[1] = 11;
    q2->frames[0].entities[2] = 12;
    q2->frames[1].count = 1;
    q2->frames[1].entities[0] = 12;
    q2->entities[10].modelindex[0] = 7;
    q2->entities[11].modelindex[0] = 8;
    q2->entities[12].modelindex[0] = 7;
    p->settings.tooktrigger = 1;

    struct Case {
        i16 armour_x, shells_x;
        const char* took;
        bool trigger;
    };
    const Case cases[] = {
        {100, 50, "Shells", false},      // the shells are nearer: no took flag
        {50, 100, "Body Armor", true},   // the armour is nearer and has it
        {100, -100, "Body Armor", true},  // as near: the first of the list
    };
    for (const Case& c : cases) {
        q2->entities[10].origin[0] = c.armour_x;
        q2->entities[11].origin[0] = c.shells_x;
        p->client_queue_length = 0;
        q2_check_frame_difference();
        EXPECT_STREQ(p->took_item_long, c.took);
        const auto records = client_records();
        EXPECT_EQ(records.size(), c.trigger ? 1u : 0u);
        if (c.trigger) {
            EXPECT_EQ(record_text(records[0], 1), "p_took\n");
        }
    }
    EXPECT_STREQ(p->took_trigger_item, "ra");
}

} // namespace
