# Picture and sound channels of the delivery server with loopback clients:
# bench/delivery_channels_bench.sh runs it beside nginx.
if(NOT TARGET zem_delivery)
  return()
endif()
add_executable(bench_delivery_channels ${CMAKE_CURRENT_LIST_DIR}/bench_delivery_channels.cpp
                                       ${PROJECT_SOURCE_DIR}/library/http/tests/http_client_support.cpp)
target_include_directories(bench_delivery_channels PRIVATE ${PROJECT_SOURCE_DIR}/library/http/tests)
target_link_libraries(bench_delivery_channels PRIVATE zem_delivery)
