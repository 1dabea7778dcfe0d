# libFuzzer targets are built with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer, every finding fatal), outside the g++ host build.
find_program(LARKSPAN_CLANGXX NAMES clang++ clang++-14 REQUIRED)

# larkspan_add_fuzzer(NAME name SOURCES src... [INCLUDES dir...] [DEFINES def...] [SECONDS n])
# builds the fuzzer and adds a CTest test that runs it for a bounded time.
# `fuzz_<name>` stays runnable by hand for long campaigns.
function(larkspan_add_fuzzer)
  cmake_parse_arguments(FUZZ "" "NAME;SECONDS" "SOURCES;INCLUDES;DEFINES" ${ARGN})
  if(NOT FUZZ_SECONDS)
    set(FUZZ_SECONDS 60)
  endif()
  # In a directory of its own: beside the target of the same name, Ninja would
  # see the file and the target's phony rule as one output.
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fuzzers)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/fuzzers/fuzz_${FUZZ_NAME})
  set(flags -std=c++17 -g -O1 -Wall -Wextra -Werror
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  foreach(dir ${FUZZ_INCLUDES})
    list(APPEND flags -I${dir})
  endforeach()
  foreach(def ${FUZZ_DEFINES})
    list(APPEND flags -D${def})
  endforeach()
  set(sources)
  foreach(src ${FUZZ_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE)
    list(APPEND sources ${abs})
  endforeach()
  add_custom_command(OUTPUT ${output}
    COMMAND ${LARKSPAN_CLANGXX} ${flags} ${sources} -o ${output}
    DEPENDS ${sources}
    COMMENT "Building fuzzer ${FUZZ_NAME}"
    VERBATIM)
  add_custom_target(fuzz_${FUZZ_NAME} ALL DEPENDS ${output})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/fuzz_${FUZZ_NAME}_corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME fuzz_${FUZZ_NAME}
    COMMAND ${output} -max_total_time=${FUZZ_SECONDS} -print_final_stats=1 ${corpus})
  set_tests_properties(fuzz_${FUZZ_NAME} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()
