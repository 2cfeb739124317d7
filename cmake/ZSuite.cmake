# Helpers shared by every folder of the build.

# ZSUITE_PRELOAD_FIRST: in the sanitizer build, the sanitizer's runtime, which
# must come first in the initial library list of an instrumented program: a
# test that preloads a library of its own (LD_PRELOAD) puts this before it.
# Empty in the normal build.
set(ZSUITE_PRELOAD_FIRST "")
if(ZSUITE_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
    OUTPUT_VARIABLE ZSUITE_PRELOAD_FIRST OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${ZSUITE_PRELOAD_FIRST}" OR NOT EXISTS "${ZSUITE_PRELOAD_FIRST}")
    message(FATAL_ERROR "the compiler names no AddressSanitizer runtime (${ZSUITE_PRELOAD_FIRST})")
  endif()
endif()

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
  # Whatever opens the product-configuration cache starts Setup's cache helper.
  if(TARGET SetupCacheHelper)
    add_dependencies(${name} SetupCacheHelper)
    list(APPEND props ENVIRONMENT "ZCOMPAT_CACHE_HELPER=${SETUP_CACHE_HELPER}")
  endif()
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

# zsuite_lua_module(<target> [SHARED] SOURCES <src>... [LIBS <lib>...] [LINKS <name>...])
# A Lua 5.1 C module, built as ${CMAKE_BINARY_DIR}/lua/<target>.so. The
# process that loads it (the lua5.1 interpreter, or a program hosting a Lua
# state) supplies the Lua API, so the module takes Lua's headers only and must
# never link liblua5.1: a second Lua core in one process corrupts both. Only
# the luaopen_ functions marked for export leave the module.
# Lua's all-in-one loader finds a dotted module name ("a.b.c") in <root>.so
# ("a.so") and calls luaopen_a_b_c there. A dot-less module name whose opener
# lives in this module gets a link <name>.so -> <target>.so (LINKS).
# SHARED builds a shared library instead of a plain module, so that test
# programs can link its C++ entries too (its soname is <target>.so).
function(zsuite_lua_module target)
  cmake_parse_arguments(Z "SHARED" "" "SOURCES;LIBS;LINKS" ${ARGN})
  foreach(lib IN LISTS Z_LIBS)
    if(lib MATCHES "LUA|lua5\\.1")
      message(FATAL_ERROR "Lua module ${target} must not link the Lua core (${lib})")
    endif()
  endforeach()
  if(Z_SHARED)
    add_library(${target} SHARED ${Z_SOURCES})
  else()
    add_library(${target} MODULE ${Z_SOURCES})
  endif()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${LUA_INCLUDE_DIRS})
  target_link_libraries(${target} PRIVATE ${Z_LIBS})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${target}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lua
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  # Static libraries linked in stay inside.
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
  foreach(name IN LISTS Z_LINKS)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E create_symlink ${target}.so ${CMAKE_BINARY_DIR}/lua/${name}.so
      VERBATIM)
  endforeach()
endfunction()

# zsuite_lua_tests(<prefix> CPATH <dir> SCRIPTS <script.lua>... [PATH <dir>...]
#                  [ARGS <arg>...] [ENVIRONMENT <var=value>...])
# One CTest test "<prefix>.<script name>" per script, run by the real lua5.1
# interpreter with modules from CPATH and Lua files from this folder, then
# PATH. The interpreter is not instrumented, so with the sanitizers on their
# runtime and the C++ runtime are preloaded.
function(zsuite_lua_tests prefix)
  cmake_parse_arguments(Z "" "CPATH" "SCRIPTS;PATH;ARGS;ENVIRONMENT" ${ARGN})
  find_program(LUA51_INTERPRETER lua5.1 REQUIRED)
  set(env ${Z_ENVIRONMENT})
  if(ZSUITE_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so
      OUTPUT_VARIABLE cxx_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(PREPEND env "LD_PRELOAD=${ZSUITE_PRELOAD_FIRST} ${cxx_runtime}")
  endif()
  set(lua_path "${CMAKE_CURRENT_SOURCE_DIR}/?.lua")
  foreach(dir IN LISTS Z_PATH)
    string(APPEND lua_path ";${dir}/?.lua")
  endforeach()
  foreach(script IN LISTS Z_SCRIPTS)
    get_filename_component(name ${script} NAME_WE)
    if(NOT IS_ABSOLUTE ${script})
      set(script ${CMAKE_CURRENT_SOURCE_DIR}/${script})
    endif()
    add_test(NAME ${prefix}.${name}
      COMMAND ${LUA51_INTERPRETER}
        -e "package.cpath = '${Z_CPATH}/?.so'; package.path = '${lua_path}'"
        ${script} ${Z_ARGS})
    set_tests_properties(${prefix}.${name} PROPERTIES TIMEOUT 60)
    if(env)
      set_tests_properties(${prefix}.${name} PROPERTIES ENVIRONMENT "${env}")
    endif()
  endforeach()
endfunction()
