// Writes a file whole or not at all: a temporary file in the same directory,
// renamed over the target once every byte is out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace board {

// Throws std::runtime_error naming the file.
void write_dump(const std::string& path, const std::vector<uint8_t>& bytes);
void write_text_file(const std::string& path, const std::string& text);

// Throws as the writers would when path cannot be written (a directory, or a
// directory that is missing or takes no new file), before any run writes one.
void check_output_file(const std::string& path);

}  // namespace board
