// The emulated board: RAM, the SoC's UART, a model of the 32-byte cache lines,
// and the boot firmware that loads a boot image file and enters it. A run is
// judged from the facts in run_result alone; nothing here exposes the emulator.
//
// Addresses given to the board (ranges, dumps, hand-off and stop-at addresses)
// are CPU addresses: kseg0 (0x8...) and kseg1 (0xa...) addresses fold to the
// same physical RAM, as on the processor. Addresses reported by the board are
// kseg0 addresses unless a field says otherwise.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace board {

constexpr uint32_t default_ram_size = 64u << 20;
constexpr uint32_t uart_base = 0xb8020000;          // kseg1; physical 0x18020000
constexpr uint32_t uart_transmit_holding = uart_base + 0x00;
constexpr uint32_t uart_line_status = uart_base + 0x14;
constexpr uint32_t uart_transmit_empty = 0x20;
constexpr uint32_t cache_line_size = 32;
constexpr uint64_t default_instruction_limit = 20'000'000'000ull;

// The words the firmware passes in a0 to a3 unless told otherwise.
constexpr std::array<uint32_t, 4> default_arguments = {0x11111111u, 0x22222222u,
                                                       0x33333333u, 0x44444444u};

// Registers the firmware sets to recognisable values so that a test can show
// they reach the kernel untouched.
struct register_sentinels {
  std::array<uint32_t, 8> s;  // s0 to s7
  uint32_t gp;
  uint32_t fp;
  uint32_t k0;
  uint32_t k1;
};
constexpr register_sentinels default_sentinels = {
    {0x5e000010u, 0x5e000011u, 0x5e000012u, 0x5e000013u, 0x5e000014u,
     0x5e000015u, 0x5e000016u, 0x5e000017u},
    0x5e00001cu,  // gp
    0x5e00001eu,  // fp
    0x5e00001au,  // k0
    0x5e00001bu,  // k1
};

// Coprocessor 0 registers the board reports, all select 0.
struct cp0_state {
  uint32_t status;
  uint32_t config;
  uint32_t cause;
  uint32_t count;
  uint32_t compare;
  uint32_t watch_lo;
  uint32_t watch_hi;
};

// What the firmware leaves in coprocessor 0 at the entry: Status with BEV, all
// interrupt-mask bits, ERL and EXL set (kernel mode, interrupts disabled);
// Config of the emulated 24Kc core with K0 = 2 (uncached); non-zero Count,
// Compare, Cause, WatchLo and WatchHi. Only the bits the core lets software
// write can be chosen: run() refuses a firmware state that does not read back
// as given.
constexpr cp0_state default_firmware_cp0 = {
    0x0040ff06u,  // Status: BEV, IM7..IM0, ERL, EXL
    0x80008482u,  // Config: M, BE, AR=1, MT=1 (TLB), K0=2
    0x00800100u,  // Cause: IV, IP0
    0x00c0ffeeu,  // Count
    0x7fff0000u,  // Compare
    0x12345678u,  // WatchLo (address bits only: the core drops I, R and W)
    0x00120ff8u,  // WatchHi
};

// Coprocessor 0 register numbers, as the event log reports them.
enum cp0_register : uint32_t {
  cp0_count = 9,
  cp0_compare = 11,
  cp0_status = 12,
  cp0_cause = 13,
  cp0_config = 16,
  cp0_watch_lo = 18,
  cp0_watch_hi = 19,
};

// [start, end): CPU addresses (kseg0, kseg1) or physical ones.
struct address_range {
  uint32_t start;
  uint32_t end;
};

struct dump_request {
  uint32_t start;
  uint32_t length;
  std::string path;
};

struct config {
  uint32_t ram_size = default_ram_size;
  // Loads of the line status register that read "busy" after each store to
  // the transmit holding register.
  uint32_t uart_busy_polls = 0;
  // Where the firmware copies the segment: a word-aligned kseg0 or kseg1
  // address; default: the segment's own address. The entry moves with it.
  std::optional<uint32_t> load_address;
  // Repeated over all of RAM before the segment is loaded; empty: zeros.
  std::vector<uint8_t> fill;
  std::array<uint32_t, 4> arguments = default_arguments;
  register_sentinels sentinels = default_sentinels;
  cp0_state firmware_cp0 = default_firmware_cp0;
  // The first instruction executed here after execution has left it once
  // ends the run as a hand-off; word-aligned. Default: the segment's address
  // (the ELF's, whatever load_address says).
  std::optional<uint32_t> handoff_address;
  // The first arrival here ends the run (before the instruction runs);
  // word-aligned.
  std::optional<uint32_t> stop_at;
  uint64_t instruction_limit = default_instruction_limit;
  // Stores outside these ranges are faults; empty: all of RAM is writable.
  std::vector<address_range> writable;
  // Go on after the hand-off until the kernel halts (or faults, or hits the
  // limit, which counts the whole run).
  bool run_kernel = false;
  // RAM to be written to files after the run, whatever its end: run()
  // refuses a range outside RAM before the run, the caller writes each one
  // from the result's RAM, together with its other outputs.
  std::vector<dump_request> dumps;
  // Every byte stored to the transmit holding register, as it happens.
  std::function<void(uint8_t)> console_out;
  // Progress of stores into progress_range: bytes stored so far (every store
  // counts its width) against progress_total. Called about every 1/512 of the
  // total and once at the end; never when progress_range is empty. A range
  // that is not empty must lie in RAM and have a total of at least 1, with
  // or without a callback.
  address_range progress_range = {0, 0};
  uint64_t progress_total = 0;
  std::function<void(uint64_t stored, uint64_t total)> progress;
  // When set, the total is the big-endian word at this address at each
  // report (a size the program itself learns, such as a header's), and
  // progress_total only while that word is still 0.
  std::optional<uint32_t> progress_total_word;
};

enum class end_kind { handoff, halt, stop_at, fault, limit };
const char* end_name(end_kind kind);  // "hand-off", "halt", "stop-at", "fault", "limit"

struct cpu_state {
  std::array<uint32_t, 32> gpr;  // gpr[0] is zero, gpr[29] is sp, gpr[31] is ra
  uint32_t pc;
  uint32_t hi;
  uint32_t lo;
  // Status is the core's own; the others are the firmware's values overlaid
  // with the program's logged mtc0 writes (the emulator cannot read them).
  cp0_state cp0;
};

enum class event_kind { cache, sync, cp0_write };

struct event {
  event_kind kind;
  uint32_t pc;       // the instruction's address
  uint32_t op;       // cache: the operation code (0x15, 0x10, ...)
  uint32_t address;  // cache: the line's address (low five bits clear), as given
  uint32_t reg;      // cp0_write: register number
  uint32_t select;   // cp0_write: select
  uint32_t value;    // cp0_write: the word written
};

struct run_result {
  end_kind end = end_kind::fault;
  uint32_t pc = 0;     // where the run ended (the instruction not executed)
  std::string fault;   // for end_kind::fault, e.g. "stale instruction fetch at 0x81800000"

  cpu_state final_state{};
  // Whether and where a hand-off happened; set also when the kernel ran on.
  bool handed_off = false;
  cpu_state handoff_state{};

  uint64_t instructions = 0;          // executed by the program, firmware excluded
  uint64_t handoff_instructions = 0;  // executed before the hand-off

  // The firmware's coprocessor 0 state as it read back at the entry.
  cp0_state firmware_cp0{};

  // Cache operations, syncs and coprocessor 0 writes in execution order; the
  // first handoff_events of them happened before the hand-off.
  std::vector<event> events;
  size_t handoff_events = 0;

  std::string console;         // UART bytes before the hand-off
  std::string kernel_console;  // UART bytes after it
  uint64_t uart_stores = 0;
  uint64_t uart_status_loads = 0;
  uint64_t uart_busy_loads = 0;  // status loads that read bit 0x20 clear

  // Memory stored to, merged ranges of whole 32-byte lines, kseg0 addresses.
  std::vector<address_range> written;
  std::vector<address_range> handoff_written;  // the same, up to the hand-off

  // The boot image as the firmware found and placed it.
  uint32_t segment_address = 0;  // the ELF's
  uint32_t segment_size = 0;
  uint32_t load_address = 0;     // where it went
  uint32_t entry = 0;            // where the firmware jumped
  uint32_t handoff_address = 0;

  double seconds = 0;
  double instructions_per_second = 0;

  // Final RAM; address is kseg0, kseg1 or physical. Throws std::out_of_range
  // outside RAM.
  std::vector<uint8_t> ram;
  std::vector<uint8_t> read(uint32_t address, uint32_t length) const;
  uint32_t read_word(uint32_t address) const;  // big-endian
};

// A boot image file the firmware refuses: the message names the file and the
// fault, e.g. "image.elf: not an ELF file".
struct image_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A configuration the board cannot honour (RAM size, addresses, ranges).
struct config_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

run_result run(const std::string& elf_path, const config& settings);

// The RAM size check run() makes first, for a caller that reads the boot
// image file itself before it runs.
void check_ram_size(uint32_t ram_size);

// The machine-readable summary: end, pc, registers, coprocessor 0,
// instruction counts, the event log run-length folded, console bytes,
// written ranges and instructions per second.
std::string to_json(const run_result& result);

}  // namespace board
