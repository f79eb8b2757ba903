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
