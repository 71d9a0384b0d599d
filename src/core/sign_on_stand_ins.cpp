#include "core/sign_on_stand_ins.h"

#include <string_view>

// Stand-ins: no server connect is started, the userinfo passes as sent
// (without its quotes and line end), and no greeting is queued.

void check_connection_state() {}

const char* q2_build_userinfo(const char* info, bool, bool& accepted)
{
    static char rebuilt[4097];
    std::string_view text(info);
    while (!text.empty() && (text.front() == '"'))
        text.remove_prefix(1);
    const std::size_t end = text.find_first_of("\"\n");
    if (end != std::string_view::npos)
        text = text.substr(0, end);
    if (text.size() >= sizeof rebuilt)
        text = text.substr(0, sizeof rebuilt - 1);
    text.copy(rebuilt, text.size());
    rebuilt[text.size()] = 0;
    accepted = true;
    return rebuilt;
}

void welcome_new_client() {}
