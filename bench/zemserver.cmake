# Screnvo's ZEM server beside the player's library server over loopback:
# sequential READAT MB/s and a 720p30 stream's pictures and missed sound
# blocks (bench_zemserver [MB [SECONDS]]).
if(NOT TARGET zem_delivery)
  return()
endif()
add_executable(bench_zemserver ${CMAKE_CURRENT_LIST_DIR}/bench_zemserver.cpp)
target_link_libraries(bench_zemserver PRIVATE zem_delivery)
