# ZEMCut's picture composition on 1920 x 1080 frames in ms per frame (a
# still with alpha, ZEM movie items), the picture chain with a still and a
# movie on 1 and 8 threads in frames per second, beside ffmpeg's overlay
# (a timing program).
if(TARGET zem_editor)
  add_executable(bench_editor_telop ${CMAKE_CURRENT_LIST_DIR}/bench_editor_telop.cpp
                                    ${PROJECT_SOURCE_DIR}/editor/core/tests/fake_editor_host_support.cpp)
  target_include_directories(bench_editor_telop PRIVATE ${PROJECT_SOURCE_DIR}/editor/core/tests)
  target_link_libraries(bench_editor_telop PRIVATE zem_editor)
endif()
