# Remote library: a file read through a remote CFileObj over loopback
# (sequential MB/s, 4 KB random reads per second). remote_playback_bench.py
# plays a 1080p ZEM DCT+ movie from a peer beside the disk (zemplayer-harness).
if(NOT TARGET zem_library_remote)
  return()
endif()
add_executable(bench_remote ${CMAKE_CURRENT_LIST_DIR}/bench_remote.cpp)
target_link_libraries(bench_remote PRIVATE zem_library_remote)
