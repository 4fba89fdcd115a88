# Front ends: the properties listing of zemconv beside ffprobe on the same
# files, and the movie dispatcher's open/close per reader.
if(TARGET zemconv)
  add_executable(bench_front ${CMAKE_CURRENT_LIST_DIR}/bench_front.cpp)
  target_link_libraries(bench_front PRIVATE zem_platform_movie zem_av_testsupport)
  target_include_directories(bench_front PRIVATE ${CMAKE_SOURCE_DIR}/media/frontends/tests)
  target_compile_definitions(bench_front PRIVATE ZEMCONV_PATH="$<TARGET_FILE:zemconv>")
  add_dependencies(bench_front zemconv)
endif()
