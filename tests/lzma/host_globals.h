// What the host definitions of the loader's globals look like to tests.
#pragma once

#include <stdint.h>

#include "boot/zeroed_data.h"

namespace lzma_test {

// 1846 + (768 << 12): lc 8 with lp 4.
constexpr uint32_t workspace_cells_max = 3147574;
constexpr uint32_t workspace_guard_cells = 16;

inline uint32_t workspace_cells(uint32_t lc, uint32_t lp) { return 1846 + (768u << (lc + lp)); }

}  // namespace lzma_test
