# Peer transport: messages over loopback (bench_net); net_bench.sh adds a
# netem link between two namespaces and iperf3 beside it.
if(NOT TARGET zem_library_net)
  return()
endif()
add_executable(bench_net ${CMAKE_CURRENT_LIST_DIR}/bench_net.cpp)
target_link_libraries(bench_net PRIVATE zem_library_net)
