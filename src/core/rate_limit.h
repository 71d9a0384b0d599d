// Budgets for answers to senders the proxy cannot trust: a token bucket for
// the whole of one service, and a table of buckets, one per IPv4 address,
// that no other address can reset. The masters and the proxy's own status
// answers take from both, so that no forged source turns them into an
// amplifier and a tool that asks now and then is still answered.
#pragma once

#include <array>
#include <cstddef>
#include <type_traits>

#include "core/types.h"

// How much a bucket holds when full and how fast it fills again.
struct Rate {
    u32 burst;       // units
    u32 per_minute;  // units added a minute
};
constexpr Rate rate_per_second(u32 burst, u32 per_second) { return {burst, per_second * 60}; }
constexpr Rate rate_per_minute(u32 burst, u32 per_minute) { return {burst, per_minute}; }

// Milliseconds of a clock that never goes back.
u64 monotonic_ms();
// A number no sender can foresee.
u32 random_seed();

// A token bucket. It starts full. A clock that goes back adds nothing, and
// the bucket fills on from the earlier time (a wall clock set back does not
// stop it).
class Token_Bucket {
public:
    constexpr Token_Bucket() : Token_Bucket(Rate{0, 0}) {}
    constexpr explicit Token_Bucket(Rate rate) : rate_(rate), scaled_(full()) {}
    // True when amount units are there at now (nothing is taken).
    bool can_take(u32 amount, u64 now_ms) const { return level(now_ms) >= scaled(amount); }
    // Takes amount units when they are there; false (and nothing taken) when not.
    bool take(u32 amount, u64 now_ms);
    // True when the bucket has filled up again: it is as good as new.
    bool full_at(u64 now_ms) const { return level(now_ms) >= full(); }
    // Whole units there at now.
    u32 available(u64 now_ms) const { return static_cast<u32>(level(now_ms) / unit); }

private:
    // A unit is kept in 60,000 parts, so that a rate per minute fills in
    // whole parts each millisecond.
    static constexpr u64 unit = 60'000;
    static constexpr u64 scaled(u32 amount) { return static_cast<u64>(amount) * unit; }
    constexpr u64 full() const { return scaled(rate_.burst); }
    // Brings the level up to now (or the time back to now) and returns it.
    u64 level(u64 now_ms) const;

    Rate rate_;
    mutable u64 scaled_;
    mutable u64 last_ms_ = 0;
};

// Every bit of the key (an address, or an address and its port) moves the
// result, and a seed of the table keeps a sender from choosing keys that
// land where another's do.
inline std::size_t source_hash(u64 key, u32 seed)
{
    u32 x = static_cast<u32>(key) ^ seed;
    x = (x ^ (x >> 16)) * 0x45d9f3bu;
    x ^= static_cast<u32>(key >> 32) * 0x9e3779b1u;
    x = (x ^ (x >> 16)) * 0x45d9f3bu;
    return static_cast<std::size_t>(x ^ (x >> 16));
}

// One bucket per IPv4 address (or per address and port, with a Key of
// 64 bits), in a fixed table: memory does not grow with
// the number of senders. An address gets a place in a window of places
// given by its hash; a place whose bucket has filled up again is free for
// another address (giving it up loses nothing), so one address never
// empties or refills another's bucket. When every place of the window
// holds an address still short of tokens, a new address is refused until
// one fills up (the global budget of the service keeps that rare).
template <std::size_t Places, typename Key = u32>
class Address_Budgets {
public:
    explicit Address_Budgets(Rate rate) : rate_(rate), seed_(random_seed())
    {
        for (Place& p : places_)
            p.bucket = Token_Bucket(rate);
    }
    // True when the address could take amount units now.
    bool can_take(Key ip, u32 amount, u64 now_ms) const
    {
        const std::size_t at = find(ip, now_ms);
        if (at == none)
            return false;
        const Place& p = places_[at];
        return owned_by(p, ip) ? p.bucket.can_take(amount, now_ms) : Token_Bucket(rate_).can_take(amount, now_ms);
    }
    // Takes amount units of the address; false (nothing taken) when it has not
    // that many or no place is free for it.
    bool take(Key ip, u32 amount, u64 now_ms)
    {
        if (!can_take(ip, amount, now_ms))
            return false;
        Place& p = places_[find(ip, now_ms)];
        if (!owned_by(p, ip))
            p = Place{ip, true, Token_Bucket(rate_)};
        return p.bucket.take(amount, now_ms);
    }

private:
    static constexpr std::size_t window = 8;
    static constexpr std::size_t none = Places;
    static_assert(Places >= window);
    struct Place {
        Key ip = 0;
        bool used = false;
        Token_Bucket bucket;
    };
    static bool owned_by(const Place& p, Key ip) { return p.used && p.ip == ip; }
    // Every bit of the address moves the window, and the seed of the table
    // keeps a sender from choosing addresses that share another's window.
    std::size_t home(Key ip) const { return source_hash(static_cast<u64>(ip), seed_) % Places; }
    // The address's own place, else the first free one of its window, else none.
    std::size_t find(Key ip, u64 now_ms) const
    {
        std::size_t free_place = none;
        for (std::size_t i = 0; i < window; ++i) {
            const std::size_t at = (home(ip) + i) % Places;
            const Place& p = places_[at];
            if (owned_by(p, ip))
                return at;
            if (free_place == none && (!p.used || p.bucket.full_at(now_ms)))
                free_place = at;
        }
        return free_place;
    }

    Rate rate_;
    u32 seed_;
    std::array<Place, Places> places_{};
};

// An answer of amount units to ip: taken from the address's budget and the
// service's budget together, or from neither.
template <std::size_t Places, typename Key>
bool take_answer_budget(Address_Budgets<Places, Key>& per_address, Token_Bucket& global, std::type_identity_t<Key> ip,
                        u32 amount, u64 now_ms)
{
    if (!global.can_take(amount, now_ms) || !per_address.can_take(ip, amount, now_ms))
        return false;
    return per_address.take(ip, amount, now_ms) && global.take(amount, now_ms);
}

// A small memory of the sources heard from lately, in a fixed table. A
// source is put in a window of places given by its hash, over the oldest
// of them; it is still there a while later unless that many newer sources
// have landed in the same window. A flood of ever new forged sources thus
// needs to be large against the table to push out a source that comes back
// within seconds (a browser asking again, a server beating again).
template <std::size_t Places>
class Seen_Sources {
public:
    explicit Seen_Sources(u64 memory_ms) : memory_ms_(memory_ms), seed_(random_seed()) {}
    // True when key was heard from within the memory before now; notes it
    // at now either way.
    bool returning(u64 key, u64 now_ms)
    {
        const std::size_t at = source_hash(key, seed_);
        std::size_t oldest = Places;
        for (std::size_t i = 0; i < window; ++i) {
            const std::size_t here = (at + i) % Places;
            Place& p = places_[here];
            if (p.used && p.key == key) {
                const bool recent = now_ms < p.ms || now_ms - p.ms <= memory_ms_;
                p.ms = now_ms;
                return recent;
            }
            if (oldest == Places || older(p, places_[oldest]))
                oldest = here;
        }
        places_[oldest] = Place{key, now_ms, true};
        return false;
    }

private:
    static constexpr std::size_t window = 4;
    static_assert(Places >= window);
    struct Place {
        u64 key = 0;
        u64 ms = 0;
        bool used = false;
    };
    // A free place goes first, then the one heard from longest ago.
    static bool older(const Place& a, const Place& b) { return b.used && (!a.used || a.ms < b.ms); }
    u64 memory_ms_;
    u32 seed_;
    std::array<Place, Places> places_{};
};

// A service's budget with a share kept for sources heard from before: new
// sources take only from the rest (the fresh share); a returning one takes
// from the kept share first, then from the fresh one. A flood of ever new sources
// empties the fresh share only, and a source that asks again is served.
class Shared_Budget {
public:
    // The whole budget, of which kept is the returning sources' share.
    Shared_Budget(Rate whole, Rate kept)
        : fresh_(Rate{whole.burst - kept.burst, whole.per_minute - kept.per_minute}), kept_(kept)
    {
    }
    bool can_take(bool returning, u32 amount, u64 now_ms) const
    {
        return (returning && kept_.can_take(amount, now_ms)) || fresh_.can_take(amount, now_ms);
    }
    bool take(bool returning, u32 amount, u64 now_ms)
    {
        return (returning && kept_.take(amount, now_ms)) || fresh_.take(amount, now_ms);
    }

private:
    Token_Bucket fresh_;
    Token_Bucket kept_;
};

// An answer of amount units to key: taken from its own budget and the
// service's together, or from neither.
template <std::size_t Places, typename Key>
bool take_answer_budget(Address_Budgets<Places, Key>& per_address, Shared_Budget& global, bool returning,
                        std::type_identity_t<Key> key, u32 amount, u64 now_ms)
{
    if (!global.can_take(returning, amount, now_ms) || !per_address.can_take(key, amount, now_ms))
        return false;
    return per_address.take(key, amount, now_ms) && global.take(returning, amount, now_ms);
}

// Addresses of the loopback range (127.0.0.0/8, network order): the kernel
// takes no datagram with such a source from outside, so a sender there is
// on this host and receives what it is sent.
bool loopback_address(u32 ip);
