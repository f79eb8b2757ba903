# GoogleTest for the cross build, compiled from the sources Debian's
# googletest package ships, under the names find_package(GTest) gives on Linux.
set(TICKWELL_GTEST_DIR /usr/src/googletest CACHE PATH "GoogleTest source tree")
if(NOT EXISTS ${TICKWELL_GTEST_DIR}/googletest/src/gtest-all.cc)
  message(FATAL_ERROR "No GoogleTest sources in ${TICKWELL_GTEST_DIR}: run scripts/setup.sh")
endif()

set(gtest_root ${TICKWELL_GTEST_DIR}/googletest)
set(gmock_root ${TICKWELL_GTEST_DIR}/googlemock)

add_library(tickwell_gtest STATIC ${gtest_root}/src/gtest-all.cc)
target_include_directories(tickwell_gtest SYSTEM PUBLIC ${gtest_root}/include PRIVATE ${gtest_root})
target_link_libraries(tickwell_gtest PUBLIC Threads::Threads)

add_library(tickwell_gtest_main STATIC ${gtest_root}/src/gtest_main.cc)
target_link_libraries(tickwell_gtest_main PUBLIC tickwell_gtest)

add_library(tickwell_gmock STATIC ${gmock_root}/src/gmock-all.cc)
target_include_directories(tickwell_gmock SYSTEM PUBLIC ${gmock_root}/include PRIVATE ${gmock_root})
target_link_libraries(tickwell_gmock PUBLIC tickwell_gtest)

add_library(tickwell_gmock_main STATIC ${gmock_root}/src/gmock_main.cc)
target_link_libraries(tickwell_gmock_main PUBLIC tickwell_gmock)

foreach(lib tickwell_gtest tickwell_gtest_main tickwell_gmock tickwell_gmock_main)
  set_target_properties(${lib} PROPERTIES CXX_VISIBILITY_PRESET default VISIBILITY_INLINES_HIDDEN OFF)
endforeach()

add_library(GTest::gtest ALIAS tickwell_gtest)
add_library(GTest::gtest_main ALIAS tickwell_gtest_main)
add_library(GTest::gmock ALIAS tickwell_gmock)
add_library(GTest::gmock_main ALIAS tickwell_gmock_main)
# Older spellings some CMake code still uses.
add_library(GTest::GTest ALIAS tickwell_gtest)
add_library(GTest::Main ALIAS tickwell_gtest_main)
