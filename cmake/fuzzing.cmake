# With CHATI_FUZZ (clang only) the project's code is instrumented for libFuzzer, and
# chati_add_fuzzer() adds a fuzz target that CTest runs briefly under the label "fuzz", starting
# from the inputs in SEEDS (a folder of the sources, read only: what the run finds goes to a
# folder of the build).
if(CHATI_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

function(chati_add_fuzzer name)
  cmake_parse_arguments(FUZZ "" "SEEDS" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${FUZZ_SOURCES})
  target_link_libraries(${name} PRIVATE ${FUZZ_LIBRARIES} chati_warnings)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(corpus)
  if(FUZZ_SEEDS)
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus ${FUZZ_SEEDS})
    file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  endif()
  add_test(NAME fuzz.${name} COMMAND ${name} -runs=50000 -max_len=4096 ${corpus})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()
