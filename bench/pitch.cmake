# ZEMCut's pitch shifter: real-time factors at the export speeds beside sox's
# pitch effect in the same run (sox found on PATH; without it only our
# figures print).
if(TARGET zem_editor)
  add_executable(bench_pitch ${CMAKE_CURRENT_LIST_DIR}/bench_pitch.cpp)
  target_link_libraries(bench_pitch PRIVATE zem_editor zem_testsupport)
endif()
