// The proxy's own Quake 2 map "maps/_wexal2_.bsp" (5296 bytes, IBSP version
// 38: a closed room with one player start), kept as the six svc_download
// messages that send it to a client that asks for the file. Each block is
//   u8 0x10 (svc_download), i16 length of the map bytes that follow,
//   u8 percent of the file sent once the block has arrived, the bytes;
// block n carries the file from offset 1024 * n.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "core/types.h"

constexpr std::string_view wexal_map_name = "maps/_wexal2_.bsp";
constexpr std::size_t wexal_map_size = 5296;
constexpr std::size_t wexal_download_block_data = 1024;

extern const u8 wexal_bsp_block_1[1028];
extern const u8 wexal_bsp_block_2[1028];
extern const u8 wexal_bsp_block_3[1028];
extern const u8 wexal_bsp_block_4[1028];
extern const u8 wexal_bsp_block_5[1028];
extern const u8 wexal_bsp_block_6[180];

// One row of the download: a whole svc_download message and its length.
struct Download_Block {
    const u8* block;
    u16 length;
};

// Rows 0 to 5 hold the blocks in file order; row 6 ends the table with
// {nullptr, 0}.
constexpr std::size_t wexal_download_block_count = 6;
constexpr std::size_t wexal_download_rows = wexal_download_block_count + 1;
extern const std::array<Download_Block, wexal_download_rows> wexal_download_blocks;
