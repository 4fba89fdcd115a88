# The camera window on the synthetic 1080p camera with the telop: CPU share
# and capture-to-paint latency (a timing program).
if(TARGET zem_capture_widgets)
  add_executable(bench_camera ${CMAKE_CURRENT_LIST_DIR}/bench_camera.cpp)
  target_link_libraries(bench_camera PRIVATE zem_capture_widgets)
endif()
