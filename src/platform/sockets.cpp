// The socket calls that read the same on every platform: the socket types,
// closesocket and the Berkeley calls are the platform header's.
#include "platform/platform.h"

socket_t socket_open_udp(std::uint32_t ip, sockaddr_in* bound)
{
    socket_t s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == no_socket)
        return no_socket;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ip;
    a.sin_port = 0;
    socket_len_t len = sizeof a;
    if (!socket_set_nonblocking(s) || bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        closesocket(s);
        return no_socket;
    }
    *bound = a;
    return s;
}

int Datagram_Rooms::receive(socket_t s, int first, int count)
{
    refused_ = false;
    if (first < 0 || first >= count_ || count < 1)
        return 0;
    return read(s, first, count < count_ - first ? count : count_ - first);
}

bool socket_set_peer(socket_t s, const sockaddr_in* peer)
{
    return connect(s, reinterpret_cast<const sockaddr*>(peer), sizeof(sockaddr_in)) == 0;
}
