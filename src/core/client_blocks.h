// The memory of the clients' profiles and game blocks. Each kind has a
// region with a place for every client of the table, side by side, so that
// a relay serving a full table keeps its clients in few pages (on Linux in
// large pages): each datagram reads a client's profile and game data at
// places of their own, and thousands of small pages would cost the
// processor a page-table walk for most of them. Places are taken lowest
// first. A block that finds no place (more blocks than clients, or no
// region) comes from the heap; giving a block back works for both.
#pragma once

struct Client_Profile;
struct QW_Game_Data;
struct Q2_Game_Data;

// A value-initialised block, as new T() gives it; null when out of memory.
Client_Profile* new_client_profile();
QW_Game_Data* new_qw_game_data();
Q2_Game_Data* new_q2_game_data();

// Ends the block (its destructor runs) and frees its place; null does
// nothing.
void delete_client_profile(Client_Profile* p);
void delete_qw_game_data(QW_Game_Data* data);
void delete_q2_game_data(Q2_Game_Data* data);

// How many blocks of each kind hold a place in their region (for tests).
struct Client_Block_Places {
    int profiles;
    int qw;
    int q2;
};
Client_Block_Places client_block_places();
