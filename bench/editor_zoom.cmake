# ZEMCut's zoom step on 1920 x 1080 frames in ms per frame, the picture chain
# with three zoom items on 1 and 8 threads in frames per second, beside
# ffmpeg's crop and scale (a timing program).
if(TARGET zem_editor)
  add_executable(bench_editor_zoom ${CMAKE_CURRENT_LIST_DIR}/bench_editor_zoom.cpp
                                   ${PROJECT_SOURCE_DIR}/editor/core/tests/fake_editor_host_support.cpp)
  target_include_directories(bench_editor_zoom PRIVATE ${PROJECT_SOURCE_DIR}/editor/core/tests)
  target_link_libraries(bench_editor_zoom PRIVATE zem_editor)
endif()
