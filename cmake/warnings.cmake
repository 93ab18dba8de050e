# Every target of the project links chati_warnings to get the same warning set; a warning fails
# the build, so none accumulate.
add_library(chati_warnings INTERFACE)
target_compile_options(chati_warnings INTERFACE -Wall -Wextra -Werror)
