// Each rule of the board shown working and catching its fault, with the
// hand-written programs of programs/ (README.md there says what each does).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "board.h"
#include "board_test_support.h"

namespace {

using board_test::program;

// Runs small MIPS programs on the board and checks how each run ends: its pc, instruction count,
// console, event log and memory. The programs are ELF files found by program(), or lists of
// instruction words that run_words wraps in a temporary ELF. Each test starts from a default
// board::config, which quiet returns unchanged, and sets just the fields it is about, so the
// expected numbers also rest on the defaults. Fault texts are compared whole, which makes their
// wording and addresses part of what is checked.
board::config quiet() { return board::config{}; }

// Word i lies at 0x80060000 + 4 * i unless settings.load_address moves the image, so expected pcs
// follow from the position in the list. The name goes into the scratch file's name and must suit a
// path.
board::run_result run_words(const std::string& name, const std::vector<uint32_t>& words,
                            const board::config& settings = board::config{}) {
  const std::string path = board_test::scratch(name + ".elf");
  board_test::write_file(path, board_test::elf_with_words(words));
  board::run_result result = board::run(path, settings);
  std::remove(path.c_str());
  return result;
}

// --- UART -------------------------------------------------------------------

class uart_polling : public testing::TestWithParam<uint32_t> {};

TEST_P(uart_polling, every_store_is_followed_by_the_set_number_of_busy_loads) {
  board::config settings;
  settings.uart_busy_polls = GetParam();
  std::string live;
  // Collects each byte as it is sent, to compare with the console text returned at the end; both
  // must hold the same bytes in the same order.
  settings.console_out = [&live](uint8_t byte) { live.push_back(static_cast<char>(byte)); };
  const board::run_result r = board::run(program("uart_busy_poll"), settings);

  ASSERT_EQ(r.end, board::end_kind::halt) << r.fault;
  EXPECT_EQ(r.console, "polled output 0123456789\r\n");
  EXPECT_EQ(live, r.console);
  EXPECT_EQ(r.uart_stores, 26u);
  const uint64_t n = GetParam();
  // Each of the 26 bytes costs one load that finds the UART ready before the store, n busy loads
  // after it and one that reads ready again. With n = 7 that is 26 * 9 = 234 loads, of which 182
  // are busy.
  EXPECT_EQ(r.uart_status_loads, 26 * (n + 2));
  EXPECT_EQ(r.uart_busy_loads, 26 * n);
}

// 0 covers a UART that is ready again at once, where the busy count must stay 0.
INSTANTIATE_TEST_SUITE_P(busy_polls, uart_polling, testing::Values(0u, 1u, 7u));

struct illegal_case {
  const char* program;
  const char* fault;
};

class uart_illegal : public testing::TestWithParam<illegal_case> {};

// The access is the third instruction, so two have run and pc is 0x80060008. The faulting
// instruction is not counted, and a refused store to the transmit register leaves nothing on the
// console.
TEST_P(uart_illegal, faults_at_the_access) {
  const board::run_result r = board::run(program(GetParam().program), quiet());
  EXPECT_EQ(r.end, board::end_kind::fault);
  EXPECT_EQ(r.fault, GetParam().fault);
  EXPECT_EQ(r.pc, 0x80060008u);
  EXPECT_EQ(r.instructions, 2u);
  EXPECT_EQ(r.console, "");
}

// Width, direction and register all matter: a 32-bit store is what transmit accepts, so both a
// byte store and a word load there are refused, and the line status refuses a 16-bit load.
INSTANTIATE_TEST_SUITE_P(
    accesses, uart_illegal,
    testing::Values(illegal_case{"uart_store_byte_transmit", "illegal UART access: 8-bit store at 0xb8020000"},
                    illegal_case{"uart_load_word_transmit", "illegal UART access: 32-bit load at 0xb8020000"},
                    illegal_case{"uart_store_word_line_control", "illegal UART access: 32-bit store at 0xb802000c"},
                    illegal_case{"uart_load_half_line_status", "illegal UART access: 16-bit load at 0xb8020014"}),
    [](const testing::TestParamInfo<illegal_case>& info) { return std::string(info.param.program); });

// --- Cache lines ----------------------------------------------------------------

TEST(cache_model, code_stored_and_run_without_maintenance_is_a_stale_fetch) {
  const board::run_result r = board::run(program("smc_no_maintenance"), quiet());
  EXPECT_EQ(r.end, board::end_kind::fault);
  EXPECT_EQ(r.fault, "stale instruction fetch at 0x80100000");
  // The fault belongs to the fetch, so pc is the jump's target and not the jump.
  EXPECT_EQ(r.pc, 0x80100000u);
}

TEST(cache_model, write_back_then_invalidate_makes_the_code_fetchable) {
  const board::run_result r = board::run(program("smc_writeback_invalidate"), quiet());
  ASSERT_EQ(r.end, board::end_kind::halt) << r.fault;
  // 0x80100038 is word 14 of the 16 copied and lies in the second line, so reaching it needs both
  // lines to be fetchable.
  EXPECT_EQ(r.pc, 0x80100038u);
  EXPECT_EQ(r.final_state.gpr[8], 0x600dc0deu);  // t0, set by the copied code
  // An assertion, because the loop below indexes events without checking the size.
  ASSERT_EQ(r.events.size(), 5u);
  const uint32_t lines[] = {0x80100000, 0x80100000, 0x80100020, 0x80100020};
  // 0x15 writes a data line back and invalidates it, 0x10 invalidates the instruction line. Within
  // each line the new words must reach memory before the instruction cache can refill from it.
  const uint32_t ops[] = {0x15, 0x10, 0x15, 0x10};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(r.events[i].kind, board::event_kind::cache) << i;
    EXPECT_EQ(r.events[i].op, ops[i]) << i;
    EXPECT_EQ(r.events[i].address, lines[i]) << i;
  }
  EXPECT_EQ(r.events[4].kind, board::event_kind::sync);
  EXPECT_EQ(r.events[4].pc, 0x80060040u);
  // The stores to neighbouring words merge into one range whose end is exclusive: 0x40 bytes, the
  // two lines.
  ASSERT_EQ(r.written.size(), 1u);
  EXPECT_EQ(r.written[0].start, 0x80100000u);
  EXPECT_EQ(r.written[0].end, 0x80100040u);
}

// An instruction line invalidated while the new words are still in the data cache can refill with
// the old ones, so a later write-back does not cure it. The fault is the same as with no
// maintenance at all.
TEST(cache_model, invalidate_before_write_back_does_not_help) {
  const board::run_result r = board::run(program("smc_invalidate_writeback"), quiet());
  EXPECT_EQ(r.end, board::end_kind::fault);
  EXPECT_EQ(r.fault, "stale instruction fetch at 0x80100000");
}

// A store through kseg1 bypasses the data cache, so no write-back is needed,
// but the instruction cache may still hold the line's old words.
TEST(cache_model, an_uncached_store_needs_only_the_instruction_invalidate) {
  // 0x80060000: lui t0, 0xa010     t0 = 0xa0100000, kseg1 view of 0x80100000
  //             lui t1, 0x1000 ; ori t1, 0xffff     t1 = b .
  //             sw t1, 0(t0) ; lui t2, 0x8010       t2 = 0x80100000
  //             [cache 0x10, 0(t2)] ; jr t2 ; nop
  const std::vector<uint32_t> head = {0x3c08a010, 0x3c091000, 0x3529ffff, 0xad090000, 0x3c0a8010};
  const std::vector<uint32_t> tail = {0x01400008, board_test::nop};
  // The two programs differ in a single word, the cache operation before the jump, so a different
  // end can come only from that.
  std::vector<uint32_t> without = head;
  without.insert(without.end(), tail.begin(), tail.end());
  std::vector<uint32_t> with = head;
  with.push_back(0xbd500000);  // cache 0x10, 0(t2)
  with.insert(with.end(), tail.begin(), tail.end());

  const board::run_result stale = run_words("kseg1_store", without);
  EXPECT_EQ(stale.end, board::end_kind::fault);
  EXPECT_EQ(stale.fault, "stale instruction fetch at 0x80100000");

  const board::run_result fine = run_words("kseg1_store_invalidated", with);
  EXPECT_EQ(fine.end, board::end_kind::halt) << fine.fault;
  // The stored word 0x1000ffff is itself a branch to itself, so a good fetch shows as a halt at
  // 0x80100000.
  EXPECT_EQ(fine.pc, 0x80100000u);
}

// --- Ends of a run ----------------------------------------------------------------

TEST(ends, a_branch_to_itself_is_a_halt) {
  const board::run_result r = board::run(program("halt"), quiet());
  EXPECT_EQ(r.end, board::end_kind::halt);
  EXPECT_EQ(r.pc, 0x80060000u);
  // The branch that ends the run is not counted, so a program that starts with it reports 0.
  EXPECT_EQ(r.instructions, 0u);
}

TEST(ends, a_loop_without_a_halt_meets_the_instruction_limit) {
  board::config settings;
  settings.instruction_limit = 1000;
  const board::run_result r = board::run(program("endless_loop"), settings);
  EXPECT_EQ(r.end, board::end_kind::limit);
  EXPECT_EQ(r.instructions, 1000u);  // two-instruction blocks meet it exactly
}

TEST(ends, the_limit_never_counts_a_block_it_did_not_run) {
  // Eight instructions, then a loop back to the first: blocks of ten.
  std::vector<uint32_t> words(8, board_test::nop);
  // This is word 8, at 0x80060020. The offset 0xfff7 is -9 words, counted from 0x80060024, which
  // leads back to 0x80060000.
  words.push_back(0x1000fff7);  // b 0x80060000
  words.push_back(board_test::nop);
  board::config settings;
  settings.instruction_limit = 25;
  settings.handoff_address = 0x90000000;  // never reached: the loop returns to the entry
  const board::run_result r = run_words("block_limit", words, settings);
  EXPECT_EQ(r.end, board::end_kind::limit);
  // Two blocks make 20 instructions; a third would make 30 and pass the limit of 25. The run stops
  // before it, with pc at the start of that block.
  EXPECT_EQ(r.instructions, 20u);
  EXPECT_EQ(r.pc, 0x80060000u);
}

TEST(ends, returning_to_the_entry_is_the_hand_off_with_the_registers_of_that_moment) {
  board::config settings;
  // Four different values, so an argument register that is swapped or overwritten shows in the
  // comparison.
  settings.arguments = {0xa0a0a0a0u, 0x0000b1b1u, 0xc2c2c2c2u, 0xd3d3d3d3u};
  const board::run_result r = board::run(program("handoff"), settings);
  ASSERT_EQ(r.end, board::end_kind::handoff) << r.fault;
  EXPECT_EQ(r.pc, 0x80060000u);
  EXPECT_TRUE(r.handed_off);
  EXPECT_EQ(r.console, "elsewhere\r\n");
  // These registers come from the state saved at the hand-off, not from final_state.
  const auto& gpr = r.handoff_state.gpr;
  EXPECT_EQ(gpr[2], 0x0ff5e700u);   // v0
  EXPECT_EQ(gpr[25], 0x600dcafeu);  // t9
  for (int i = 0; i < 4; ++i) EXPECT_EQ(gpr[4 + i], settings.arguments[i]) << "a" << i;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(gpr[16 + i], board::default_sentinels.s[i]) << "s" << i;
  EXPECT_EQ(gpr[26], board::default_sentinels.k0);
  EXPECT_EQ(gpr[27], board::default_sentinels.k1);
  EXPECT_EQ(gpr[28], board::default_sentinels.gp);
  EXPECT_EQ(gpr[30], board::default_sentinels.fp);
  // Without run_kernel the run ends at the hand-off, so both counts are taken at the same moment.
  EXPECT_EQ(r.handoff_instructions, r.instructions);
}

TEST(ends, the_kernel_runs_on_after_the_hand_off_when_asked) {
  board::config settings;
  // With this set, arriving at the entry again is recorded as the hand-off but does not end the
  // run.
  settings.run_kernel = true;
  const board::run_result r = board::run(program("handoff"), settings);
  ASSERT_EQ(r.end, board::end_kind::halt) << r.fault;
  EXPECT_TRUE(r.handed_off);
  EXPECT_EQ(r.handoff_state.pc, 0x80060000u);
  EXPECT_EQ(r.console, "elsewhere\r\n");
  // Output is split at the hand-off: what is sent later goes here and must not appear in console.
  EXPECT_EQ(r.kernel_console, "handed off\r\n");
  EXPECT_GT(r.instructions, r.handoff_instructions);
  // The saved state must still hold the value of the hand-off, although the kernel has run on
  // since.
  EXPECT_EQ(r.handoff_state.gpr[2], 0x0ff5e700u);
}

TEST(ends, stop_at_ends_before_the_instruction_with_the_exact_count) {
  board::config settings;
  settings.stop_at = 0x80061000;
  const board::run_result r = board::run(program("handoff"), settings);
  EXPECT_EQ(r.end, board::end_kind::stop_at);
  // This is where the jr lands; the instruction at this address is neither run nor counted.
  EXPECT_EQ(r.pc, 0x80061000u);
  // lui, ori, beq, its delay slot, lui+addiu (la), jr, its delay slot.
  EXPECT_EQ(r.instructions, 8u);
  EXPECT_EQ(r.console, "");
}

TEST(ends, an_entry_moved_by_the_load_address_still_hands_off_at_the_segment_address) {
  board::config settings;
  settings.load_address = 0x80200000;
  const board::run_result halted = board::run(program("halt"), settings);
  EXPECT_EQ(halted.end, board::end_kind::halt);
  EXPECT_EQ(halted.entry, 0x80200000u);
  EXPECT_EQ(halted.pc, 0x80200000u);
  EXPECT_EQ(halted.read_word(0x80200000), board_test::halt_word);
  // The load address moves the whole segment and leaves no copy at the address it was linked for.
  // That RAM reads 0 because the default config gives no fill pattern.
  EXPECT_EQ(halted.read_word(0x80060000), 0u);

  // j 0x80060000 from the moved copy: the first arrival is the hand-off.
  const board::run_result jumped = run_words("jump_home", {0x08018000, board_test::nop}, settings);
  // The j field 0x18000 times 4 is 0x60000, and the top four bits come from the delay slot's
  // address, giving 0x80060000. The run ends on arrival, before executing anything there.
  EXPECT_EQ(jumped.end, board::end_kind::handoff);
  EXPECT_EQ(jumped.pc, 0x80060000u);
  EXPECT_EQ(jumped.instructions, 2u);
}

// --- Faults -------------------------------------------------------------------------

TEST(faults, a_store_outside_the_writable_ranges) {
  board::config settings;
  // The end is exclusive, so the range admits the first of the two copied lines, and the store to
  // 0x80100020 is the first one outside it.
  settings.writable = {{0x80100000, 0x80100020}};
  const board::run_result r = board::run(program("smc_writeback_invalidate"), settings);
  EXPECT_EQ(r.end, board::end_kind::fault);
  EXPECT_EQ(r.fault, "write outside writable ranges at 0x80100020");
  EXPECT_EQ(r.pc, 0x8006001cu);
  // Reading the word back at pc shows that the fault names the store itself and not an instruction
  // beside it.
  EXPECT_EQ(r.read_word(r.pc) >> 26, 0x2bu);  // the sw of the copy loop

  settings.writable = {{0xa0100000, 0xa0100040}};  // the same RAM, named through kseg1
  // The stores to 0x80100000 and up must be admitted by a range written as 0xa0100000, so the
  // check has to treat both views as one RAM.
  EXPECT_EQ(board::run(program("smc_writeback_invalidate"), settings).end, board::end_kind::halt);
}

TEST(faults, nothing_behind_an_address) {
  // lui t0, 0x8400 ; lw t1, 0(t0): just past 64 MiB of RAM.
  const board::run_result load = run_words("unmapped_load", {0x3c088400, 0x8d090000, board_test::halt_word, 0});
  EXPECT_EQ(load.end, board::end_kind::fault);
  EXPECT_EQ(load.fault, "unmapped load at 0x84000000");
  EXPECT_EQ(load.pc, 0x80060004u);

  // lui t0, 0xb800 ; sw zero, 0(t0): the UART's neighbourhood, but not the UART.
  const board::run_result store = run_words("unmapped_store", {0x3c08b800, 0xad000000, board_test::halt_word, 0});
  EXPECT_EQ(store.end, board::end_kind::fault);
  // The message gives the address as the program used it, with its kseg1 bits.
  EXPECT_EQ(store.fault, "unmapped store at 0xb8000000");
}

struct exception_case {
  const char* name;
  // Each list ends with a branch to itself and its delay slot, so if the exception were not raised
  // the run would end as a halt instead of running on into RAM.
  std::vector<uint32_t> words;
  const char* fault;
  uint32_t pc;
};

class cpu_exception : public testing::TestWithParam<exception_case> {};

TEST_P(cpu_exception, ends_the_run_at_the_instruction_that_raised_it) {
  const board::run_result r = run_words(GetParam().name, GetParam().words);
  EXPECT_EQ(r.end, board::end_kind::fault);
  EXPECT_EQ(r.fault, GetParam().fault);
  EXPECT_EQ(r.pc, GetParam().pc);
  // The programs run straight to the exception, so the count is the number of words before it: for
  // 0x80060008, 8 / 4 = 2. The instruction that raises it is not counted.
  EXPECT_EQ(r.instructions, (GetParam().pc - 0x80060000u) / 4);
}

// Both misaligned accesses fall inside RAM, at 0x80000001 and 0x80000003, so alignment is the one
// thing wrong with them.
INSTANTIATE_TEST_SUITE_P(
    kinds, cpu_exception,
    testing::Values(
        exception_case{"break", {board_test::nop, 0x0000000d, board_test::halt_word, 0},
                       "CPU exception: breakpoint at 0x80060004", 0x80060004},
        exception_case{"syscall", {board_test::nop, board_test::nop, 0x0000000c, board_test::halt_word, 0},
                       "CPU exception: syscall at 0x80060008", 0x80060008},
        // lui t0, 0x8000 ; lw t1, 1(t0)
        exception_case{"misaligned_load", {0x3c088000, 0x8d090001, board_test::halt_word, 0},
                       "CPU exception: address error on load or fetch at 0x80060004", 0x80060004},
        // lui t0, 0x8000 ; nop ; sh t1, 3(t0)
        exception_case{"misaligned_store", {0x3c088000, board_test::nop, 0xa5090003, board_test::halt_word, 0},
                       "CPU exception: address error on store at 0x80060008", 0x80060008},
        exception_case{"reserved_instruction", {board_test::nop, 0xfc000000, board_test::halt_word, 0},
                       "CPU exception: reserved instruction at 0x80060004", 0x80060004}),
    [](const testing::TestParamInfo<exception_case>& info) { return std::string(info.param.name); });

// --- Firmware ---------------------------------------------------------------------------

TEST(firmware, hands_over_its_coprocessor_0_state_and_logs_only_the_programs_writes) {
  const board::run_result r = board::run(program("cp0_writes"), quiet());
  ASSERT_EQ(r.end, board::end_kind::halt) << r.fault;
  const board::cp0_state& fw = r.firmware_cp0;
  const board::cp0_state& want = board::default_firmware_cp0;
  EXPECT_EQ(fw.status, want.status);
  EXPECT_EQ(fw.config, want.config);
  EXPECT_EQ(fw.cause, want.cause);
  EXPECT_EQ(fw.count, want.count);
  EXPECT_EQ(fw.compare, want.compare);
  EXPECT_EQ(fw.watch_lo, want.watch_lo);
  EXPECT_EQ(fw.watch_hi, want.watch_hi);
  // From here to the K0 check the defaults themselves are tested, not the run: a change to them
  // that dropped one of these bits would weaken the other start-up tests unnoticed.
  EXPECT_EQ(want.status & 0x00400000u, 0x00400000u);  // BEV
  EXPECT_EQ(want.status & 0x0000ff00u, 0x0000ff00u);  // IM7..IM0
  EXPECT_NE(want.status & 0x6u, 0u);                   // EXL or ERL
  EXPECT_EQ(want.config & 7u, 2u);                     // K0 uncached

  struct write {
    uint32_t reg, select, value;
  };
  // In program order: WatchLo, WatchHi, Cause, Status, Config, Config select 1, Count and Compare.
  // The Config value keeps the firmware's upper bits and turns K0 from 2 into 3.
  const write expected[] = {{18, 0, 0},          {19, 0, 0}, {13, 0, 0},      {12, 0, 0x10000000},
                            {16, 0, (want.config & ~7u) | 3}, {16, 1, 0}, {9, 0, 0x1234}, {11, 0, 0x5678}};
  // Eight writes and one sync. Were the firmware's own set-up logged as well, the count would be
  // higher and every index below would shift.
  ASSERT_EQ(r.events.size(), 9u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(r.events[i].kind, board::event_kind::cp0_write) << i;
    EXPECT_EQ(r.events[i].reg, expected[i].reg) << i;
    EXPECT_EQ(r.events[i].select, expected[i].select) << i;
    EXPECT_EQ(r.events[i].value, expected[i].value) << i;
  }
  EXPECT_EQ(r.events[8].kind, board::event_kind::sync);

  const board::cp0_state& left = r.final_state.cp0;
  EXPECT_EQ(left.status, 0x10000000u);  // read from the core itself
  EXPECT_EQ(left.config, (want.config & ~7u) | 3);
  EXPECT_EQ(left.cause, 0u);
  // Exactly the value written, although the write to Compare and the sync came after it: Count
  // does not advance with the instructions here.
  EXPECT_EQ(left.count, 0x1234u);
  EXPECT_EQ(left.compare, 0x5678u);
  EXPECT_EQ(left.watch_lo, 0u);
  EXPECT_EQ(left.watch_hi, 0u);
}

TEST(firmware, takes_a_settable_state_and_refuses_one_the_core_cannot_hold) {
  board::config settings;
  settings.firmware_cp0.status = 0x00400002;  // BEV and EXL only
  settings.firmware_cp0.cause = 0;
  EXPECT_EQ(board::run(program("halt"), settings).firmware_cp0.status, 0x00400002u);

  // Starts again from the defaults, so the Status and Cause set above cannot be the reason for the
  // refusal.
  settings = board::config{};
  settings.firmware_cp0.config = 0x00000002;  // the core's fixed Config bits cleared
  // A try block rather than EXPECT_THROW, because the message is examined too. It must give both
  // the value asked for and the one read back: the low bits 2 survive, while the core sets others
  // that were asked to be 0.
  try {
    board::run(program("halt"), settings);
    ADD_FAILURE() << "accepted a Config the core does not keep";
  } catch (const board::config_error& error) {
    EXPECT_NE(std::string(error.what()).find("firmware Config 0x00000002 reads back as 0x80008482"), std::string::npos)
        << error.what();
  }
}

struct fill_case {
  const char* name;
  // Repeated through RAM from physical address 0; an empty pattern leaves RAM at zero.
  std::vector<uint8_t> fill;
  uint32_t words[4];  // at 0x80000000, 0xa0000004, 0x80100000, 0x83fffffc
};

class ram_fill : public testing::TestWithParam<fill_case> {};

TEST_P(ram_fill, the_program_reads_the_pattern_it_never_wrote) {
  board::config settings;
  settings.fill = GetParam().fill;
  const board::run_result r = board::run(program("ram_pattern"), settings);
  ASSERT_EQ(r.end, board::end_kind::halt) << r.fault;
  char expected[256];
  const uint32_t* w = GetParam().words;
  std::snprintf(expected, sizeof expected,
                "ram[80000000]=%08x\r\nram[a0000004]=%08x\r\nram[80100000]=%08x\r\nram[83fffffc]=%08x\r\n", w[0],
                w[1], w[2], w[3]);
  EXPECT_EQ(r.console, expected);
  // The fill is not a store by the program, so it must not show up among the written ranges.
  EXPECT_TRUE(r.written.empty());
  // The result's own view of memory must agree with what the program loaded and printed.
  EXPECT_EQ(r.read_word(0x80000000), w[0]);
}

// In the five-byte case 0xa0000004 is physical offset 4, the pattern's last byte, so the word
// wraps round to 05 01 02 03.
INSTANTIATE_TEST_SUITE_P(
    patterns, ram_fill,
    testing::Values(fill_case{"none", {}, {0, 0, 0, 0}},
                    fill_case{"one_byte", {0xa5}, {0xa5a5a5a5, 0xa5a5a5a5, 0xa5a5a5a5, 0xa5a5a5a5}},
                    // Five bytes do not divide a word: each word shows where in the pattern it lies.
                    // 0x100000 % 5 = 1 and 0x3fffffc % 5 = 0.
                    fill_case{"five_bytes", {0x01, 0x02, 0x03, 0x04, 0x05},
                              {0x01020304, 0x05010203, 0x02030405, 0x01020304}}),
    [](const testing::TestParamInfo<fill_case>& info) { return std::string(info.param.name); });

TEST(firmware, the_segment_overwrites_the_fill_and_the_rest_of_ram_keeps_it) {
  board::config settings;
  settings.fill = {0xee};
  const board::run_result r = board::run(program("halt"), settings);
  EXPECT_EQ(r.read_word(0x80060000), board_test::halt_word);
  // The segment's last word reads 0 and not 0xee, so loading covers the segment up to its full
  // size.
  EXPECT_EQ(r.read_word(0x80060000 + r.segment_size - 4), 0u);
  // The first word past the segment and, below, the last word before it keep the fill, which fixes
  // both edges exactly.
  EXPECT_EQ(r.read_word(0x80060000 + r.segment_size), 0xeeeeeeeeu);
  EXPECT_EQ(r.read_word(0x8005fffc), 0xeeeeeeeeu);
}

}  // namespace

namespace {

TEST(progress, counts_the_bytes_stored_into_its_range) {
  board::config settings;
  settings.progress_range = {0x80100000, 0x80100020};  // the first of the two copied lines
  settings.progress_total = 32;
  std::vector<uint64_t> seen;
  // Receives the running count and the configured total; the total must arrive unchanged on each
  // call.
  settings.progress = [&seen](uint64_t stored, uint64_t total) {
    EXPECT_EQ(total, 32u);
    seen.push_back(stored);
  };
  const board::run_result r = board::run(board_test::program("smc_writeback_invalidate"), settings);
  ASSERT_EQ(r.end, board::end_kind::halt) << r.fault;
  // Calling back() on an empty vector is undefined, so a run that reported nothing has to stop
  // here.
  ASSERT_FALSE(seen.empty());
  // The program stores 64 bytes in all; the 32 that go to the second line lie outside the range
  // and must not be counted.
  EXPECT_EQ(seen.back(), 32u);
  // Reports may repeat a value but must not go backwards.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

}  // namespace
