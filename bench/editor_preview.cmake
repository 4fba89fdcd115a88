# Frames per second of ZEMCut's preview path (copy, picture chain, overlays,
# draw), chain off and the five adjustments on, beside ffmpeg's eq and hue
# filters (a timing program).
if(TARGET zem_editor)
  add_executable(bench_editor_preview ${CMAKE_CURRENT_LIST_DIR}/bench_editor_preview.cpp
                                      ${PROJECT_SOURCE_DIR}/editor/core/tests/fake_editor_host_support.cpp)
  target_include_directories(bench_editor_preview PRIVATE ${PROJECT_SOURCE_DIR}/editor/core/tests)
  target_link_libraries(bench_editor_preview PRIVATE zem_editor)
endif()
