#include "core/game_launch.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "core/config.h"
#include "core/udp.h"

process_t proxy_game_pid = 0;
u8 game_started_by_proxy = 0;
u8 game_is_known = 0;
u8 game_already_running = 1;

namespace {

// The front-end's files are read and written whole up to this size.
constexpr std::size_t frontend_file_limit = 4096;
// A front-end path beside the program holds at most this many characters.
constexpr std::size_t frontend_path_limit = 131;

constexpr u32 game_crc_start = 0xFFFFFFFFu;
// The executables the proxy recognises by their checksum. No QuakeWorld or
// Quake 2 release is listed yet; Quake 3 executables are never known.
constexpr std::array<u32, 0> known_qw_executables{};
constexpr std::array<u32, 0> known_q2_executables{};

u16 selected_listening_port()
{
    if (proxy_game == 0)
        return qw_port;
    if (proxy_game == 2)
        return q3_port;
    return q2_port;
}

std::string own_connect_address()
{
    return std::string(ip_to_text(world_addr.sin_addr.s_addr)) + ":" + std::to_string(selected_listening_port());
}

// Collects the game's parameters under the length limit.
struct Parameter_List {
    std::vector<std::string> words;
    std::size_t length = 0;
    bool full = false;
    void add(std::string word)
    {
        if (full || word.empty())
            return;
        if (length + word.size() + 1 > game_parameter_limit) {
            full = true;
            return;
        }
        length += word.size() + 1;
        words.push_back(std::move(word));
    }
    void add_text(std::string_view text)
    {
        for (std::string& w : split_parameter_words(text))
            add(std::move(w));
    }
};

std::string joined(const std::vector<std::string>& words, std::size_t from)
{
    std::string s;
    for (std::size_t i = from; i < words.size(); ++i) {
        if (!s.empty())
            s += ' ';
        s += words[i];
    }
    return s;
}

// The folder of the running program: its path up to the last separator;
// a path without one is the current folder.
std::string own_directory(const char* program_path)
{
    std::string p = program_path != nullptr ? program_path : "";
    const std::size_t cut = p.find_last_of(platform_windows ? "\\/" : "/");
    if (cut == std::string::npos)
        return ".";
    return p.substr(0, cut);
}

constexpr char separator = platform_windows ? '\\' : '/';

std::string join_path(std::initializer_list<std::string_view> parts)
{
    std::string p;
    for (std::string_view part : parts) {
        if (!p.empty())
            p += separator;
        p += part;
    }
    return p;
}

bool read_limited(const std::string& path, std::string& text)
{
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr)
        return false;
    std::array<char, frontend_file_limit> data;
    const std::size_t n = std::fread(data.data(), 1, data.size(), f);
    std::fclose(f);
    text.assign(data.data(), n);
    return true;
}

bool write_whole(const std::string& path, const std::string& text)
{
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

bool fits_frontend_path(const std::string& path)
{
    if (path.size() <= frontend_path_limit)
        return true;
    std::printf("The path '%s' is too long for the front-end!\n", path.c_str());
    return false;
}

} // namespace

std::vector<std::string> split_parameter_words(std::string_view text)
{
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    bool quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
            if (in_word)
                words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word)
        words.push_back(word);
    return words;
}

std::vector<std::string> build_game_parameters(int argc, char** argv)
{
    Parameter_List list;
    if (PROXY_GAME_PARAMETER != nullptr)
        list.add_text(PROXY_GAME_PARAMETER);
    if (game_parameter_index > 0 && game_parameter_index < argc) {
        int i = game_parameter_index;
        if (argv[i][0] == ':') {
            // One argument that holds several parameters for the game.
            list.add_text(argv[i] + 1);
            ++i;
        }
        for (; i < argc; ++i) {
            if (std::strcmp(argv[i], "+connect") == 0) {
                if (i + 1 >= argc)
                    break;
                ++i;
                if (ip_port_to_addr(&autoconnect_server_addr, argv[i], false))
                    autoconnect = 1;
                else
                    console_print(console_out, "illegal +connect address '%s'!\n", argv[i]);
                continue;
            }
            list.add(argv[i]);
        }
    } else if (proxy_start_frontend && PROXY_STARTER_CONFIG != nullptr) {
        list.add("+exec");
        list.add(PROXY_STARTER_CONFIG);
    }
    return list.words;
}

std::vector<std::string> build_game_command(const std::vector<std::string>& parameters)
{
    std::vector<std::string> command;
    command.push_back(std::string(PROXY_GAME_DIR != nullptr ? PROXY_GAME_DIR : "") + "/" +
                      (PROXY_GAME_EXE != nullptr ? PROXY_GAME_EXE : ""));
    command.insert(command.end(), parameters.begin(), parameters.end());
    // Behind a front-end on Windows the rewritten starter configuration
    // does the connecting.
    if (!(platform_windows && proxy_start_frontend)) {
        command.push_back("+connect");
        command.push_back(own_connect_address());
    }
    return command;
}

bool rewrite_starter_text(std::string& text, const std::string& own_address, std::string& server_address)
{
    const std::size_t line = text.find("\nconnect");
    if (line == std::string::npos)
        return false;
    const std::size_t start = line + 1;
    // The address stands behind "connect" and one separator, up to the end
    // of its line.
    std::size_t from = start + 8;
    if (from > text.size())
        from = text.size();
    const std::size_t end = text.find_first_of("\r\n", from);
    server_address = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
    text.resize(start);
    text += "connect " + own_address + "\n";
    return true;
}

int rewrite_starter_config(const char* program_path)
{
    const std::string own = own_directory(program_path);
    const std::string starter = join_path({own, PROXY_CONFIG_DIR, PROXY_STARTER_CONFIG});
    const std::string frontend = join_path({own, PROXY_CONFIG_DIR, "frontend.cfg"});
    if (!fits_frontend_path(starter) || !fits_frontend_path(frontend))
        return 1;
    std::string text;
    if (!read_limited(starter, text)) {
        std::printf("No %s file found in '%s'!\n", PROXY_STARTER_CONFIG, starter.c_str());
        return 1;
    }
    std::string server;
    if (!rewrite_starter_text(text, own_connect_address(), server)) {
        std::printf("No Server IP found in %s file!\n", PROXY_STARTER_CONFIG);
        return 1;
    }
    if (!ip_port_to_addr(&autoconnect_server_addr, server.c_str(), false))
        return 1;
    autoconnect = 1;
    const std::string written = join_path({PROXY_GAME_DIR, PROXY_CONFIG_DIR, PROXY_STARTER_CONFIG});
    if (!write_whole(written, text)) {
        std::printf("Couldn't open '%s' for write!\n", written.c_str());
        return 1;
    }
    std::string copy;
    if (read_limited(frontend, copy)) {
        const std::string target = join_path({PROXY_GAME_DIR, PROXY_CONFIG_DIR, "Frontend.cfg"});
        if (!write_whole(target, copy)) {
            std::printf("Couldn't open '%s' for write!\n", target.c_str());
            return 1;
        }
    }
    return -1;
}

int prepare_and_launch_game(int argc, char** argv)
{
    const std::vector<std::string> parameters = build_game_parameters(argc, argv);
    if (proxy_start_frontend && PROXY_GAME_DIR != nullptr && !autoconnect) {
        const int code = rewrite_starter_config(argc > 0 ? argv[0] : nullptr);
        if (code >= 0)
            return code;
    }
    if (PROXY_GAME_EXE == nullptr || PROXY_GAME_DIR == nullptr || wexal_shutdown || !proxy_start_game)
        return -1;
    check_game_exe();
    const std::vector<std::string> command = build_game_command(parameters);
    if (platform_windows) {
        if (check_game_port(game_client_connect_port) == 0)
            game_already_running = 0;
        console_print(console_out, "Game Startup '%s'\n\n", windows_command_line(command).c_str());
    } else {
        game_already_running = 0;
    }
    own_free(&PROXY_STARTED_LINUX_EXE);
    PROXY_STARTED_LINUX_EXE = own_strdup(command[0].c_str());
    proxy_game_pid = process_start(command, PROXY_GAME_DIR);
    if (proxy_game_pid == 0) {
        if (platform_windows)
            std::printf("execution failed!!!\n");
        else
            std::printf("Error on executing '%s %s' in '%s'!\n", PROXY_GAME_EXE, joined(command, 1).c_str(),
                        PROXY_GAME_DIR);
        return 1;
    }
    game_started_by_proxy = 1;
    return -1;
}

u32 check_game_crc()
{
    const std::string path = std::string(PROXY_GAME_DIR != nullptr ? PROXY_GAME_DIR : "") + "/" +
                             (PROXY_GAME_EXE != nullptr ? PROXY_GAME_EXE : "");
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return 0xFFFFFFFFu;
    std::fseek(f, 0, SEEK_END);
    long left = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    u32 crc = game_crc_start;
    std::array<unsigned char, 1024> block;
    while (left > 0) {
        const std::size_t want = left < static_cast<long>(block.size()) ? static_cast<std::size_t>(left) : block.size();
        if (std::fread(block.data(), 1, want, f) != want) {
            crc = 0xFFFFFFu;
            break;
        }
        crc = pak_crc(block.data(), static_cast<long>(want), crc);
        left -= static_cast<long>(want);
    }
    std::fclose(f);
    return crc;
}

u32 check_game_exe()
{
    const u32 crc = check_game_crc();
    auto listed = [crc](const auto& table) {
        for (u32 known : table)
            if (known == crc)
                return true;
        return false;
    };
    if (proxy_game == 0 && listed(known_qw_executables))
        game_is_known = 1;
    if (proxy_game == 1 && listed(known_q2_executables))
        game_is_known = 1;
    return crc;
}

int check_game_port(u16 port)
{
    socket_t s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == no_socket)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = INADDR_ANY;
    const int r = bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 0 : -1;
    closesocket(s);
    return r;
}

bool check_running_game()
{
    if (proxy_game_pid == 0)
        return false;
    if (process_running(proxy_game_pid))
        return true;
    process_release(proxy_game_pid);
    proxy_game_pid = 0;
    return false;
}

bool started_game_runs()
{
    return game_started_by_proxy && !game_already_running && check_running_game();
}

bool started_game_has_ended() { return game_started_by_proxy && !check_running_game(); }
