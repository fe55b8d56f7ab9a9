// The temporary names the acts make beside a copy, shared by the hosts' halves of the platform.
#pragma once

#include <string>
#include <string_view>

// A name for a temporary link or move that no other run shares: hidden in the view, and short,
// so that it fits in any directory whatever the length of the copy's own name.
std::string TemporaryName(unsigned long process, int attempt);
// The process that made a temporary name, from ".twinlyst-paths.PID.N.M"; 0 when the name is no
// temporary name of ours.
unsigned long MakerOfTemporaryName(std::string_view name);
