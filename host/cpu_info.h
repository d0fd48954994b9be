// The engine's view of this processor, for kinefold-render --cpu-info.
#pragma once

namespace kf::host {

// Prints the processor's features, the level chosen and the cache size
// query to standard output; answers the program's exit status.
int PrintCpuInfo();

}  // namespace kf::host
