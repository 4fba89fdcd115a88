# The delivery server's JPEG encoder beside cjpeg (a timing program).
if(TARGET zem_delivery)
  add_executable(bench_jpeg ${CMAKE_CURRENT_LIST_DIR}/bench_jpeg.cpp)
  target_link_libraries(bench_jpeg PRIVATE zem_delivery zem_testsupport)
endif()
