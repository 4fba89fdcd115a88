# The engine's ZEM frame decoders beside the media library's reader on the
# same files, and the Huffman stage on 1, 2, 4 and 8 threads (a timing
# program, not a test).
if(TARGET zem_library_engine)
  add_executable(bench_jni ${CMAKE_CURRENT_LIST_DIR}/bench_jni.cpp)
  target_link_libraries(bench_jni PRIVATE zem_library_engine zem_movie_testsupport)
endif()
