// The run's summary as JSON. Addresses and register words are strings of
// eight hex digits ("0x80060000"); counts are numbers. The event log is
// folded: a run of cache operations that repeats the same one or two
// operations line after line becomes one entry with its first line and its
// count of lines, and identical consecutive syncs or cp0 writes become one
// entry with a count.
#include <cstdio>
#include <sstream>

#include "board.h"

namespace board {
namespace {

// Indexed by MIPS register number, the same order as cpu_state::gpr.
const char* const register_names[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                        "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                        "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// The result carries its own JSON quotes, so callers insert it as a complete value.
std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "\"0x%08x\"", value);
  return text;
}

// Console bytes are not text: every byte outside printable ASCII is escaped,
// so the string holds exactly the bytes as code points 0 to 255.
std::string quoted(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    // Tested before the printable range, which contains both characters and would let them through
    // unescaped.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    }
  }
  return out + "\"";
}

std::string cp0_json(const cp0_state& cp0) {
  std::ostringstream out;
  out << "{\"status\": " << hex(cp0.status) << ", \"config\": " << hex(cp0.config) << ", \"cause\": " << hex(cp0.cause)
      << ", \"count\": " << hex(cp0.count) << ", \"compare\": " << hex(cp0.compare)
      << ", \"watch_lo\": " << hex(cp0.watch_lo) << ", \"watch_hi\": " << hex(cp0.watch_hi) << "}";
  return out.str();
}

std::string state_json(const cpu_state& state) {
  std::ostringstream out;
  out << "{\"registers\": {";
  // Every register can end with a comma because hi, lo and pc always follow.
  for (int index = 0; index < 32; ++index) out << "\"" << register_names[index] << "\": " << hex(state.gpr[index]) << ", ";
  out << "\"hi\": " << hex(state.hi) << ", \"lo\": " << hex(state.lo) << ", \"pc\": " << hex(state.pc) << "}, ";
  out << "\"cp0\": " << cp0_json(state.cp0) << "}";
  return out.str();
}

std::string ranges_json(const std::vector<address_range>& ranges) {
  std::ostringstream out;
  out << "[";
  for (size_t index = 0; index < ranges.size(); ++index)
    out << (index ? ", " : "") << "[" << hex(ranges[index].start) << ", " << hex(ranges[index].end) << "]";
  out << "]";
  return out.str();
}

// Compares every field, so a loop that writes a changing value to one register is not folded.
bool same_event(const event& a, const event& b) {
  return a.kind == b.kind && a.pc == b.pc && a.op == b.op && a.address == b.address && a.reg == b.reg &&
         a.select == b.select && a.value == b.value;
}

// How many events from `first` follow the pattern of a cache run with
// `period` operations per line.
size_t cache_run_length(const std::vector<event>& events, size_t first, size_t period) {
  // Too few events left for even one line. With period 1 and a cache event at first this cannot
  // happen, so the result is then at least 1.
  if (first + period > events.size()) return 0;
  for (size_t k = 0; k < period; ++k) {
    const event& e = events[first + k];
    if (e.kind != event_kind::cache || e.address != events[first].address) return 0;
    // Two equal operations on one line are no two-operation pattern; they are left to period 1.
    if (k > 0 && e.op == events[first].op) return 0;
  }
  size_t length = period;
  while (first + length < events.size()) {
    const event& e = events[first + length];
    // The model is the operation at the same place in the first line, and the address must have
    // advanced by one cache line per completed period. With period 2 and length 5, the event is
    // compared with the second operation of the first line, at that line's address plus 64.
    const event& model = events[first + length % period];
    if (e.kind != event_kind::cache || e.op != model.op || e.pc != model.pc ||
        e.address != model.address + cache_line_size * static_cast<uint32_t>(length / period))
      break;
    ++length;
  }
  // Drops a line that was only partly matched: 5 matching events with period 2 give 4, and the
  // fifth begins the next entry.
  return length - length % period;
}

// Walks the log once, turning the longest run found at each position into one entry. Each branch
// moves on by at least one event, which is what ends the loop.
std::string events_json(const std::vector<event>& events) {
  std::ostringstream out;
  out << "[";
  bool first_entry = true;
  size_t at = 0;
  while (at < events.size()) {
    out << (first_entry ? "\n    " : ",\n    ");
    first_entry = false;
    const event& e = events[at];
    if (e.kind == event_kind::cache) {
      size_t period = 2, length = cache_run_length(events, at, 2);
      // A pair must cover at least two lines to count as a pattern. Operations 0x15 and 0x10 on
      // line A and again on A+32 give one entry with two lines; the same pair on A alone becomes
      // two entries of one operation each.
      if (length < 4) {
        period = 1;
        length = cache_run_length(events, at, 1);
      }
      out << "{\"kind\": \"cache\", \"ops\": [";
      for (size_t k = 0; k < period; ++k) out << (k ? ", " : "") << hex(events[at + k].op);
      out << "], \"pcs\": [";
      for (size_t k = 0; k < period; ++k) out << (k ? ", " : "") << hex(events[at + k].pc);
      // The division is exact, since cache_run_length returns whole periods.
      out << "], \"first_line\": " << hex(e.address) << ", \"lines\": " << length / period << "}";
      at += length;
      continue;
    }
    // Starts at 1 for the event itself; only neighbours are merged, so equal events with another
    // between them stay separate and the order is kept.
    size_t count = 1;
    while (at + count < events.size() && same_event(events[at + count], e)) ++count;
    if (e.kind == event_kind::sync)
      out << "{\"kind\": \"sync\", \"pc\": " << hex(e.pc) << ", \"count\": " << count << "}";
    else
      out << "{\"kind\": \"cp0_write\", \"pc\": " << hex(e.pc) << ", \"register\": " << e.reg
          << ", \"select\": " << e.select << ", \"value\": " << hex(e.value) << ", \"count\": " << count << "}";
    at += count;
  }
  out << (events.empty() ? "]" : "\n  ]");
  return out.str();
}

}  // namespace

// Keys are written by hand in a fixed order; each value comes from a helper that returns finished
// JSON or is a plain number.
std::string to_json(const run_result& r) {
  std::ostringstream out;
  out << "{\n";
  out << "  \"end\": \"" << end_name(r.end) << "\",\n";
  out << "  \"pc\": " << hex(r.pc) << ",\n";
  out << "  \"fault\": " << quoted(r.fault) << ",\n";
  out << "  \"instructions\": " << r.instructions << ",\n";
  out << "  \"handoff_instructions\": " << r.handoff_instructions << ",\n";
  out << "  \"seconds\": " << r.seconds << ",\n";
  // Cast to an integer because a stream prints a large double with six significant digits and an
  // exponent: 123456789 would come out as 1.23457e+08.
  out << "  \"instructions_per_second\": " << static_cast<uint64_t>(r.instructions_per_second) << ",\n";
  out << "  \"image\": {\"segment_address\": " << hex(r.segment_address) << ", \"segment_size\": " << r.segment_size
      << ", \"load_address\": " << hex(r.load_address) << ", \"entry\": " << hex(r.entry)
      << ", \"handoff_address\": " << hex(r.handoff_address) << "},\n";
  out << "  \"firmware_cp0\": " << cp0_json(r.firmware_cp0) << ",\n";
  out << "  \"final\": " << state_json(r.final_state) << ",\n";
  // Without a hand-off the state holds nothing but its zero defaults, so null is written in its
  // place.
  out << "  \"handoff\": " << (r.handed_off ? state_json(r.handoff_state) : std::string("null")) << ",\n";
  out << "  \"events\": " << events_json(r.events) << ",\n";
  // Counts events as logged, not folded entries, so it is no index into the array above. Folding
  // takes no notice of the hand-off, and one entry may span it.
  out << "  \"handoff_events\": " << r.handoff_events << ",\n";
  out << "  \"console\": " << quoted(r.console) << ",\n";
  out << "  \"kernel_console\": " << quoted(r.kernel_console) << ",\n";
  out << "  \"uart\": {\"stores\": " << r.uart_stores << ", \"status_loads\": " << r.uart_status_loads
      << ", \"busy_loads\": " << r.uart_busy_loads << "},\n";
  out << "  \"written\": " << ranges_json(r.written) << ",\n";
  out << "  \"handoff_written\": " << ranges_json(r.handoff_written) << "\n";
  out << "}\n";
  return out.str();
}

}  // namespace board
