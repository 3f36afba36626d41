// The memory of the machine the program runs on, which the defaults of its budgets follow.
#pragma once

#include <cstdint>

// Bytes of physical memory; 0 when the system does not say.
std::uint64_t MachineMemoryBytes();
