# GIF: encode (dithered, fixed 216-colour cube) and decode frames per
# second, beside ffmpeg and ImageMagick doing the same work.
add_executable(bench_gif ${CMAKE_CURRENT_LIST_DIR}/bench_gif.cpp)
target_link_libraries(bench_gif PRIVATE zem_gif)
