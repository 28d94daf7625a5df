# Writes OUT: the build's version header. Runs at every build, so that the
# git revision follows the checkout; the file is rewritten only when its
# text changes, so nothing recompiles otherwise.
#   -DOUT=path -DSOURCE_DIR=dir -DVERSION=x.y.z
set(revision "")
find_program(GIT git)
if(GIT AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND ${GIT} -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed ERROR_QUIET)
  if(failed)
    set(revision "")
  else()
    # A checkout with uncommitted changes is not that revision.
    execute_process(COMMAND ${GIT} -C "${SOURCE_DIR}" diff --quiet HEAD --
                    RESULT_VARIABLE dirty ERROR_QUIET)
    if(dirty)
      string(APPEND revision "-dirty")
    endif()
  endif()
endif()
set(text "// Generated at build time; do not edit.
#pragma once
#define DB_ARCHIVER_VERSION \"${VERSION}\"
#define DB_ARCHIVER_REVISION \"${revision}\"
")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
