# The magnifier's capture on an X display: only the shown area per tick
# beside the whole display per tick (a timing program, run inside
# scripts/xsession.sh --size 1920x1080).
if(TARGET zem_desktop)
  add_executable(bench_mirror ${CMAKE_CURRENT_LIST_DIR}/bench_mirror.cpp)
  target_link_libraries(bench_mirror PRIVATE zem_desktop)
endif()
