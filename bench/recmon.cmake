# The recording monitor fed 1080p frames at 30 per second: CPU share with
# the window open versus closed, and hand-in-to-paint latency (a timing
# program).
if(TARGET zem_capture_widgets)
  add_executable(bench_recmon ${CMAKE_CURRENT_LIST_DIR}/bench_recmon.cpp)
  target_link_libraries(bench_recmon PRIVATE zem_capture_widgets)
endif()
