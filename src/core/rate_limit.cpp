#include "core/rate_limit.h"

#include <chrono>
#include <random>

#include "platform/platform.h"

u64 monotonic_ms()
{
    using namespace std::chrono;
    return static_cast<u64>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

u32 random_seed() { return static_cast<u32>(std::random_device{}()); }

u64 Token_Bucket::level(u64 now_ms) const
{
    if (now_ms <= last_ms_) {
        last_ms_ = now_ms;
        return scaled_;
    }
    const u64 elapsed = now_ms - last_ms_;
    last_ms_ = now_ms;
    const u64 room = full() - scaled_;
    // Long silences fill the bucket without the product overflowing.
    if (rate_.per_minute != 0)
        scaled_ = elapsed >= room / rate_.per_minute + 1 ? full() : scaled_ + elapsed * rate_.per_minute;
    if (scaled_ > full())
        scaled_ = full();
    return scaled_;
}

bool Token_Bucket::take(u32 amount, u64 now_ms)
{
    if (level(now_ms) < scaled(amount))
        return false;
    scaled_ -= scaled(amount);
    return true;
}

bool loopback_address(u32 ip) { return (ntohl(ip) >> 24) == 127; }
