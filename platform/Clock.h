#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace platform {

/** Milliseconds from a steady clock, cut to 32 bits: it wraps around after about 49.7 days,
 *  so compare two readings only by their unsigned difference. */
inline std::uint32_t TickCount()
{
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

inline void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace platform
