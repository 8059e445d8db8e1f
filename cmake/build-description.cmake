# Writes the header that the version resources include (cmake -P, at every
# build): the release number from the VERSION file, which names the
# release everywhere, and the git description of the sources, which tells
# developers which build it is.
#   -DSOURCE_DIR=... -DOUTPUT=...
file(STRINGS "${SOURCE_DIR}/VERSION" version LIMIT_COUNT 1)
if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "VERSION holds '${version}', not X.Y.Z")
endif()
set(major ${CMAKE_MATCH_1})
set(minor ${CMAKE_MATCH_2})
set(patch ${CMAKE_MATCH_3})

# As scripts/package names a build: commits counted, the abbreviated hash,
# -dirty with uncommitted changes.
set(description unknown)
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-list --count HEAD
                OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE count_failed ERROR_QUIET)
execute_process(COMMAND git -C "${SOURCE_DIR}" describe --always --dirty --abbrev=8 --exclude=*
                OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE hash_failed ERROR_QUIET)
if(NOT count_failed AND NOT hash_failed)
  set(description "${count}-g${hash}")
endif()

set(text "// Made by cmake/build-description.cmake: do not edit.
#define LVP_VERSION_MAJOR ${major}
#define LVP_VERSION_MINOR ${minor}
#define LVP_VERSION_PATCH ${patch}
#define LVP_VERSION_TEXT \"${version}\"
#define LVP_BUILD_DESCRIPTION \"git ${description}\"
")
# Rewritten only when it changes, so that an unchanged build stays up to date.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
