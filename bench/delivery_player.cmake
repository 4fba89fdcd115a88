# The delivery server's web player with loopback users.
if(NOT TARGET zem_delivery)
  return()
endif()
add_executable(bench_delivery_player ${CMAKE_CURRENT_LIST_DIR}/bench_delivery_player.cpp
                                     ${PROJECT_SOURCE_DIR}/library/http/tests/http_client_support.cpp)
target_include_directories(bench_delivery_player PRIVATE ${PROJECT_SOURCE_DIR}/library/http/tests)
target_link_libraries(bench_delivery_player PRIVATE zem_delivery)
