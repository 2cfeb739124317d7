# Fails when a product source outside compat/ calls a System V semaphore
# function itself: the lock protocol has one home, compat/SemaphoreSets.
# Tests and the stand-ins in outside/ play other programs and keep theirs.
#
#   cmake -DROOT=<source tree> -P check_semaphore_calls.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT)
  message(FATAL_ERROR "ROOT is not set")
endif()

set(folders setup bootstrapper orvlua curvelua zelkit luaguard)
set(offenders "")
set(scanned 0)
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE sources LIST_DIRECTORIES false
    "${ROOT}/${folder}/*.c" "${ROOT}/${folder}/*.cpp" "${ROOT}/${folder}/*.cc"
    "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.hpp")
  foreach(source IN LISTS sources)
    math(EXPR scanned "${scanned} + 1")
    file(STRINGS "${source}" lines REGEX "sem(get|op|ctl|timedop)")
    foreach(line IN LISTS lines)
      # A call: the name on its own (plain or ::-qualified), then "(".
      if(line MATCHES "(^|[^A-Za-z0-9_])sem(get|op|ctl|timedop)[ \t]*\\(")
        file(RELATIVE_PATH where "${ROOT}" "${source}")
        string(STRIP "${line}" line)
        list(APPEND offenders "${where}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(scanned EQUAL 0)
  message(FATAL_ERROR "no sources found under ${ROOT}")
endif()
if(offenders)
  list(JOIN offenders "\n  " text)
  message(FATAL_ERROR "System V semaphore calls outside compat/:\n  ${text}")
endif()
message(STATUS "${scanned} product sources call no System V semaphore function")
