# The HTTP server core under wrk, beside nginx: bench/http_bench.sh runs it.
if(NOT TARGET zem_library_http)
  return()
endif()
add_executable(bench_http_server ${CMAKE_CURRENT_LIST_DIR}/bench_http_server.cpp)
target_link_libraries(bench_http_server PRIVATE zem_library_http)
# The Delivery profile serving files: bench/http_delivery_bench.sh runs it.
add_executable(bench_http_delivery ${CMAKE_CURRENT_LIST_DIR}/bench_http_delivery.cpp)
target_link_libraries(bench_http_delivery PRIVATE zem_library_http)
