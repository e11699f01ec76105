#pragma once

#include "platform/adapters.h"

namespace tulgo {

// Reads the list afresh from the kernel on every call, without the change
// watch of ReadAdapterList. For comparison in the benchmark.
bool ReadAdapterListUncached(std::vector<AdapterRecord>& adapters);

}  // namespace tulgo
