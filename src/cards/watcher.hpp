// The card watcher: tells the interface whenever the set of mounted cards changes. Two threads,
// started once and never joined: "card-events" runs the watch (cards/os.hpp) and sends one signal
// per change; "card-check" scans again after each signal and reports the new list when it differs
// from the one it reported last. A change restarts a series of four scans, each after its own delay
// counted from the end of the step before, since a card's folders and its mount can appear a few
// seconds apart. The list found at start is not reported. The two threads share only the signal
// channel; the cards thread alone owns the known list.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "cards/os.hpp"
#include "scan/cards.hpp"
#include "util/sync.hpp"

namespace vedeve::cards {

using Changed = std::function<void(const std::vector<scan::Card>&)>;
using Delays = std::array<util::Clock::duration, 4>;

struct Signal {};
using Signals = util::ClosableQueue<Signal>;

// The delays of the shipped program: 0.25 s, then 1.5, 4 and 10 s (time-scaled).
Delays standard_delays();

// The cards thread: keeps the list that `scan` finds at start, then for every signal runs the scan
// series and calls `changed` with each list that differs from the known one (order does not count).
// Returns once `signals` is closed.
void check_cards(Signals& signals, const std::function<std::vector<scan::Card>()>& scan, const Delays& delays,
                 const Changed& changed);

// Starts both threads over `sources`. A thread that cannot start leaves no watching at all (the
// cards thread ends at its next wait); "list_cards" works either way.
void spawn(os::Sources sources, Delays delays, Changed changed);

}  // namespace vedeve::cards
