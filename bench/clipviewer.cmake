# The clip viewer's stages for one large picture (PNG decode beside zlib's
# inflate, conversion, stretch, drawing): a timing program.
if(TARGET zem_desktop AND TARGET Qt6::Gui)
  find_package(ZLIB QUIET)
  if(ZLIB_FOUND)
    add_executable(bench_clipviewer ${CMAKE_CURRENT_LIST_DIR}/bench_clipviewer.cpp)
    target_link_libraries(bench_clipviewer PRIVATE zem_desktop Qt6::Gui ZLIB::ZLIB)
  endif()
endif()
