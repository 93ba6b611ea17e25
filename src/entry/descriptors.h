// What a daemon lets go of from whoever started it.
#pragma once

namespace entry {

// Closes every descriptor above standard error. A daemon that kept one it
// inherited (a pipe the shell gave `korvane start 5>&1 | cat`, faketime's)
// keeps whoever reads its other end waiting for as long as the service runs.
// Called first thing, before the daemon opens anything of its own.
void closeInheritedDescriptors();

}  // namespace entry
