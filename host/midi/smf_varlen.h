// The variable-length numbers of Standard MIDI Files (delta times and event lengths): 7 bits a
// byte, most significant first, bit 7 set on every byte but the last. A file allows at most
// four bytes, so values up to max_varlen. The MIDI file writer's.
#pragma once

#include <cstdint>
#include <vector>

namespace kg_midi {

constexpr std::uint32_t max_varlen = 0x0FFFFFFF;

// Effects: appends v, at most max_varlen, to out in at most four bytes.
inline void put_varlen(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    std::uint8_t groups[4];
    int n = 0;
    do {
        groups[n++] = std::uint8_t(v & 0x7F);
        v >>= 7;
    } while (v != 0 && n < 4);
    while (n > 1)
        out.push_back(std::uint8_t(groups[--n] | 0x80));
    out.push_back(groups[0]);
}

} // namespace kg_midi
