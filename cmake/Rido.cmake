# Build conventions shared by every directory of the tree.
#
# A library directory holds one static library made of every .cxx file in it
# and in its unix/ subdirectory. Headers are included by their path from the
# top of the tree ("lib1/plat/String.h").

function(rido_library target)
  file(GLOB srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cxx
       ${CMAKE_CURRENT_SOURCE_DIR}/unix/*.cxx)
  if(srcs)
    set(scope PUBLIC)
    add_library(${target} STATIC ${srcs})
  else()
    # A directory whose sources have not been written yet.
    set(scope INTERFACE)
    add_library(${target} INTERFACE)
  endif()
  target_include_directories(${target} ${scope} ${PROJECT_SOURCE_DIR})
  if(ARGN)
    target_link_libraries(${target} ${scope} ${ARGN})
  endif()
  set_property(TARGET ${target} PROPERTY RIDO_SCOPE ${scope})
endfunction()

# Tests of one library directory: every *Test.cxx becomes part of one test
# program; every *SystemTest.cxx goes into a second program whose tests touch
# machine-wide state (files under /etc or /var/run, daemons, set-user-ID
# installs) and therefore share the ctest resource lock "machine".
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
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                         PROPERTIES ENVIRONMENT "RIDO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()
  if(sys)
    add_executable(${name}_system ${sys} ${support})
    target_link_libraries(${name}_system PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${name}_system PRIVATE ${PROJECT_SOURCE_DIR})
    gtest_discover_tests(${name}_system DISCOVERY_MODE PRE_TEST
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                         PROPERTIES RESOURCE_LOCK machine
                                    ENVIRONMENT "RIDO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()
endfunction()
