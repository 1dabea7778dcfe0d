// The board's run of one boot image: the firmware's loading and hand-over,
// then the program under the board's rules until one of the ends in end_kind.
//
// Cost matters more than anywhere else in the board: the heavy runs unpack
// tens of megabytes. Everything that runs per store or per block works on a
// byte of state per 32-byte line, and only the few instructions that need
// watching (mtc0, cache, sync, the hand-off and stop-at addresses) carry a
// code hook. Those are found lazily: the first time a line is executed its
// words are scanned, and the run restarts at the block with the new hooks in
// place, so a packed payload full of look-alike words costs nothing.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <string>

#include "board.h"
#include "elf_image.h"

namespace board {
namespace {

constexpr uint32_t uart_physical = 0x18020000;
constexpr uint32_t uart_window = 0x1000;
constexpr uint32_t firmware_rom_physical = 0x1fc00000;
constexpr uint32_t firmware_rom_address = 0xbfc00000;
constexpr uint32_t firmware_rom_size = 0x1000;
// Below the UART, so that RAM and the device never overlap.
constexpr uint64_t largest_ram = 0x18000000;
constexpr uint64_t never_reached = 1;  // odd: no instruction lies there

// Per 32-byte line of RAM.
enum : uint8_t {
  line_dirty = 0x01,         // stored through kseg0 since its last write-back
  line_stale_icache = 0x02,  // memory is current, the instruction cache may not be
  line_written = 0x04,       // stored to at all during the run
  line_scanned_kseg0 = 0x08, // searched for watched instructions, as fetched via kseg0
  line_scanned_kseg1 = 0x10,
};
constexpr uint8_t line_scanned = line_scanned_kseg0 | line_scanned_kseg1;

enum class stop_reason { none, restart, handoff, stop_at, halt, fault, limit };

struct machine {
  const config& settings;
  uc_engine* uc = nullptr;
  std::vector<uint8_t> ram;
  std::vector<uint8_t> lines;
  std::vector<address_range> writable;  // physical
  run_result& result;

  stop_reason stop = stop_reason::none;
  uint32_t stop_pc = 0;
  uint64_t instructions = 0;
  uint32_t block_start = 0;
  uint32_t block_size = 0;
  uint32_t retranslate_end = 0;
  bool stopped_before_block = false;  // by the block hook: nothing of the block ran
  bool handoff_armed = false;
  bool after_handoff = false;
  uint32_t busy_left = 0;
  cp0_state cp0_shadow{};
  std::set<uint32_t> watched;  // addresses with a watched-instruction hook

  uint32_t progress_start = 0, progress_end = 0;
  uint64_t progress_stored = 0, progress_next = 0, progress_step = 1;

  machine(const config& s, run_result& r) : settings(s), result(r) {}
  ~machine() {
    if (uc) uc_close(uc);
  }
};

std::string hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

// Physical address of a CPU address that reaches RAM without the TLB, or
// false. kuseg reaches memory unmapped only while Status.ERL is set, and then
// uncached; the board treats it so.
bool fold(uint32_t address, uint32_t& physical, bool& cached) {
  if (address >= 0xc0000000u) return false;
  if (address >= 0x80000000u) {
    physical = address & 0x1fffffffu;
    cached = address < 0xa0000000u;
  } else {
    physical = address;
    cached = false;
  }
  return true;
}

uint32_t ram_word(const machine& m, uint32_t physical) {
  const uint8_t* p = m.ram.data() + physical;
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint32_t gpr(uc_engine* uc, int index) {
  uint32_t value = 0;
  uc_reg_read(uc, UC_MIPS_REG_0 + index, &value);
  return value;
}

void set_gpr(uc_engine* uc, int index, uint32_t value) {
  uc_reg_write(uc, UC_MIPS_REG_0 + index, &value);
}

bool is_mtc0(uint32_t word) { return (word & 0xffe007f8u) == 0x40800000u; }
bool is_cache(uint32_t word) { return (word >> 26) == 0x2f; }
bool is_sync(uint32_t word) { return (word & 0xfffff83fu) == 0x0000000fu; }
bool is_watched(uint32_t word) { return is_mtc0(word) || is_cache(word) || is_sync(word); }

// An unconditional branch or jump to its own address: the board's halt.
bool is_halt(uint32_t word, uint32_t address) {
  const uint32_t opcode = word >> 26;
  if (opcode == 0x04 && (word & 0xffff) == 0xffff && ((word >> 21) & 31) == ((word >> 16) & 31))
    return true;  // beq r, r, .
  if (opcode == 0x02) return (((address + 4) & 0xf0000000u) | ((word & 0x03ffffffu) << 2)) == address;
  return false;
}

void end_run(machine& m, stop_reason reason, uint32_t pc) {
  if (m.stop != stop_reason::none) return;
  m.stop = reason;
  m.stop_pc = pc;
  uc_emu_stop(m.uc);
}

void fault(machine& m, const std::string& message, uint32_t pc) {
  if (m.stop != stop_reason::none) return;
  m.result.fault = message;
  end_run(m, stop_reason::fault, pc);
}

// The instruction of the current block that made a data access to
// `address`: hooks on loads and stores learn the address but not the
// instruction, so the block is decoded with the registers as they stand at
// the access. Falls back to the block's start.
uint32_t locate_access(machine& m, uint32_t address, bool store, int width) {
  uint32_t first_alike = 0;
  bool have_alike = false;
  uint32_t physical_target = 0, physical;
  bool cached;
  const bool target_folds = fold(address, physical_target, cached);
  for (uint32_t pc = m.block_start; pc + 4 <= m.block_start + m.block_size; pc += 4) {
    uint32_t code_physical;
    if (!fold(pc, code_physical, cached) || code_physical + 4 > m.ram.size()) break;
    const uint32_t word = ram_word(m, code_physical);
    const uint32_t opcode = word >> 26;
    int access_width = 0;
    bool access_store = false;
    switch (opcode) {
      case 0x20: case 0x24: access_width = 1; break;                          // lb, lbu
      case 0x21: case 0x25: access_width = 2; break;                          // lh, lhu
      case 0x22: case 0x23: case 0x26: case 0x30: access_width = 4; break;    // lwl, lw, lwr, ll
      case 0x28: access_width = 1; access_store = true; break;                // sb
      case 0x29: access_width = 2; access_store = true; break;                // sh
      case 0x2a: case 0x2b: case 0x2e: case 0x38: access_width = 4; access_store = true; break;
      default: continue;
    }
    if (access_store != store) continue;
    const bool partial = opcode == 0x22 || opcode == 0x26 || opcode == 0x2a || opcode == 0x2e;
    if (access_width != width && !partial) continue;
    if (!have_alike) {
      have_alike = true;
      first_alike = pc;
    }
    const uint32_t effective = gpr(m.uc, (word >> 21) & 31) + static_cast<uint32_t>(static_cast<int16_t>(word & 0xffff));
    bool same = (effective & ~3u) == (address & ~3u);
    if (!same && target_folds && fold(effective, physical, cached))
      same = (physical & ~3u) == (physical_target & ~3u);
    if (same) return pc;
  }
  return have_alike ? first_alike : m.block_start;
}

// The count of a run that stopped before the instruction at pc, inside the
// block that the block hook last counted whole.
void uncount_rest_of_block(machine& m, uint32_t pc) {
  if (pc >= m.block_start && pc < m.block_start + m.block_size)
    m.instructions -= (m.block_start + m.block_size - pc) / 4;
}

void on_watched_instruction(uc_engine* uc, uint64_t address64, uint32_t, void* data);

// Hooks the watched instructions of one line. Returns true when a hook was
// added, so that the block must be translated again before it runs.
bool scan_line(machine& m, uint32_t line_physical, uint32_t line_address) {
  bool added = false;
  for (uint32_t offset = 0; offset < cache_line_size; offset += 4) {
    if (line_physical + offset + 4 > m.ram.size()) break;
    if (!is_watched(ram_word(m, line_physical + offset))) continue;
    const uint32_t address = line_address + offset;
    if (!m.watched.insert(address).second) continue;
    uc_hook hook;
    if (uc_hook_add(m.uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_watched_instruction), &m,
                    address, address + 3) != UC_ERR_OK)
      throw std::runtime_error("board: cannot hook the instruction at " + hex32(address));
    added = true;
  }
  return added;
}

void on_block(uc_engine*, uint64_t address64, uint32_t size, void* data) {
  machine& m = *static_cast<machine*>(data);
  if (m.stop != stop_reason::none) return;
  m.stopped_before_block = true;
  const uint32_t address = static_cast<uint32_t>(address64);
  uint32_t physical;
  bool cached;
  if (fold(address, physical, cached) && physical < m.ram.size()) {
    const uint32_t last = std::min<uint64_t>(uint64_t{physical} + (size ? size : 4), m.ram.size()) - 1;
    const uint8_t scanned_bit = cached ? line_scanned_kseg0 : line_scanned_kseg1;
    bool rescan = false;
    for (uint32_t line = physical >> 5; line <= last >> 5; ++line) {
      uint8_t& state = m.lines[line];
      const uint8_t stale = cached ? (line_dirty | line_stale_icache) : line_dirty;
      if (state & stale) {
        const uint32_t first = std::max(line << 5, physical);
        fault(m, "stale instruction fetch at " + hex32(address + (first - physical)), address);
        return;
      }
      if (!(state & scanned_bit)) {
        state |= scanned_bit;
        const uint32_t line_address = address - (physical - (line << 5));
        if (scan_line(m, line << 5, line_address)) rescan = true;
      }
    }
    if (rescan) {
      // Not counted: the block runs again from its start, translated anew
      // with the new hooks in place.
      m.retranslate_end = address + size;
      end_run(m, stop_reason::restart, address);
      return;
    }
    if (physical + 4 <= m.ram.size() && is_halt(ram_word(m, physical), address)) {
      end_run(m, stop_reason::halt, address);
      return;
    }
  }
  const uint64_t count = size / 4;
  if (m.instructions + count > m.settings.instruction_limit) {
    end_run(m, stop_reason::limit, address);
    return;
  }
  m.instructions += count;
  m.block_start = address;
  m.block_size = size;
  m.stopped_before_block = false;
}

void record_cp0_write(machine& m, uint32_t reg, uint32_t select, uint32_t value) {
  if (select != 0) return;
  switch (reg) {
    case cp0_count: m.cp0_shadow.count = value; break;
    case cp0_compare: m.cp0_shadow.compare = value; break;
    case cp0_cause: m.cp0_shadow.cause = value; break;
    case cp0_config: m.cp0_shadow.config = value; break;
    case cp0_watch_lo: m.cp0_shadow.watch_lo = value; break;
    case cp0_watch_hi: m.cp0_shadow.watch_hi = value; break;
    default: break;
  }
}

void apply_cache_operation(machine& m, uint32_t op, uint32_t line_address) {
  uint32_t physical;
  bool cached;
  if (!fold(line_address, physical, cached) || physical >= m.ram.size()) return;
  uint8_t& state = m.lines[physical >> 5];
  if (op == 0x15) {  // Hit_Writeback_Inv_D
    if (state & line_dirty) state = (state & ~line_dirty) | line_stale_icache;
  } else if (op == 0x10) {  // Hit_Invalidate_I: of no use while the data is still dirty
    if (!(state & line_dirty)) state &= ~line_stale_icache;
  }
}

void on_watched_instruction(uc_engine* uc, uint64_t address64, uint32_t, void* data) {
  machine& m = *static_cast<machine*>(data);
  if (m.stop != stop_reason::none) return;
  const uint32_t address = static_cast<uint32_t>(address64);
  uint32_t physical;
  bool cached;
  if (!fold(address, physical, cached) || physical + 4 > m.ram.size()) return;
  // The word may have been replaced since the hook was placed.
  const uint32_t word = ram_word(m, physical);
  event e{};
  e.pc = address;
  if (is_cache(word)) {
    e.kind = event_kind::cache;
    e.op = (word >> 16) & 31;
    const uint32_t target = gpr(uc, (word >> 21) & 31) + static_cast<uint32_t>(static_cast<int16_t>(word & 0xffff));
    e.address = target & ~(cache_line_size - 1);
    apply_cache_operation(m, e.op, e.address);
  } else if (is_mtc0(word)) {
    e.kind = event_kind::cp0_write;
    e.reg = (word >> 11) & 31;
    e.select = word & 7;
    e.value = gpr(uc, (word >> 16) & 31);
    record_cp0_write(m, e.reg, e.select, e.value);
  } else if (is_sync(word)) {
    e.kind = event_kind::sync;
  } else {
    return;
  }
  m.result.events.push_back(e);
}

void on_handoff(uc_engine*, uint64_t address, uint32_t, void* data) {
  machine& m = *static_cast<machine*>(data);
  if (m.stop != stop_reason::none) return;
  if (!m.handoff_armed) {
    m.handoff_armed = true;  // the entry itself: execution has not left it yet
    return;
  }
  end_run(m, stop_reason::handoff, static_cast<uint32_t>(address));
}

void on_stop_at(uc_engine*, uint64_t address, uint32_t, void* data) {
  machine& m = *static_cast<machine*>(data);
  end_run(m, stop_reason::stop_at, static_cast<uint32_t>(address));
}

uint64_t progress_total(const machine& m) {
  uint32_t physical = 0;
  bool cached = false;
  if (m.settings.progress_total_word && fold(*m.settings.progress_total_word, physical, cached) &&
      physical <= m.ram.size() - 4) {
    const uint8_t* word = &m.ram[physical];
    const uint32_t total = (uint32_t{word[0]} << 24) | (uint32_t{word[1]} << 16) |
                           (uint32_t{word[2]} << 8) | word[3];
    if (total != 0) return total;
  }
  return m.settings.progress_total;
}

void note_progress(machine& m, uint32_t physical, int size) {
  if (physical < m.progress_start || physical >= m.progress_end) return;
  m.progress_stored += static_cast<uint64_t>(size);
  if (m.progress_stored >= m.progress_next) {
    m.progress_next = m.progress_stored + m.progress_step;
    m.settings.progress(m.progress_stored, progress_total(m));
  }
}

void on_write(uc_engine*, uc_mem_type, uint64_t address64, int size, int64_t, void* data) {
  machine& m = *static_cast<machine*>(data);
  if (m.stop != stop_reason::none) return;
  const uint32_t address = static_cast<uint32_t>(address64);
  uint32_t physical;
  bool cached;
  if (!fold(address, physical, cached) || physical >= m.ram.size()) return;
  if (!m.writable.empty()) {
    bool inside = false;
    for (const address_range& range : m.writable)
      if (physical >= range.start && uint64_t{physical} + static_cast<uint32_t>(size) <= range.end) {
        inside = true;
        break;
      }
    if (!inside) {
      fault(m, "write outside writable ranges at " + hex32(address), locate_access(m, address, true, size));
      return;
    }
  }
  const uint32_t first = physical >> 5;
  const uint32_t last = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{physical} + static_cast<uint32_t>(size), m.ram.size()) - 1) >> 5;
  for (uint32_t line = first; line <= last; ++line) {
    uint8_t& state = m.lines[line];
    if (cached)
      state = static_cast<uint8_t>((state & ~(line_scanned | line_stale_icache)) | line_dirty | line_written);
    else  // past the data cache, but the instruction cache may hold the old words
      state = static_cast<uint8_t>((state & ~line_scanned) | line_written | ((state & line_dirty) ? 0 : line_stale_icache));
  }
  if (m.settings.progress) note_progress(m, physical, size);
}

const char* width_name(unsigned size) {
  switch (size) {
    case 1: return "8-bit";
    case 2: return "16-bit";
    case 4: return "32-bit";
    default: return "odd-sized";
  }
}

uint64_t on_uart_read(uc_engine*, uint64_t offset, unsigned size, void* data) {
  machine& m = *static_cast<machine*>(data);
  if (m.stop != stop_reason::none) return 0;
  const uint32_t address = uart_base + static_cast<uint32_t>(offset);
  if (address != uart_line_status || size != 4) {
    fault(m, std::string("illegal UART access: ") + width_name(size) + " load at " + hex32(address),
          locate_access(m, address, false, static_cast<int>(size)));
    return 0;
  }
  ++m.result.uart_status_loads;
  if (m.busy_left > 0) {
    --m.busy_left;
    ++m.result.uart_busy_loads;
    return 0;
  }
  return uart_transmit_empty | 0x40;  // holding register and transmitter empty
}

void on_uart_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* data) {
  machine& m = *static_cast<machine*>(data);
  if (m.stop != stop_reason::none) return;
  const uint32_t address = uart_base + static_cast<uint32_t>(offset);
  if (address != uart_transmit_holding || size != 4) {
    fault(m, std::string("illegal UART access: ") + width_name(size) + " store at " + hex32(address),
          locate_access(m, address, true, static_cast<int>(size)));
    return;
  }
  const auto byte = static_cast<uint8_t>(value & 0xff);
  ++m.result.uart_stores;
  m.busy_left = m.settings.uart_busy_polls;
  (m.after_handoff ? m.result.kernel_console : m.result.console).push_back(static_cast<char>(byte));
  if (m.settings.console_out) m.settings.console_out(byte);
}

bool on_unmapped(uc_engine*, uc_mem_type type, uint64_t address64, int size, int64_t, void* data) {
  machine& m = *static_cast<machine*>(data);
  const uint32_t address = static_cast<uint32_t>(address64);
  switch (type) {
    case UC_MEM_FETCH_UNMAPPED:
      fault(m, "unmapped instruction fetch at " + hex32(address), address);
      break;
    case UC_MEM_WRITE_UNMAPPED:
      fault(m, "unmapped store at " + hex32(address), locate_access(m, address, true, size));
      break;
    default:
      fault(m, "unmapped load at " + hex32(address), locate_access(m, address, false, size));
      break;
  }
  return false;
}

// QEMU's numbering of the MIPS exceptions.
std::string exception_name(uint32_t number) {
  switch (number) {
    case 8: return "interrupt";
    case 12: return "address error on load or fetch";
    case 13: return "address error on store";
    case 14: return "TLB refill";
    case 15: return "instruction bus error";
    case 17: return "syscall";
    case 18: return "breakpoint";
    case 19: return "coprocessor unusable";
    case 20: return "reserved instruction";
    case 21: return "integer overflow";
    case 22: return "trap";
    case 26: return "TLB miss on load or fetch";
    case 27: return "TLB miss on store";
    case 28: return "data bus error";
    default: return "exception " + std::to_string(number);
  }
}

// Width of the data access an instruction makes, 0 for none; `store` tells
// which way.
int access_width(uint32_t word, bool& store) {
  store = false;
  switch (word >> 26) {
    case 0x20: case 0x24: return 1;                        // lb, lbu
    case 0x21: case 0x25: return 2;                        // lh, lhu
    case 0x23: case 0x30: return 4;                        // lw, ll
    case 0x28: store = true; return 1;                     // sb
    case 0x29: store = true; return 2;                     // sh
    case 0x2b: case 0x38: store = true; return 4;          // sw, sc
    default: return 0;
  }
}

// The instruction of the current block that raised CPU exception `number`.
// The emulator reports none (its pc is stale there), but the exceptions
// that end a translated block (break, syscall, reserved and unusable
// instructions) are its last instruction, and an address error or TLB miss
// comes from the first load or store whose address, with the registers as
// they stand, is misaligned or mapped. Falls back to the block's start.
uint32_t locate_exception(machine& m, uint32_t number) {
  const uint32_t end = m.block_start + m.block_size;
  if ((number == 19 || number == 20) && m.block_size >= 4) return end - 4;
  for (uint32_t pc = m.block_start; pc + 4 <= end; pc += 4) {
    uint32_t physical;
    bool cached;
    if (!fold(pc, physical, cached) || physical + 4 > m.ram.size()) break;
    const uint32_t word = ram_word(m, physical);
    if (number == 17 && (word & 0xfc00003fu) == 0x0000000cu) return pc;
    if (number == 18 && (word & 0xfc00003fu) == 0x0000000du) return pc;
    bool store;
    const int width = access_width(word, store);
    if (width == 0 || (number != 12 && number != 13 && number != 26 && number != 27)) continue;
    if (store != (number == 13 || number == 27)) continue;
    const uint32_t effective = gpr(m.uc, (word >> 21) & 31) + static_cast<uint32_t>(static_cast<int16_t>(word & 0xffff));
    const bool misaligned = effective % static_cast<uint32_t>(width) != 0;
    const bool mapped = effective < 0x80000000u || effective >= 0xc0000000u;
    if ((number == 12 || number == 13) ? misaligned : mapped) return pc;
  }
  return m.block_start;
}

void on_interrupt(uc_engine* uc, uint32_t number, void* data) {
  machine& m = *static_cast<machine*>(data);
  const uint32_t pc = locate_exception(m, number);
  fault(m, "CPU exception: " + exception_name(number) + " at " + hex32(pc), pc);
  uc_emu_stop(uc);
}

void check(uc_err error, const char* what) {
  if (error != UC_ERR_OK) throw std::runtime_error(std::string("board: ") + what + ": " + uc_strerror(error));
}

cpu_state snapshot(machine& m, uint32_t pc) {
  cpu_state state{};
  for (int index = 0; index < 32; ++index) state.gpr[index] = gpr(m.uc, index);
  state.pc = pc;
  uc_reg_read(m.uc, UC_MIPS_REG_HI, &state.hi);
  uc_reg_read(m.uc, UC_MIPS_REG_LO, &state.lo);
  state.cp0 = m.cp0_shadow;
  uc_reg_read(m.uc, UC_MIPS_REG_CP0_STATUS, &state.cp0.status);
  return state;
}

std::vector<address_range> written_ranges(const machine& m) {
  std::vector<address_range> ranges;
  for (uint32_t line = 0; line < m.lines.size(); ++line) {
    if (!(m.lines[line] & line_written)) continue;
    const uint32_t start = 0x80000000u + (line << 5);
    if (!ranges.empty() && ranges.back().end == start)
      ranges.back().end += cache_line_size;
    else
      ranges.push_back({start, start + cache_line_size});
  }
  return ranges;
}

// A range given in CPU addresses as physical RAM addresses, or a refusal.
address_range physical_range(const address_range& range, uint32_t ram_size, const char* what) {
  uint32_t start;
  bool cached;
  const std::string shown = hex32(range.start) + " to " + hex32(range.end);
  if (range.end < range.start || !fold(range.start, start, cached))
    throw config_error(std::string(what) + " " + shown + " is not a range of RAM");
  const uint64_t end = uint64_t{start} + (range.end - range.start);
  if (end > ram_size)
    throw config_error(std::string(what) + " " + shown + " reaches beyond RAM (" + std::to_string(ram_size) +
                       " bytes)");
  return {start, static_cast<uint32_t>(end)};
}

// The firmware's own few instructions, from the boot ROM: coprocessor 0 as
// configured, each register read back so that a value the core does not
// keep is caught, then nothing more (the host sets the registers).
void run_firmware(machine& m) {
  const cp0_state& want = m.settings.firmware_cp0;
  struct setting {
    uint32_t reg;
    uint32_t value;
    int readback;  // GPR that receives mfc0, or -1: the core cannot read it back
  };
  const setting settings[] = {
      {cp0_config, want.config, 9},    {cp0_cause, want.cause, 10},     {cp0_watch_lo, want.watch_lo, 11},
      {cp0_watch_hi, want.watch_hi, 12}, {cp0_count, want.count, -1},   {cp0_compare, want.compare, -1},
      {cp0_status, want.status, 13},
  };
  std::vector<uint32_t> code;
  for (const setting& s : settings) {
    code.push_back(0x3c080000u | (s.value >> 16));             // lui t0, high
    code.push_back(0x35080000u | (s.value & 0xffff));          // ori t0, t0, low
    code.push_back(0x40880000u | (s.reg << 11));               // mtc0 t0, reg
    code.push_back(0x000000c0u);                               // ehb
    if (s.readback >= 0) code.push_back(0x40000000u | uint32_t(s.readback) << 16 | (s.reg << 11));  // mfc0
  }
  code.push_back(0);
  std::vector<uint8_t> bytes;
  for (uint32_t word : code)
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(word >> shift));
  check(uc_mem_map(m.uc, firmware_rom_physical, firmware_rom_size, UC_PROT_READ | UC_PROT_EXEC), "boot ROM");
  check(uc_mem_write(m.uc, firmware_rom_physical, bytes.data(), bytes.size()), "boot ROM");
  check(uc_emu_start(m.uc, firmware_rom_address, firmware_rom_address + 4 * (code.size() - 1), 0, 0), "firmware");
  check(uc_mem_unmap(m.uc, firmware_rom_physical, firmware_rom_size), "boot ROM");

  cp0_state got = want;
  got.config = gpr(m.uc, 9);
  got.cause = gpr(m.uc, 10);
  got.watch_lo = gpr(m.uc, 11);
  got.watch_hi = gpr(m.uc, 12);
  got.status = gpr(m.uc, 13);
  const struct {
    const char* name;
    uint32_t wanted, read;
  } checks[] = {{"Status", want.status, got.status}, {"Config", want.config, got.config},
                {"Cause", want.cause, got.cause},    {"WatchLo", want.watch_lo, got.watch_lo},
                {"WatchHi", want.watch_hi, got.watch_hi}};
  for (const auto& c : checks)
    if (c.wanted != c.read)
      throw config_error(std::string("firmware ") + c.name + " " + hex32(c.wanted) + " reads back as " +
                         hex32(c.read) + ": the core keeps the other bits fixed");
  m.result.firmware_cp0 = got;
  m.cp0_shadow = got;

  for (int index = 1; index < 32; ++index) set_gpr(m.uc, index, 0);
  for (int index = 0; index < 4; ++index) set_gpr(m.uc, 4 + index, m.settings.arguments[index]);
  for (int index = 0; index < 8; ++index) set_gpr(m.uc, 16 + index, m.settings.sentinels.s[index]);
  set_gpr(m.uc, 26, m.settings.sentinels.k0);
  set_gpr(m.uc, 27, m.settings.sentinels.k1);
  set_gpr(m.uc, 28, m.settings.sentinels.gp);
  set_gpr(m.uc, 30, m.settings.sentinels.fp);
}

void load_segment(machine& m, const std::string& path, const elf_segment& segment) {
  const config& s = m.settings;
  uint32_t segment_physical;
  bool cached;
  if (!fold(segment.address, segment_physical, cached) || segment.address < 0x80000000u ||
      uint64_t{segment_physical} + segment.memory_size > m.ram.size())
    throw image_error(path + ": segment at " + hex32(segment.address) + " of " + std::to_string(segment.memory_size) +
                      " bytes lies outside RAM (0x80000000 to " + hex32(0x80000000u + uint32_t(m.ram.size())) + ")");
  uint32_t load = s.load_address.value_or(segment.address);
  uint32_t physical;
  if (load % 4 != 0) throw config_error("load address " + hex32(load) + " is not word-aligned");
  // The entry moves with the segment, so the load address is one the program
  // runs at: kuseg is mapped once Status.ERL is clear, and kseg2 always is.
  if (load < 0x80000000u || load >= 0xc0000000u) {
    std::string text = "load address " + hex32(load) +
                       " is not a kseg0 or kseg1 address: the firmware enters the image where it loads it";
    if (load < 0x20000000u)
      text += "; physical " + hex32(load) + " is " + hex32(load | 0x80000000u) + " (cached) or " +
              hex32(load | 0xa0000000u) + " (uncached)";
    throw config_error(text);
  }
  if (!fold(load, physical, cached) || uint64_t{physical} + segment.memory_size > m.ram.size())
    throw config_error("load address " + hex32(load) + ": the segment of " + std::to_string(segment.memory_size) +
                       " bytes does not fit in RAM there");
  std::copy(segment.bytes.begin(), segment.bytes.end(), m.ram.begin() + physical);
  std::fill(m.ram.begin() + physical + segment.bytes.size(), m.ram.begin() + physical + segment.memory_size, 0);
  m.result.segment_address = segment.address;
  m.result.segment_size = segment.memory_size;
  m.result.load_address = load;
  m.result.entry = load + (segment.entry - segment.address);
  m.result.handoff_address = s.handoff_address.value_or(segment.address);
}

}  // namespace

void check_ram_size(uint32_t ram_size) {
  if (ram_size < 0x1000 || ram_size % 0x1000 != 0 || ram_size > largest_ram)
    throw config_error("RAM size " + std::to_string(ram_size) + " is not a multiple of 4096 between 4096 and " +
                       std::to_string(largest_ram));
}

run_result run(const std::string& elf_path, const config& settings) {
  check_ram_size(settings.ram_size);
  // Their hooks cover a word: one between two words would match the next.
  if (settings.handoff_address && *settings.handoff_address % 4 != 0)
    throw config_error("hand-off address " + hex32(*settings.handoff_address) + " is not word-aligned");
  if (settings.stop_at && *settings.stop_at % 4 != 0)
    throw config_error("stop-at address " + hex32(*settings.stop_at) + " is not word-aligned");
  const elf_segment segment = read_boot_image(elf_path, settings.ram_size);

  run_result result;
  machine m(settings, result);
  for (const address_range& range : settings.writable)
    m.writable.push_back(physical_range(range, settings.ram_size, "writable range"));
  for (const dump_request& dump : settings.dumps)
    physical_range({dump.start, dump.start + dump.length}, settings.ram_size, "dump");
  // Checked whether anyone watches or not: a setting must not be good on a
  // terminal and bad off it.
  if (settings.progress_range.end != settings.progress_range.start) {
    const address_range range = physical_range(settings.progress_range, settings.ram_size, "progress range");
    if (settings.progress_total == 0)
      throw config_error("progress range " + hex32(settings.progress_range.start) + " to " +
                         hex32(settings.progress_range.end) + ": a total of 0 bytes, not at least 1");
    m.progress_start = range.start;
    m.progress_end = range.end;
    m.progress_step = std::max<uint64_t>(settings.progress_total / 512, 1);
    m.progress_next = m.progress_step;
  }

  try {
    m.ram.assign(settings.ram_size, 0);
  } catch (const std::bad_alloc&) {
    throw std::runtime_error("RAM of " + std::to_string(settings.ram_size) + " bytes: more than this host can hold");
  }
  if (!settings.fill.empty()) {
    // One period of the pattern, then ever larger copies of what is filled.
    const size_t period = std::min(settings.fill.size(), m.ram.size());
    std::copy(settings.fill.begin(), settings.fill.begin() + static_cast<ptrdiff_t>(period), m.ram.begin());
    for (size_t filled = period; filled < m.ram.size();) {
      const size_t chunk = std::min(filled, m.ram.size() - filled);
      std::memcpy(m.ram.data() + filled, m.ram.data(), chunk);
      filled += chunk;
    }
  }
  m.lines.assign(settings.ram_size / cache_line_size, 0);
  load_segment(m, elf_path, segment);

  check(uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &m.uc), "open");
  check(uc_ctl_set_cpu_model(m.uc, UC_CPU_MIPS32_24KC), "CPU model");
  check(uc_mem_map_ptr(m.uc, 0, m.ram.size(), UC_PROT_ALL, m.ram.data()), "RAM");
  check(uc_mmio_map(m.uc, uart_physical, uart_window, on_uart_read, &m, on_uart_write, &m), "UART");
  run_firmware(m);

  uc_hook hook, handoff_hook;
  check(uc_hook_add(m.uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), &m, 1, 0), "hook");
  check(uc_hook_add(m.uc, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(on_write), &m, 1, 0), "hook");
  check(uc_hook_add(m.uc, &hook, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(on_unmapped), &m, 1, 0), "hook");
  check(uc_hook_add(m.uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), &m, 1, 0), "hook");
  const uint32_t handoff = result.handoff_address;
  check(uc_hook_add(m.uc, &handoff_hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_handoff), &m, handoff, handoff + 3),
        "hook");
  if (settings.stop_at)
    check(uc_hook_add(m.uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_stop_at), &m, *settings.stop_at,
                      *settings.stop_at + 3),
          "hook");
  m.handoff_armed = result.entry != handoff;

  const auto started = std::chrono::steady_clock::now();
  uint32_t pc = result.entry;
  for (;;) {
    m.stop = stop_reason::none;
    // An entry off a word: the first fetch takes an address error before
    // anything runs, which the emulator reports at 0. Every later start is
    // a block's or the hand-off's, and word-aligned.
    if (pc % 4 != 0) {
      result.fault = "CPU exception: address error on instruction fetch at " + hex32(pc) + ", not word-aligned";
      m.stop = stop_reason::fault;
      break;
    }
    const uc_err error = uc_emu_start(m.uc, pc, never_reached, 0, 0);
    if (m.stop == stop_reason::none) {
      // Stopped by the emulator itself, without a hook saying why.
      uint32_t where = 0;
      uc_reg_read(m.uc, UC_MIPS_REG_PC, &where);
      fault(m, std::string("emulation stopped: ") + uc_strerror(error), where);
    }
    pc = m.stop_pc;
    if (m.stop == stop_reason::restart) {
      check(uc_ctl_remove_cache(m.uc, pc, m.retranslate_end), "translation cache");
      continue;
    }
    // A stop inside a block: the block hook counted all of it, but nothing
    // from pc on has run.
    if (!m.stopped_before_block) uncount_rest_of_block(m, pc);
    if (m.stop == stop_reason::handoff && !m.after_handoff) {
      result.handed_off = true;
      result.handoff_state = snapshot(m, pc);
      result.handoff_instructions = m.instructions;
      result.handoff_events = result.events.size();
      result.handoff_written = written_ranges(m);
      if (settings.run_kernel) {
        m.after_handoff = true;
        check(uc_hook_del(m.uc, handoff_hook), "hook");
        continue;
      }
    }
    break;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  switch (m.stop) {
    case stop_reason::handoff: result.end = end_kind::handoff; break;
    case stop_reason::stop_at: result.end = end_kind::stop_at; break;
    case stop_reason::halt: result.end = end_kind::halt; break;
    case stop_reason::limit: result.end = end_kind::limit; break;
    default: result.end = end_kind::fault; break;
  }
  result.pc = pc;
  result.final_state = snapshot(m, pc);
  result.instructions = m.instructions;
  if (!result.handed_off) result.handoff_instructions = 0;
  result.written = written_ranges(m);
  result.seconds = seconds;
  result.instructions_per_second = seconds > 0 ? static_cast<double>(m.instructions) / seconds : 0;
  if (settings.progress && m.progress_end > m.progress_start) settings.progress(m.progress_stored, progress_total(m));

  result.ram = std::move(m.ram);
  return result;
}

}  // namespace board
