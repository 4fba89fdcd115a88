# The player's ZEM frame decoders beside the media library's reader on the
# same files, and the Huffman stage on 1, 2, 4 and 8 threads (a timing
# program, not a test).
if(TARGET zem_player_core)
  add_executable(bench_jni ${CMAKE_CURRENT_LIST_DIR}/bench_jni.cpp ${PROJECT_SOURCE_DIR}/player/tests/zem_movie_fixture.cpp)
  target_include_directories(bench_jni PRIVATE ${PROJECT_SOURCE_DIR}/player/tests)
  target_link_libraries(bench_jni PRIVATE zem_player_core)
endif()
