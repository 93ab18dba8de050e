# Every target of the project links chati_warnings to get the same warning set; a warning fails
# the build, so none accumulate.
add_library(chati_warnings INTERFACE)
target_compile_options(chati_warnings INTERFACE -Wall -Wextra -Werror)
# GCC 12 at -O3 (Release) warns of overlapping copies inside std::string's own code in
# answer_cache.cpp and the benchmarks' item makers (a false positive of that release, fixed in
# 13): still shown, but it does not fail the build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(chati_warnings INTERFACE -Wno-error=restrict)
endif()
