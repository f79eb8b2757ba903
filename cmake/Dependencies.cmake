# Third-party libraries, all from Debian's packages. On Linux Dear ImGui is
# the prebuilt libimgui-dev; a cross build compiles the same 1.86 sources
# from Debian's source package (see cmake/ImGuiSources.cmake).
find_package(Threads REQUIRED)

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/ImGuiSources.cmake)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
  add_library(imgui INTERFACE)
  target_link_libraries(imgui INTERFACE PkgConfig::IMGUI)
  # elfutils' libdw: the crash report's modules, functions and lines.
  pkg_check_modules(LIBDW REQUIRED IMPORTED_TARGET libdw)
endif()

if(TICKWELL_BUILD_TESTS)
  if(WIN32)
    include(${CMAKE_CURRENT_LIST_DIR}/GTestSources.cmake)
  else()
    find_package(GTest REQUIRED)
  endif()
endif()
