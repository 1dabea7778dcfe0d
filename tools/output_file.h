// Writes a result file whole or not at all: the bytes go to a temporary name
// in the same directory, which is renamed over the target only once written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

void write_output_file(const std::string& path, const std::vector<uint8_t>& bytes);

// Refuses, naming it, a path that write_output_file could not write (a
// directory, or a directory that is missing or takes no new file), so that a
// build writes all its outputs or none.
void check_output_file(const std::string& path);

// Whether two names reach one file: the same device and inode where both
// exist (so hard links and symbolic links count), otherwise the same path
// once ".", ".." and symbolic links are resolved.
bool same_file(const std::string& first, const std::string& second);

// The whole file; refuses, naming it, when it cannot be read.
std::vector<uint8_t> read_whole_file(const std::string& path);
