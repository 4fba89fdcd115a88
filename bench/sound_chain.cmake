# The player's sound chain per speed: time per block against the time the
# block plays.
if(TARGET zem_library_sound)
  add_executable(bench_sound_chain ${CMAKE_CURRENT_LIST_DIR}/bench_sound_chain.cpp)
  target_link_libraries(bench_sound_chain PRIVATE zem_library_sound)
endif()
