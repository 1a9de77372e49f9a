# Build conventions shared by every directory of the tree.
#
# A library is a static library made of the sources its CMakeLists.txt
# names (relative to that directory), linked against the libraries after
# LINK. ROOT marks the code that only the root side may run (the
# coprocess's readers, the Direct forms of the services, the launcher);
# rido_check_unprivileged keeps it out of the unprivileged programs. Headers are included by their path from the top of the tree
# ("lib1/plat/String.h"). Sources are listed, never globbed: the check at the
# end of the top-level CMakeLists.txt fails the configuration when a source
# file of a library directory belongs to no target.
function(rido_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "ROOT" "" "SOURCES;LINK")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "rido_library(${target}): unexpected ${arg_UNPARSED_ARGUMENTS}")
  endif()
  add_library(${target} STATIC ${arg_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  if(arg_LINK)
    target_link_libraries(${target} PUBLIC ${arg_LINK})
  endif()
  set_target_properties(${target} PROPERTIES RIDO_ROOT_SIDE ${arg_ROOT})
endfunction()

# The libraries that target links, directly or through other libraries.
function(rido_link_closure target out)
  set(seen)
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    # A private dependency of a static library reaches its consumers as
    # $<LINK_ONLY:name>.
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" t "${t}")
    if(NOT TARGET ${t} OR t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(libs ${t} ${prop})
      if(libs)
        list(APPEND todo ${libs})
      endif()
    endforeach()
  endwhile()
  list(REMOVE_ITEM seen ${target})
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Fails the configuration when one of the given targets links a library
# marked ROOT, so that an unprivileged program cannot carry root-side code
# by accident.
function(rido_check_unprivileged)
  foreach(target ${ARGN})
    rido_link_closure(${target} libs)
    set(root)
    foreach(l ${libs})
      get_target_property(isRoot ${l} RIDO_ROOT_SIDE)
      if(isRoot)
        list(APPEND root ${l})
      endif()
    endforeach()
    if(root)
      string(REPLACE ";" ", " text "${root}")
      message(FATAL_ERROR "${target} is unprivileged but links root-side code: ${text}")
    endif()
  endforeach()
endfunction()

# Fails the configuration when a .cxx file under one of the given directories
# is not a source of any target, so that a new source or source folder cannot
# be left out of the build silently.
function(rido_check_sources_built)
  set(built)
  get_property(dirs GLOBAL PROPERTY RIDO_SOURCE_DIRS)
  foreach(d ${dirs})
    get_property(targets DIRECTORY ${d} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "INTERFACE_LIBRARY")
        continue()
      endif()
      get_target_property(tsrcs ${t} SOURCES)
      get_target_property(tdir ${t} SOURCE_DIR)
      foreach(s ${tsrcs})
        get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${tdir})
        list(APPEND built ${abs})
      endforeach()
    endforeach()
  endforeach()
  set(missing)
  foreach(top ${ARGN})
    file(GLOB_RECURSE all CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${top}/*.cxx)
    foreach(f ${all})
      if(NOT f IN_LIST built)
        list(APPEND missing ${f})
      endif()
    endforeach()
  endforeach()
  if(missing)
    string(REPLACE ";" "\n  " text "${missing}")
    message(FATAL_ERROR "Source files that no target builds:\n  ${text}")
  endif()
endfunction()

# Time limits of one test (seconds), the outer guard against a hung test. A
# unit test takes well under a second, and waits at most
# testsupport::childSeconds (300) for a child; a system test starts servers
# and accounts and waits as long for each of them. Both lie far above what
# a test needs on a machine loaded on every core, and above the guards
# inside the tests, which end a hung run with a message first.
set(RIDO_UNIT_TEST_TIMEOUT 900)
set(RIDO_SYSTEM_TEST_TIMEOUT 1800)
# ctest lists a program's tests before it runs them; a loaded machine may
# take far longer than the default 5 s to start a sanitised program.
set(RIDO_TEST_DISCOVERY_TIMEOUT 300)

# Tests of one library directory: every *Test.cxx becomes part of one test
# program; every *SystemTest.cxx goes into a second program whose tests touch
# machine-wide state (files under /etc or /var/run, daemons, set-user-ID
# installs) and therefore share the ctest resource lock "machine" and the
# label "system" (`ctest -LE system` runs the others). A ctest name is
# GoogleTest's own name of the test, never a printed parameter value (which
# for a struct holds the bytes of its pointers): a parameterised suite names
# its parameters with a name generator, so that the names stay the same from
# one discovery to the next.
function(rido_tests name)
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cxx)
  file(GLOB sys CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*SystemTest.cxx)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cxx)
  set(unit ${all})
  if(sys)
    list(REMOVE_ITEM unit ${sys})
  endif()
  if(unit)
    add_executable(${name} ${unit} ${support})
    target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
                         DISCOVERY_TIMEOUT ${RIDO_TEST_DISCOVERY_TIMEOUT}
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                         PROPERTIES TIMEOUT ${RIDO_UNIT_TEST_TIMEOUT}
                                    ENVIRONMENT "RIDO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()
  if(sys)
    add_executable(${name}_system ${sys} ${support})
    target_link_libraries(${name}_system PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${name}_system PRIVATE ${PROJECT_SOURCE_DIR})
    gtest_discover_tests(${name}_system DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
                         DISCOVERY_TIMEOUT ${RIDO_TEST_DISCOVERY_TIMEOUT}
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                         PROPERTIES RESOURCE_LOCK machine
                                    LABELS system
                                    TIMEOUT ${RIDO_SYSTEM_TEST_TIMEOUT}
                                    ENVIRONMENT "RIDO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()
endfunction()
