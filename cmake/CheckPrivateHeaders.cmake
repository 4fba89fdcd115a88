# cmake -DCXX=compiler -DSOURCE_DIR=dir -DINCLUDES=dir|dir -DPUBLIC_HEADER=name -P CheckPrivateHeaders.cmake
# Compiles a one-line file including each header of a detail/ folder with
# the include directories a library's user gets: every one must be not
# found. PUBLIC_HEADER must compile with the same directories, so that a
# broken compiler call cannot pass the check.
set(private_headers "")
foreach(top media platform appframe converter)
  file(GLOB_RECURSE found RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${top}/*.h)
  list(FILTER found INCLUDE REGEX "/detail/[^/]+\\.h$")
  list(APPEND private_headers ${found})
endforeach()
string(REPLACE "|" ";" INCLUDES "${INCLUDES}")
set(flags "")
foreach(dir ${INCLUDES})
  list(APPEND flags -I${dir})
endforeach()

function(try_include header result errors)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "#include \"${header}\""
                  COMMAND ${CXX} -std=c++20 -fsyntax-only ${flags} -x c++ -
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  set(${result} ${rc} PARENT_SCOPE)
  set(${errors} "${err}" PARENT_SCOPE)
endfunction()

try_include(${PUBLIC_HEADER} rc err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PUBLIC_HEADER} does not compile with ${INCLUDES}:\n${err}")
endif()
if(NOT private_headers)
  message(FATAL_ERROR "no detail/ headers under ${SOURCE_DIR}")
endif()
foreach(path ${private_headers})
  get_filename_component(header ${path} NAME)
  try_include(${header} rc err)
  # GCC: "No such file or directory"; clang: "file not found".
  if(rc EQUAL 0 OR NOT err MATCHES "${header}.*(No such file|not found)")
    message(FATAL_ERROR "${path} is in reach of a user of the library:\n${err}")
  endif()
endforeach()
list(LENGTH private_headers count)
message(STATUS "${count} detail/ headers out of reach")
