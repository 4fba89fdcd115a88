# ZEMCut's export loop: frames per second with a null writer over 60 s of
# 1920 x 1080 H.264, beside the clip reader alone and ffmpeg decoding to
# null (a timing program).
if(TARGET zem_editor)
  add_executable(bench_editor_export_loop ${CMAKE_CURRENT_LIST_DIR}/bench_editor_export_loop.cpp
                                          ${PROJECT_SOURCE_DIR}/editor/core/tests/fake_editor_host_support.cpp)
  target_include_directories(bench_editor_export_loop PRIVATE ${PROJECT_SOURCE_DIR}/editor/core/tests)
  target_link_libraries(bench_editor_export_loop PRIVATE zem_editor zem_testsupport)
endif()
