// What start-up and the boot flow must hand on from the firmware untouched,
// checked the same way wherever a test stops the board.
#pragma once

#include <gtest/gtest.h>

#include "board/board.h"

namespace firmware_expectations {

// a0..a3, s0..s7, gp, fp, k0 and k1 as the firmware set them.
inline void expect_firmware_registers(const board::cpu_state& cpu, const board::config& settings) {
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(cpu.gpr[4 + i], settings.arguments[i]) << "a" << i;
  }
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(cpu.gpr[16 + i], settings.sentinels.s[i]) << "s" << i;
  }
  EXPECT_EQ(cpu.gpr[28], settings.sentinels.gp);
  EXPECT_EQ(cpu.gpr[30], settings.sentinels.fp);
  EXPECT_EQ(cpu.gpr[26], settings.sentinels.k0);
  EXPECT_EQ(cpu.gpr[27], settings.sentinels.k1);
}

// CU0 on; IE, EXL, ERL and KSU off; BEV, the mask and the rest as given.
// Config's K0 is 3, every other bit as given.
inline void expect_startup_cp0(const board::cpu_state& cpu, uint32_t firmware_status,
                               uint32_t firmware_config) {
  EXPECT_EQ(cpu.cp0.status, (firmware_status | 0x10000000u) & ~0x1fu);
  EXPECT_EQ(cpu.cp0.config, (firmware_config & ~7u) | 3u);
}

}  // namespace firmware_expectations
