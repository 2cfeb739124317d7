# Helpers shared by every folder of the build.

# zsuite_library(<target> <dir> [EXCLUDE <file>...] [LIBS <lib>...])
# A static library made of every .cpp/.c in <dir> (not recursive). Headers sit
# next to their sources; includes are written from the repository root, e.g.
# #include "setup/platform/FileSystemPath.h".
function(zsuite_library target dir)
  cmake_parse_arguments(Z "" "" "EXCLUDE;LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
  foreach(ex IN LISTS Z_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "/${ex}$")
  endforeach()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  if(Z_LIBS)
    target_link_libraries(${target} PUBLIC ${Z_LIBS})
  endif()
endfunction()

# zsuite_gtest(<name> SOURCES <src>... [LIBS <lib>...] [LOCK <resource>]
#              [PROPERTIES <prop> <value>...])
# LOCK serialises tests that use machine-wide names (System V keys, FIFOs in
# /tmp). Write "sysv" or "fifo" for what the test uses; both take one shared
# resource, since ftok keys of different ids collide in their low byte and a
# Setup run takes semaphores and FIFOs together. Such programs also hold a
# machine-wide file lock against copies run from other build folders.
# One GoogleTest program; each TEST becomes its own CTest test at test time.
function(zsuite_gtest name)
  cmake_parse_arguments(Z "" "LOCK" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  if(Z_LOCK)
    list(APPEND Z_SOURCES ${PROJECT_SOURCE_DIR}/tests/MachineIpcLock.cpp)
  endif()
  add_executable(${name} ${Z_SOURCES})
  target_link_libraries(${name} PRIVATE ${Z_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set(props TIMEOUT 300)
  if(Z_LOCK)
    list(APPEND props RESOURCE_LOCK machine_ipc)
  endif()
  list(APPEND props ${Z_PROPERTIES})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ${props})
endfunction()

# zsuite_add_subfolders()
# Adds every folder beside the calling CMakeLists.txt that has a
# CMakeLists.txt of its own.
function(zsuite_add_subfolders)
  file(GLOB subdirs CONFIGURE_DEPENDS LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(d IN LISTS subdirs)
    if(IS_DIRECTORY ${d} AND EXISTS ${d}/CMakeLists.txt)
      add_subdirectory(${d})
    endif()
  endforeach()
endfunction()
