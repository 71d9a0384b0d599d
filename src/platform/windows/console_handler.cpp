// The console control handler of the Windows build: Ctrl-C and Ctrl-Break
// in the console window stop the proxy in order, like the console's "q".
#include "platform/platform.h"

#include <windows.h>

namespace {

// Written once at registration, before the handler can run.
std::atomic<std::uint8_t>* shutdown_flag = nullptr;

// Runs on a thread of the platform's own: it only raises the flag that
// every thread of the program polls.
BOOL WINAPI console_ctrl_handler(DWORD event)
{
    const Console_Event_Decision d = console_event_decision(event);
    if (d.stop && shutdown_flag != nullptr)
        shutdown_flag->store(1);
    return d.consumed ? TRUE : FALSE;
}

} // namespace

void install_console_stop_handler(std::atomic<std::uint8_t>* flag)
{
    shutdown_flag = flag;
    SetConsoleCtrlHandler(console_ctrl_handler, TRUE);
}
