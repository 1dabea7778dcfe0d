# Cross toolchain for the board: big-endian MIPS32 release 2, freestanding.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(CMAKE_C_COMPILER mips-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mips-linux-gnu-g++)
set(CMAKE_ASM_COMPILER mips-linux-gnu-gcc)
set(CMAKE_OBJCOPY mips-linux-gnu-objcopy)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# -G0: no small-data section, every global is reached by its absolute address.
# -fno-tree-loop-distribute-patterns: a fill loop must stay a loop, not a memset call.
set(board_code_flags
  "-march=mips32r2 -EB -mno-abicalls -fno-pic -mno-shared -G0 -msoft-float -Os \
-mframe-header-opt -ffreestanding -fno-builtin -fno-tree-loop-distribute-patterns -fno-stack-protector \
-fno-asynchronous-unwind-tables -fno-unwind-tables -ffunction-sections -fdata-sections")
set(CMAKE_C_FLAGS_INIT "${board_code_flags}")
set(CMAKE_CXX_FLAGS_INIT "${board_code_flags} -fno-exceptions -fno-rtti -fno-threadsafe-statics")
set(CMAKE_ASM_FLAGS_INIT "-march=mips32r2 -EB -mno-abicalls -fno-pic -G0 -msoft-float")
# Nothing of the target's libc, libstdc++ or libgcc is linked: a call into any
# of them is an undefined symbol and the link fails.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostdlib -nostartfiles -static -Wl,--build-id=none -Wl,--no-undefined")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
