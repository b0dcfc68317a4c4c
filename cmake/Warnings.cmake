# Warnings are errors where the project is developed (the presets and CI turn
# VEXCLIP_WERROR on), not in builds with other compilers and flags, such as a
# distribution's, where a new warning must not break the build.
option(VEXCLIP_WERROR "Treat compiler warnings as errors" OFF)
set(VEXCLIP_WERROR_FLAG "")
if(VEXCLIP_WERROR)
  set(VEXCLIP_WERROR_FLAG -Werror)
endif()
set(VEXCLIP_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wcast-align -Wnull-dereference -Wdouble-promotion -Wformat=2 ${VEXCLIP_WERROR_FLAG})
