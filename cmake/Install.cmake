# The install step: cmake --install BUILD --prefix PREFIX puts
#   PREFIX/bin/zemconv                      the converter
#   PREFIX/bin/zemplayer, screnvo, zemcut   links to the window programs in
#   PREFIX/lib/zem/PROGRAM/PROGRAM          with their images and web pages
#   PREFIX/lib/zem/PROGRAM/resources/       beside them, where the framework
#                                           looks (GetResourceFolder follows
#                                           the link to the program's file)
#   PREFIX/share/applications/*.desktop     the window programs' menu entries
# and lists every file it wrote in BUILD/install_manifest.txt, which the
# README's removal line reads.
include_guard(GLOBAL)

set(ZEM_INSTALL_PROGRAMS_DIR lib/zem)

if(TARGET zemconv)
  install(TARGETS zemconv RUNTIME DESTINATION bin)
endif()

# zem_install_window_program(PROGRAM [RESOURCE-FOLDER ...]): the program
# in its own folder with the contents of each RESOURCE-FOLDER merged in its
# resources/, the link in bin/ and the desktop entry.
function(zem_install_window_program program)
  if(NOT TARGET ${program})
    return()
  endif()
  set(dir ${ZEM_INSTALL_PROGRAMS_DIR}/${program})
  install(TARGETS ${program} RUNTIME DESTINATION ${dir})
  foreach(folder ${ARGN})
    install(DIRECTORY ${folder}/ DESTINATION ${dir}/resources)
  endforeach()
  # The link and the entry name the prefix given at install time (quoted in
  # the entry: it may hold spaces), which the install script knows as
  # CMAKE_INSTALL_PREFIX.
  set(template ${PROJECT_SOURCE_DIR}/cmake/desktop/${program}.desktop.in)
  install(CODE "
    set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    file(MAKE_DIRECTORY \"\${root}/bin\" \"\${root}/share/applications\")
    message(STATUS \"Installing: \${root}/bin/${program}\")
    file(CREATE_LINK \"../${dir}/${program}\" \"\${root}/bin/${program}\" SYMBOLIC)
    file(READ \"${template}\" entry)
    string(REPLACE \"@ZEM_BIN@\" \"\${CMAKE_INSTALL_PREFIX}/bin\" entry \"\${entry}\")
    message(STATUS \"Installing: \${root}/share/applications/${program}.desktop\")
    file(WRITE \"\${root}/share/applications/${program}.desktop\" \"\${entry}\")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${root}/bin/${program}\"
                                             \"\${root}/share/applications/${program}.desktop\")
  ")
endfunction()

zem_install_window_program(zemplayer ${PROJECT_SOURCE_DIR}/player/resources)
zem_install_window_program(zemcut ${PROJECT_SOURCE_DIR}/editor/resources)
# Screnvo's resources are put together in the build (the status images,
# the delivery server's pages and the scripts taken from the player's page).
zem_install_window_program(screnvo ${CMAKE_BINARY_DIR}/desktop/resources)
if(TARGET screnvo AND TARGET zem_delivery_resources)
  add_dependencies(screnvo zem_delivery_resources)
endif()

# The installed tree: the converter answers from it, every program finds
# its resources, the desktop entries are valid, and the manifest removes
# every file (scripts/tests/install_test.sh).
if(ZEM_TESTS AND TARGET zemconv AND TARGET zemplayer AND TARGET screnvo AND TARGET zemcut)
  add_test(NAME install_prefix COMMAND ${PROJECT_SOURCE_DIR}/scripts/tests/install_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(install_prefix PROPERTIES LABELS install TIMEOUT 120)
endif()

# Without the tests a plain build is the programs alone: every target that
# is not one of them (test support, harnesses, demos) is left to be asked
# for by name; what the programs link is still built for them.
if(NOT ZEM_TESTS)
  _zem_targets_in(${PROJECT_SOURCE_DIR} zem_all_targets)
  foreach(target ${zem_all_targets})
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "UTILITY" AND NOT target MATCHES "^(zemconv|zemplayer|screnvo|zemcut)$")
      set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
  endforeach()
endif()
