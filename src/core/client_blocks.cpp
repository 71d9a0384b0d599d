#include "core/client_blocks.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

#include "core/clients.h"
#include "platform/platform.h"
#include "quake2/game_data.h"
#include "quakeworld/game_data.h"

namespace {

// Under AddressSanitizer every block comes from the heap, so that a write
// past the end of one is caught rather than landing in its neighbour.
#if defined(__SANITIZE_ADDRESS__)
#define WEXAL2_ADDRESS_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WEXAL2_ADDRESS_CHECKS 1
#endif
#endif
#if defined(WEXAL2_ADDRESS_CHECKS)
constexpr bool use_regions = false;
#else
constexpr bool use_regions = true;
#endif

// One region of equal places for blocks of type T.
template <typename T>
class Block_Region {
public:
    T* take()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (void* place = take_place())
                return new (place) T();
        }
        return new (std::nothrow) T();
    }

    void give_back(T* block)
    {
        if (block == nullptr)
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        const auto at = reinterpret_cast<std::uintptr_t>(block);
        const auto start = reinterpret_cast<std::uintptr_t>(region_);
        if (region_ == nullptr || at < start || at >= start + place_size * places) {
            delete block;
            return;
        }
        block->~T();
        const std::size_t index = (at - start) / place_size;
        used_[index / 64] &= ~(std::uint64_t{1} << (index % 64));
        --taken_;
    }

    int taken()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return taken_;
    }

private:
    static constexpr std::size_t places = max_clients_table;
    // Whole cache lines, so that no two blocks share one.
    static constexpr std::size_t place_size = (sizeof(T) + 63) / 64 * 64;
    static_assert(alignof(T) <= 64);

    void* take_place()
    {
        if (!use_regions)
            return nullptr;
        if (region_ == nullptr && !reserve_failed_) {
            region_ = platform_reserve_region(place_size * places);
            reserve_failed_ = region_ == nullptr;
        }
        if (region_ == nullptr)
            return nullptr;
        for (std::size_t word = 0; word < used_.size(); ++word) {
            if (used_[word] == ~std::uint64_t{0})
                continue;
            const int bit = std::countr_one(used_[word]);
            const std::size_t index = word * 64 + static_cast<std::size_t>(bit);
            if (index >= places)
                return nullptr;
            used_[word] |= std::uint64_t{1} << bit;
            ++taken_;
            return static_cast<char*>(region_) + index * place_size;
        }
        return nullptr;
    }

    std::mutex mutex_;
    void* region_ = nullptr;
    bool reserve_failed_ = false;
    std::array<std::uint64_t, (places + 63) / 64> used_{};
    int taken_ = 0;
};

Block_Region<Client_Profile>& profiles()
{
    static Block_Region<Client_Profile> r;
    return r;
}

Block_Region<QW_Game_Data>& qw_blocks()
{
    static Block_Region<QW_Game_Data> r;
    return r;
}

Block_Region<Q2_Game_Data>& q2_blocks()
{
    static Block_Region<Q2_Game_Data> r;
    return r;
}

} // namespace

Client_Profile* new_client_profile() { return profiles().take(); }
QW_Game_Data* new_qw_game_data() { return qw_blocks().take(); }
Q2_Game_Data* new_q2_game_data() { return q2_blocks().take(); }

void delete_client_profile(Client_Profile* p) { profiles().give_back(p); }
void delete_qw_game_data(QW_Game_Data* data) { qw_blocks().give_back(data); }
void delete_q2_game_data(Q2_Game_Data* data) { q2_blocks().give_back(data); }

Client_Block_Places client_block_places()
{
    return {profiles().taken(), qw_blocks().taken(), q2_blocks().taken()};
}
