# The sound-input monitor's processing with every effect on: CPU share of
# one core per second of sound (a timing program).
add_executable(bench_soundmon ${CMAKE_CURRENT_LIST_DIR}/bench_soundmon.cpp)
target_link_libraries(bench_soundmon PRIVATE zem_capture)
# The delay from a sound input to the output, beside PulseAudio's own
# module-loopback, is measured by recmon_delay.py under
# scripts/xsession.sh --pulse (it needs the harness; not a test).
