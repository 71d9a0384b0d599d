#include "support/qw_scripted_server.h"

#include <cstring>

void Qw_Scripted_Server::serve(const std::function<std::string(const std::string& packet)>& messages)
{
    std::string d;
    int from_port = 0;
    while (udp_.receive(d, 0, &from_port)) {
        if (d.rfind("\xff\xff\xff\xff", 0) == 0) {
            if (d.find("getchallenge") != std::string::npos)
                udp_.send_to(from_port, connectionless("c12345"));
            else if (d.find("connect") != std::string::npos)
                udp_.send_to(from_port, connectionless("j"));
            continue;
        }
        if (d.size() < 8)
            continue;
        std::uint32_t incoming = 0;
        std::memcpy(&incoming, d.data(), 4);
        if (incoming & 0x80000000u)
            reliable_ack_ ^= 1;
        std::string answer(8, '\0');
        const std::uint32_t out = ++sequence_;
        const std::uint32_t ack = (incoming & 0x7FFFFFFFu) | (reliable_ack_ << 31);
        std::memcpy(answer.data(), &out, 4);
        std::memcpy(answer.data() + 4, &ack, 4);
        answer += messages(d);
        udp_.send_to(from_port, answer);
    }
}
