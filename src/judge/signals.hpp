// The two process-wide signals between the cull analysis, the judge and the interface's progress.
// They carry nothing: whoever wakes reads what changed from the job store.
// - PROGRESS: a photo has just been analysed. Sent with `notify_waiters`, so only the judge
//   worker's wait of that moment ends; a photo analysed while nobody waits wakes nobody, now or
//   later (the worker's own period brings its next turn).
// - FINISHED: a judge pass stored new verdicts for a job. Sent with `notify_one`, so a send while
//   the cull-progress emitter is busy polling is kept for its next wait, and however many such
//   sends come, that wait ends once.
// Created on first use and never destroyed (threads still wait on them at exit). Any thread may
// send or wait.
#pragma once

#include "util/sync.hpp"

namespace vedeve::judge {

inline util::Notify& PROGRESS = *new util::Notify;
inline util::Notify& FINISHED = *new util::Notify;

// The sends, as the analysis and the judge make them.
inline void photo_analysed() { PROGRESS.notify_waiters(); }
inline void verdicts_stored() { FINISHED.notify_one(); }

}  // namespace vedeve::judge
