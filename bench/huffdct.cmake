# Byte Huffman coder (single stream and eight parts) beside zlib's
# Huffman-only deflate on the same frame bytes; DCT/IDCT kernels in blocks
# per second, scalar and vector.
if(TARGET zem_huffman AND TARGET zem_dct)
  find_package(ZLIB QUIET)
  if(ZLIB_FOUND)
    add_executable(bench_huffdct ${CMAKE_CURRENT_LIST_DIR}/bench_huffdct.cpp)
    target_link_libraries(bench_huffdct PRIVATE zem_dct zem_huffman ZLIB::ZLIB benchmark::benchmark
                                                benchmark::benchmark_main)
  endif()
endif()
