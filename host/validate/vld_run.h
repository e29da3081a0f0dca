// `keyglow-host validate`: the key-lighting agent on the threaded host, under load and faults.
//
// kg_validate::run_validation runs one agent on a real fast thread for a given time while
//  - 8 threads call all twelve setters with random values, in range and out of it;
//  - 2 threads open, replace and close input wires and start and end events on them, with
//    random MIDI (note ons, velocity 0, note offs, other statuses, short, empty, multi-message
//    and non-blob data, data on another signal) at about 1 kHz each;
//  - a thread destroys and rebuilds the agent (with a new key count) every few seconds;
//  - a thread opens and closes short-lived agents of their own (0 to 64 keys): each is built,
//    opened, given a wire and an event, set, closed through its root or its wire and destroyed.
// Over a run of N seconds it makes N/60 x 1,000 agent open/close cycles and N/60 x 10,000 wire
// open/close cycles (at least one of each), catching up after the time is over if it fell
// behind. Every blob that reaches a consumer must be exactly the agent's key count long.
//
// Then it quiesces (every thread joined, every input event ended, every wire closed) and checks
// that the chaos left no corrupted state: on a fresh wire of the agent that took it all it sets
// a known state (known_state_t), releases every note and channel pair, plays a chord and
// compares the blob that reaches the consumer with the matrix it works out itself. Last, with
// everything torn down, the non-blocking allocator's blocks in use must be back where they
// started. A run that does not finish in time is a hang: it reports and exits at once.
//
// The host runs one root's callbacks at a time: here a mutex serialises them, which the fast
// thread never takes; host-side source operations run on the fast thread (kuw::fastcall).
//
// Thread: run_validation is called on the [consumer thread]; it starts and joins the others.
#pragma once

#include <cstdint>
#include <cstdio>

namespace kg_validate {

struct options_t {
    unsigned seconds = 60;
    std::uint64_t seed = 0;
};

// Effects: runs the validation, printing what it did and each failure to out.
// Returns: 0 when every check passed, 1 otherwise.
int run_validation(const options_t& options, std::FILE* out);

} // namespace kg_validate
