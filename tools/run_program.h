// Runs an external program (the cross linker, objcopy) from an argument
// vector, never through a shell, and waits for it.
#pragma once

#include <string>
#include <vector>

// A file name as it goes on another program's command line: one that
// starts with "-" would be read as an option, one that starts with "@" as a
// file of more arguments, and the linker takes a leading "=" for its
// sysroot, so those get "./" in front.
std::string operand_name(const std::string& path);

// Runs argv[0], found on PATH when it has no slash, in directory (the current
// one when empty). Its output goes to ours. Refuses, naming the program and
// the first argument that names a file, when it cannot start, is killed or
// exits other than 0. A signal that ends this program ends it first.
void run_program(const std::vector<std::string>& argv, const std::string& directory = {});
