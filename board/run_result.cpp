/*
 * Gives names to the ways a run can end and reads bytes and words back from the RAM a run leaves
 * behind. Word reads go through the byte read, so both share its address folding and bounds check.
 */
#include <string>

#include "board.h"

namespace board {

const char* end_name(end_kind kind) {
  switch (kind) {
    case end_kind::handoff: return "hand-off";
    case end_kind::halt: return "halt";
    case end_kind::stop_at: return "stop-at";
    case end_kind::fault: return "fault";
    case end_kind::limit: return "limit";
  }
  return "unknown";
}

std::vector<uint8_t> run_result::read(uint32_t address, uint32_t length) const {
  // kseg0 and kseg1 fold onto physical RAM; anything below 0x80000000 is
  // taken as physical already.
  const uint64_t physical = address >= 0x80000000u ? (address & 0x1fffffffu) : address;
  // The sum is 64 bits wide, so a huge length can't wrap past the check. 0x80060000 and 0xa0060000
  // both read from offset 0x60000.
  if (address >= 0xc0000000u || physical + length > ram.size())
    throw std::out_of_range("board: " + std::to_string(length) + " bytes at address " + std::to_string(address) +
                            " lie outside RAM of " + std::to_string(ram.size()) + " bytes");
  return std::vector<uint8_t>(ram.begin() + static_cast<ptrdiff_t>(physical),
                              ram.begin() + static_cast<ptrdiff_t>(physical + length));
}

uint32_t run_result::read_word(uint32_t address) const {
  const std::vector<uint8_t> bytes = read(address, 4);
  // Big-endian: bytes 12 34 56 78 give 0x12345678.
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

}  // namespace board
