# chati_embed(<target> INPUT <file> HEADER <include path> NAMESPACE <ns> FUNCTION <name>
#             [FORM_WINDOW <identifier>])
# Makes the object library <target>: `std::string_view <ns>::<name>()` returns the bytes of <file>,
# declared in the generated header <include path> (under a `generated` folder of the calling
# directory's build tree, which <target> puts on its users' include path). With FORM_WINDOW, <file>
# is a form description and the header also gives the numbers by which code addresses its one
# window (named <identifier>) and each control (named as in the form): they are read from the
# form, never copied by hand. That header includes the form runtime's public headers: link
# <target> to them.
# Both files are made at build time, again whenever <file> changes.
set(CHATI_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(chati_embed target)
  cmake_parse_arguments(EMBED "" "INPUT;HEADER;NAMESPACE;FUNCTION;FORM_WINDOW" "" ${ARGN})
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/generated)
  set(header ${folder}/${EMBED_HEADER})
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  add_custom_command(
    OUTPUT ${header} ${source}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${EMBED_INPUT} -DHEADER=${header} -DINCLUDE=${EMBED_HEADER}
            -DSOURCE=${source} -DNAMESPACE=${EMBED_NAMESPACE} -DFUNCTION=${EMBED_FUNCTION}
            -DFORM_WINDOW=${EMBED_FORM_WINDOW} -P ${CHATI_EMBED_SCRIPT}
    DEPENDS ${EMBED_INPUT} ${CHATI_EMBED_SCRIPT}
    COMMENT "Embedding ${EMBED_INPUT}")
  add_library(${target} OBJECT ${source} ${header})
  target_include_directories(${target} PUBLIC ${folder})
  target_link_libraries(${target} PRIVATE chati_warnings)
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE)
  return()
endif()

# Script mode: writes HEADER and SOURCE.
set(numbers "")
if(FORM_WINDOW)
  file(READ "${INPUT}" form)
  string(REGEX MATCHALL "<window[^>]*>" windows "${form}")
  list(LENGTH windows window_count)
  if(NOT window_count EQUAL 1)
    message(FATAL_ERROR "${INPUT}: FORM_WINDOW needs a form of exactly one window")
  endif()
  string(REGEX MATCH " number=\"([0-9]+)\"" _ "${windows}")
  string(APPEND numbers "inline constexpr runtime::window_number ${FORM_WINDOW} = ${CMAKE_MATCH_1};\n")
  string(REGEX MATCHALL "<control[^>]*>" controls "${form}")
  foreach(control IN LISTS controls)
    string(REGEX MATCH " name=\"([^\"]+)\"" _ "${control}")
    set(name ${CMAKE_MATCH_1})
    string(REGEX MATCH " number=\"([0-9]+)\"" _ "${control}")
    if(NOT name OR NOT CMAKE_MATCH_1)
      message(FATAL_ERROR "${INPUT}: a control without a name or number: ${control}")
    endif()
    string(APPEND numbers "inline constexpr runtime::control_number ${name} = ${CMAKE_MATCH_1};\n")
  endforeach()
  set(numbers "\n// The numbers by which the program addresses the window and its controls.\n${numbers}")
endif()

file(WRITE "${HEADER}" "// Generated from ${INPUT}.\n#pragma once\n\n#include <string_view>\n\n"
     "#include \"runtime/form_runtime.h\"\n\nnamespace ${NAMESPACE} {\n${numbers}\n"
     "// The bytes of ${INPUT}, built into the program.\nstd::string_view ${FUNCTION}();\n\n"
     "}  // namespace ${NAMESPACE}\n")

file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")
file(WRITE "${SOURCE}" "#include \"${INCLUDE}\"\n\nnamespace ${NAMESPACE} {\n\nnamespace {\n"
     "constexpr unsigned char data[] = {${bytes}};\n}  // namespace\n\n"
     "std::string_view ${FUNCTION}() {\n  return {reinterpret_cast<const char*>(data), sizeof data};\n}\n\n"
     "}  // namespace ${NAMESPACE}\n")
