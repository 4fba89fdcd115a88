# Transitions: frames per second of each listed type at 1920 x 1080 on one
# core, beside ffmpeg's xfade doing the nearest transition.
if(TARGET zem_editor)
  add_executable(bench_transitions ${CMAKE_CURRENT_LIST_DIR}/bench_transitions.cpp)
  target_link_libraries(bench_transitions PRIVATE zem_editor zem_testsupport)
endif()
