// Runs an external program (the cross linker, objcopy) from an argument
// vector, never through a shell, and waits for it.
#pragma once

#include <string>
#include <vector>

// Runs argv[0], found on PATH when it has no slash, in directory (the current
// one when empty). Its output goes to ours. Refuses, naming the program and
// the first argument that names a file, when it cannot start, is killed or
// exits other than 0.
void run_program(const std::vector<std::string>& argv, const std::string& directory = {});
