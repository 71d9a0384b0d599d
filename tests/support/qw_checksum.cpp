#include "support/qw_checksum.h"

#include "quakeworld/client_messages.h"

// The scripted client signs its moves with the proxy's own checksum code;
// the captured values of the real server in the checksum tests hold both to
// what the server accepts.

std::uint16_t qw_block_crc(const std::uint8_t* data, std::size_t length)
{
    return Com_BlockChecksumCRC(data, length);
}

std::uint8_t qw_move_checksum(const std::uint8_t* data, std::size_t length, std::uint32_t sequence)
{
    return qw_sequence_checksum(data, length, sequence);
}
