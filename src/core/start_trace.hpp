#pragma once

namespace qv {

// Stamps a phase of the start (wall-clock milliseconds, so a bench can set it beside the
// page's own marks) as a line "phase ms" in the file QUORVANE_START_TRACE names. Without it,
// nothing is written and a stamp costs one branch.
void start_mark(const char* phase) noexcept;

} // namespace qv
