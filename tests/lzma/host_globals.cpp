// The loader's globals for host builds of the decoder. The workspace has room
// for the largest lc + lp and a few guard cells behind it.
#include "tests/lzma/host_globals.h"

extern "C" {
uint32_t packed_remaining;
const uint8_t* packed_cursor;
lzma_properties_record lzma_properties;
uint32_t unpacked_size;
uint32_t kernel_load_address;
uint32_t lzma_workspace[lzma_test::workspace_cells_max + lzma_test::workspace_guard_cells];
}
