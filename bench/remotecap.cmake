# Difference pictures of the remote control against full-frame JPEGs on a
# scrolling text window (a small timing program).
if(NOT TARGET zem_delivery)
  return()
endif()
add_executable(bench_remotecap ${CMAKE_CURRENT_LIST_DIR}/bench_remotecap.cpp)
target_link_libraries(bench_remotecap PRIVATE zem_delivery)
