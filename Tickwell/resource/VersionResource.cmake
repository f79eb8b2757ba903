# Stamps the Windows version resource into a module from the project version.
# The file name in the resource is the target's real output name, so a rename
# of the target cannot leave a stale name behind.
enable_language(RC)

function(tickwell_add_version_resource target)
  set(TICKWELL_MODULE_FILE "$<TARGET_FILE_NAME:${target}>")
  set(stamped ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc.in)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/version.rc.in ${stamped} @ONLY)
  file(GENERATE OUTPUT ${generated} INPUT ${stamped} TARGET ${target})
  target_sources(${target} PRIVATE ${generated})
endfunction()
