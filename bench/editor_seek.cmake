# ZEMCut's timeline: seek plus one frame grab in H.264 and ZEM clips, beside
# ffmpeg's own seek (a timing program).
if(TARGET zem_editor)
  add_executable(bench_editor_seek ${CMAKE_CURRENT_LIST_DIR}/bench_editor_seek.cpp
                                   ${PROJECT_SOURCE_DIR}/editor/core/tests/fake_editor_host_support.cpp)
  target_include_directories(bench_editor_seek PRIVATE ${PROJECT_SOURCE_DIR}/editor/core/tests)
  target_link_libraries(bench_editor_seek PRIVATE zem_editor)
endif()
