# The sound-input monitor's processing with every effect on: CPU share of
# one core per second of sound (a timing program).
add_executable(bench_recmon ${CMAKE_CURRENT_LIST_DIR}/bench_recmon.cpp)
target_link_libraries(bench_recmon PRIVATE zem_capture)
