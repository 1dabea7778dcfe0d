// The loader's whole console for each of the three ends of a boot, byte for
// byte as they reach the line (every LF followed by a CR).
#pragma once

#include <string>

namespace boot_console {

const std::string banner =
    "\n\r\n\rLarkspan kernel loader for MIPS32 boards\n\r"
    "Self-unpacking LZMA boot image\n\r";
const std::string started = banner +
                            "Decompressing kernel... done!\n\r"
                            "Starting kernel at 80060000...\n\r\n\r";
const std::string properties_refused = banner +
                                       "Incorrect LZMA stream properties!\n\r"
                                       "\n\rSystem halted!\n\r";
const std::string data_error = banner +
                               "Decompressing kernel... failed, data error!\n\r"
                               "\n\rSystem halted!\n\r";

}  // namespace boot_console
