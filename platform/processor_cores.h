// How many cores this process may run on, and the heaps its threads share.
#pragma once

namespace vorlune::platform {

// The cores of the process's CPU affinity; at least 1.
int AvailableCores();

// Keeps the C library to as many heaps as AvailableCores(), for a program whose threads
// compress: each thread would otherwise get a heap of its own that keeps the chunk buffers
// it freed, and with more threads than cores memory grows while nothing runs faster. Call
// it first in main, before any thread starts.
void ShareHeapsAmongCores();

} // namespace vorlune::platform
