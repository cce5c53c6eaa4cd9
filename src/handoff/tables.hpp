// The hand-off's shared tables, created empty by setup and held in AppState for the life of the
// process: the sorter (the jobs whose background sort runs) and the selects mirror (the jobs whose
// mirror thread runs). The hand-off that fills them is not part of this build, so they stay empty.
#pragma once

namespace vedeve::handoff {

class Sorter {
public:
    Sorter() = default;
    Sorter(const Sorter&) = delete;
    Sorter& operator=(const Sorter&) = delete;
};

class Mirror {
public:
    Mirror() = default;
    Mirror(const Mirror&) = delete;
    Mirror& operator=(const Mirror&) = delete;
};

}  // namespace vedeve::handoff
