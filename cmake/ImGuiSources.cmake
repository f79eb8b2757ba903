# Dear ImGui for the cross build, compiled from Debian's source package of
# the same version as the Linux libimgui-dev (scripts/setup.sh unpacks it),
# with the same pieces: the core, the demo and the std::string helpers.
set(TICKWELL_IMGUI_DIR ${PROJECT_SOURCE_DIR}/.deps/imgui CACHE PATH "Dear ImGui source tree")
if(NOT EXISTS ${TICKWELL_IMGUI_DIR}/imgui.cpp)
  message(FATAL_ERROR "No Dear ImGui sources in ${TICKWELL_IMGUI_DIR}: run scripts/setup.sh")
endif()

add_library(imgui STATIC
  ${TICKWELL_IMGUI_DIR}/imgui.cpp
  ${TICKWELL_IMGUI_DIR}/imgui_demo.cpp
  ${TICKWELL_IMGUI_DIR}/imgui_draw.cpp
  ${TICKWELL_IMGUI_DIR}/imgui_tables.cpp
  ${TICKWELL_IMGUI_DIR}/imgui_widgets.cpp
  ${TICKWELL_IMGUI_DIR}/misc/cpp/imgui_stdlib.cpp)
# Same include layout as the Linux package: imgui.h and imgui_stdlib.h side
# by side. Third-party code, so its warnings are not ours.
target_include_directories(imgui SYSTEM PUBLIC ${TICKWELL_IMGUI_DIR} ${TICKWELL_IMGUI_DIR}/misc/cpp)
set_target_properties(imgui PROPERTIES CXX_VISIBILITY_PRESET default VISIBILITY_INLINES_HIDDEN OFF)

# On Linux the imgui package also brings stb (headers and libstb); here the
# same Debian stb headers are compiled into a small library of their own.
set(TICKWELL_STB_DIR /usr/include/stb CACHE PATH "stb headers (libstb-dev)")
if(NOT EXISTS ${TICKWELL_STB_DIR}/stb_image_write.h)
  message(FATAL_ERROR "No stb headers in ${TICKWELL_STB_DIR}: run scripts/setup.sh")
endif()
set(stb_impl ${CMAKE_BINARY_DIR}/generated/stb_impl.c)
file(CONFIGURE OUTPUT ${stb_impl} CONTENT "#define STB_IMAGE_WRITE_IMPLEMENTATION\n#include <stb_image_write.h>\n")
add_library(tickwell_stb STATIC ${stb_impl})
target_include_directories(tickwell_stb SYSTEM PUBLIC ${TICKWELL_STB_DIR})
target_link_libraries(imgui PUBLIC tickwell_stb)
