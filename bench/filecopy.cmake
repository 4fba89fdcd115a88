# The file routines' block copy beside dd bs=1M and cp on the same disk (a
# timing program, not a test).
if(TARGET zem_player_fakes)
  add_executable(bench_filecopy ${CMAKE_CURRENT_LIST_DIR}/bench_filecopy.cpp)
  target_link_libraries(bench_filecopy PRIVATE zem_player_fakes)
endif()
