// The parts of process start and console control that are the same on
// every platform: the Windows command-line quoting and the decision per
// console event.
#include "platform/platform.h"

std::string windows_quote_argument(const std::string& argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos)
        return argument;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            // Every backslash before a quote is doubled, and the quote escaped.
            out.append(backslashes * 2 + 1, '\\');
        else
            out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // Backslashes before the closing quote are doubled too.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string windows_command_line(const std::vector<std::string>& args)
{
    std::string line;
    for (const std::string& a : args) {
        if (!line.empty())
            line += ' ';
        line += windows_quote_argument(a);
    }
    return line;
}

Console_Event_Decision console_event_decision(std::uint32_t event)
{
    constexpr std::uint32_t ctrl_c_event = 0;
    constexpr std::uint32_t ctrl_break_event = 1;
    if (event == ctrl_c_event || event == ctrl_break_event)
        return {true, true};
    return {false, false};
}
