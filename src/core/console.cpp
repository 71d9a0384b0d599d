#include "core/console.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "core/common.h"
#include "core/clients.h"
#include "core/config.h"
#include "core/udp.h"
#include "platform/platform.h"
#include "services/forwarding.h"
#include "services/masters.h"

std::thread console_pid;

namespace {

std::atomic<bool> console_stop_request{false};

void print_forwarding_ip(const char* what)
{
    const sockaddr_in target = fw_target();
    console_print(console_out, "\n]%s forwarding ip : %s:%d\n\n", what, ip_to_text(target.sin_addr.s_addr),
                  static_cast<int>(ntohs(target.sin_port)));
}

// A "fwip=NAME" whose name is being looked up: the console reads on
// meanwhile, and the address takes effect once the look-up has ended.
struct Forwarding_Lookup {
    std::shared_ptr<Resolve_Request> request;
    u16 port = 0;  // network order, 0 to keep the current port
};
Forwarding_Lookup fwip_lookup;

void finish_forwarding_lookup()
{
    if (!fwip_lookup.request || !fwip_lookup.request->done.load(std::memory_order_acquire))
        return;
    const u32 address = fwip_lookup.request->address.load(std::memory_order_relaxed);
    if (address == 0xFFFFFFFFu) {
        std::printf("Illegal IP Address '%s'\n", fwip_lookup.request->host.c_str());
    } else {
        sockaddr_in target = fw_target();
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = address;
        if (fwip_lookup.port != 0)
            target.sin_port = fwip_lookup.port;
        fw_set_target(target);
        print_forwarding_ip("new");
    }
    fwip_lookup = {};
}

// "fwip=TEXT": a dotted address at once, a host name through the resolver.
void set_forwarding_ip(const char* text)
{
    std::string host(text);
    u16 port = 0;
    const std::size_t colon = host.find(':');
    if (colon != std::string::npos) {
        port = ascii_to_port(host.c_str() + colon + 1);
        if (port == 0)
            return;
        host.resize(colon);
    }
    if (inet_addr(host.c_str()) != 0xFFFFFFFFu) {
        sockaddr_in target = fw_target();
        if (ip_port_to_addr(&target, text, false)) {
            fw_set_target(target);
            print_forwarding_ip("new");
        }
        return;
    }
    if (fwip_lookup.request) {
        console_print(console_out, "\n]still resolving '%s'\n\n", fwip_lookup.request->host.c_str());
        return;
    }
    fwip_lookup.request = start_lookup(host.c_str());
    if (!fwip_lookup.request) {
        std::printf("Illegal IP Address '%s'\n", host.c_str());
        return;
    }
    fwip_lookup.port = port;
    console_print(console_out, "resolving '%s'\n", host.c_str());
    finish_forwarding_lookup();
}

// Waits up to one second, or less when the thread is asked to end.
void console_pause()
{
    for (int i = 0; i < 10 && !console_stop_request; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Reads one line of at most 1023 characters into line; a longer line arrives
// as several. End of input or a read error gives an empty line. Returns
// false when the thread was asked to end while waiting.
bool console_read_line(char* line, int size)
{
    static char pending[2048];
    static int pending_length = 0;
    static bool input_ended = false;
    while (true) {
        char* nl = static_cast<char*>(std::memchr(pending, '\n', static_cast<std::size_t>(pending_length)));
        int take = -1;
        if (nl != nullptr)
            take = static_cast<int>(nl - pending) + 1;
        else if (pending_length >= size - 1 || (input_ended && pending_length > 0))
            take = pending_length < size - 1 ? pending_length : size - 1;
        if (take > size - 1)
            take = size - 1;
        if (take >= 0) {
            std::memcpy(line, pending, static_cast<std::size_t>(take));
            line[take] = 0;
            pending_length -= take;
            std::memmove(pending, pending + take, static_cast<std::size_t>(pending_length));
            return true;
        }
        if (input_ended) {
            line[0] = 0;
            return true;
        }
        if (console_stop_request)
            return false;
        finish_forwarding_lookup();
        int room = static_cast<int>(sizeof pending) - pending_length;
        char chunk[1024];
        int n = console_read(chunk, room < static_cast<int>(sizeof chunk) ? room : static_cast<int>(sizeof chunk),
                             1000);
        if (n < 0)
            continue;
        if (n == 0) {
            input_ended = true;
            continue;
        }
        std::memcpy(pending + pending_length, chunk, static_cast<std::size_t>(n));
        pending_length += n;
    }
}

void wexal_console()
{
    set_thread_priority(Thread_Priority::lowest);
    char line[1024];
    while (!console_stop_request) {
        if (!console_read_line(line, sizeof line))
            break;
        std::size_t n = std::strlen(line);
        if (n > 0 && line[n - 1] == '\n')
            line[n - 1] = 0;
        bool fwip = console_command(line);
        if (fwip)
            continue;
        if (wexal_shutdown)
            break;
        console_pause();
    }
}

// The running masters with their counters; the Unreal and Tribes masters
// are not shown.
void print_master_status()
{
    struct Master_Status {
        const std::atomic<u8>& running;
        const char* text;
        const u16& port;
        const std::atomic<i32>& registered;
        const std::atomic<i32>& served;
    };
    const Master_Status lines[] = {
        {qw_master, "\n]QW Master  Port    : %d\n]registered Servers : %d, served Requests    : %d\n", qw_master_port,
         qw_registered_servers, qw_served_requests},
        {q2_master, "\n]Q2 Master Port     : %d\n]registered Servers : %d, served Requests    : %d\n", q2_master_port,
         q2_registered_servers, q2_served_requests},
        {kp_master, "\n]KP Master Port     : %d\n]registered Servers : %d, served Requests    : %d\n", kp_master_port,
         kp_registered_servers, kp_served_requests},
        {q3_master, "\n]Q3 Master  Port    : %d\n]registered Servers : %d, served Requests    : %d\n", q3_master_port,
         q3_registered_servers, q3_served_requests},
        {hl_master, "\n]HL Master  Port    : %d\n]registered Servers : %d, served Requests    : %d\n", hl_master_port,
         hl_registered_servers, hl_served_requests},
    };
    for (const Master_Status& m : lines)
        if (m.running)
            console_print(console_out, m.text, static_cast<int>(m.port), static_cast<int>(m.registered),
                          static_cast<int>(m.served));
}

} // namespace

bool console_command(const char* line)
{
    finish_forwarding_lookup();
    if (std::strcmp(line, "q") == 0) {
        console_print(console_out, "\n========== shutting down ==========\n\n");
        wexal_shutdown = 1;
    } else if (std::strcmp(line, "h") == 0) {
        console_print(console_out,
                      "\n]Commands:\n]s              : status\n]v              : verbose on/off\n]fwip[=ip:port] : "
                      "set new forwarding ip\n]h              : help\n]q              : quit\n\n");
    } else if (std::strcmp(line, "s") == 0) {
        console_status();
    } else if (std::strcmp(line, "v") == 0) {
        if (verbose_print.load() == &fprintf_dummy) {
            verbose_print = &std::fprintf;
            console_print(console_out, "\n]verbose mode activated\n\n");
        } else {
            verbose_print = &fprintf_dummy;
            console_print(console_out, "\n]verbose mode deactivated\n\n");
        }
    } else if (std::strncmp(line, "fwip", 4) == 0) {
        if (line[4] == '=') {
            set_forwarding_ip(line + 5);
        } else {
            print_forwarding_ip("current");
        }
        return true;
    } else if (line[0] != 0) {
        console_print(console_out, "\n]unknown command '%s'\n]type h for Command list\n\n", line);
    }
    return false;
}

void console_status()
{
    char date[128];
    if (std::strftime(date, sizeof date, "%A %d %b %Y at %H:%M", &startup_date) == 0)
        date[0] = 0;
    console_print(console_out, "\n]%s %s started on %s\n", Proxy_Ident, Proxy_Version, date);
    if (qw_proxy || q2_proxy)
        console_print(console_out, "\n");
    if (qw_proxy)
        console_print(console_out, "]QW Proxy Port      : %d\n", qw_port);
    if (q2_proxy)
        console_print(console_out, "]Q2 Proxy Port      : %d\n", q2_port);
    if (qw_proxy || q2_proxy) {
        std::lock_guard<std::recursive_mutex> lock(clients_mutex);
        console_print(console_out, "]max Clients        : %d\n]connected Clients  : %d\n", PROXY_MAX_CLIENTS,
                      connected_clients);
    }
    if (fw_proxy) {
        const sockaddr_in target = fw_target();
        console_print(console_out,
                      "\n]FW Proxy Port      : %d\n]forwarding to      : %s:%d\n]max Clients        : %d\n]connected "
                      "Clients  : %d\n",
                      static_cast<int>(fw_client_port), ip_to_text(target.sin_addr.s_addr),
                      static_cast<int>(ntohs(target.sin_port)), static_cast<int>(fw_maxclients),
                      static_cast<int>(fw_current_clients));
    }
    print_master_status();
    console_print(console_out, "\n");
}

void start_console_thread()
{
    console_stop_request = false;
    console_pid = std::thread(wexal_console);
}

void stop_console_thread()
{
    if (!console_pid.joinable())
        return;
    console_stop_request = true;
    if (console_read_can_time_out())
        console_pid.join();
    else
        console_pid.detach();
}
