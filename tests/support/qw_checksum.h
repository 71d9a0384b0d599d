// The checksum byte of a QuakeWorld move (clc_move): CRC-16-CCITT over the
// move's bytes after the checksum byte plus four bytes of the protocol's
// sequence table picked and mixed by the packet's sequence number.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-16-CCITT: start 0xFFFF, polynomial 0x1021, not reflected, no final XOR.
std::uint16_t qw_block_crc(const std::uint8_t* data, std::size_t length);

// The low byte of the CRC over `length` bytes (the lossage byte and the three
// delta move commands) followed by the four sequence-table bytes for `sequence`
// (the packet's sequence number without the reliable bit).
std::uint8_t qw_move_checksum(const std::uint8_t* data, std::size_t length, std::uint32_t sequence);
