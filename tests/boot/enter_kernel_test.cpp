// The hand-off sequence in a caller whose entry for the kernel arrives in ra,
// the register the sequence itself must write before it jumps.
#include <gtest/gtest.h>

#include <string>

#include "board/board.h"
#include "tools/elf_symbols.h"
#include "tools/output_file.h"

namespace {

TEST(enter_kernel, jumps_to_the_entry_even_when_the_caller_holds_it_in_ra) {
  const std::string program = HANDOFF_PROGRAM;
  const auto symbols = read_elf_symbols(program, read_whole_file(program));
  const uint32_t entry = symbol_value(program, symbols, "kernel_entry");

  board::config settings;
  settings.handoff_address = entry;
  const board::run_result run = board::run(program, settings);

  ASSERT_EQ(run.end, board::end_kind::handoff) << board::end_name(run.end) << " " << run.fault;
  const auto& registers = run.handoff_state.gpr;
  EXPECT_EQ(run.handoff_state.pc, entry);
  EXPECT_EQ(registers[31], symbol_value(program, symbols, "kernel_return_address"));
  EXPECT_EQ(registers[29], symbol_value(program, symbols, "stack_top") - 16);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(registers[4 + i], settings.arguments[i]) << "a" << i;
  }
}

}  // namespace
