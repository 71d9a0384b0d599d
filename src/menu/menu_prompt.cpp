#include "menu/menu_prompt.h"

#include <cstdio>
#include <cstring>

#include "core/clients.h"
#include "core/queues.h"
#include "menu/proxy_link.h"

namespace {

constexpr int input_command_length = 130;

bool remote_prompt()
{
    return client->client_is_proxy != 0 || client->menu_proxy != 0;
}

} // namespace

void open_menu_prompt(const char* prompt, const char* command)
{
    if (client == nullptr || command == nullptr)
        return;
    if (remote_prompt()) {
        const char* p = prompt != nullptr ? prompt : "";
        const std::size_t pn = std::strlen(p), cn = std::strlen(command);
        u8 message[max_client_record];
        if (pn + cn + 3 > sizeof message)
            return;
        message[0] = wexal_getvalue;
        std::memcpy(message + 1, p, pn + 1);
        std::memcpy(message + 2 + pn, command, cn + 1);
        add_to_client(client, message, static_cast<u16>(pn + cn + 3));
        return;
    }
    if (prompt != nullptr) {
        char text[200];
        std::snprintf(text, sizeof text, "\n\n\n%s:\n", prompt);
        print_to_client(client, color(text), print_kind_prompt);
    }
    await_prompt_answer(command, 0);
}

void await_prompt_answer(const char* command, u8 from_proxy)
{
    print_to_client(client, "messagemode\n", print_kind_stufftext);
    client->awaiting_input = 1;
    client->prompt_stuffed_says = 0;
    client->input_proxy = from_proxy;
    std::snprintf(client->input_command, sizeof client->input_command, "%.*s", input_command_length, command);
}

void prompt_note_stuffed_say()
{
    if (client != nullptr && client->awaiting_input == 1 && client->prompt_stuffed_says < 255)
        ++client->prompt_stuffed_says;
}

bool prompt_takes_say()
{
    if (client->prompt_stuffed_says > 0) {
        --client->prompt_stuffed_says;
        return false;
    }
    return true;
}
