# Decode only of the lossless ZEM codecs, in rounds over one written file
# (a timing program, not a test).
if(TARGET zem_riff)
  add_executable(bench_zemdecode ${CMAKE_CURRENT_LIST_DIR}/bench_zemdecode.cpp)
  target_link_libraries(bench_zemdecode PRIVATE zem_riff zem_pixel)
endif()
