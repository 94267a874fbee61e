# The include check of cmake/layers.cmake: each case is a small tree of
# src/ (one file, and the headers it names), checked as the build checks
# it; a case passes or fails with the line it names.
#   cmake -DCHECK=<cmake/layers.cmake> -DSOURCE_DIR=<src> -DWORK=<dir> -P test_layers.cmake

set(failures 0)

# check_tree(<name> <file> <line> <expected>): `file` below a fresh src/
# holding `line`; `expected` is "ok" or a text the check must print.
function(check_tree name file line expected)
  set(src ${WORK}/${name}/src)
  file(REMOVE_RECURSE ${WORK}/${name})
  foreach(header util/text.h store/store.h receive/receive.h run/run.h)
    file(WRITE ${src}/${header} "#pragma once\n")
  endforeach()
  file(WRITE ${src}/${file} "// a file\n#include <string>\n${line}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${src} -P ${CHECK}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(bad "")
  if(expected STREQUAL "ok")
    if(NOT status EQUAL 0)
      set(bad "refused: ${err}")
    endif()
  elseif(status EQUAL 0)
    set(bad "passed, but should print: ${expected}")
  else()
    string(FIND "${err}" "${expected}" at)
    if(at EQUAL -1)
      set(bad "does not print \"${expected}\": ${err}")
    endif()
  endif()
  if(bad)
    message("FAIL ${name}: ${bad}")
    math(EXPR n "${failures} + 1")
    set(failures ${n} PARENT_SCOPE)
  endif()
endfunction()

# down a layer, beside the file, sideways among the jobs, a header of no
# layer's directory
check_tree(down run/a.cpp "#include \"store/store.h\"" ok)
check_tree(beside util/a.cpp "#include \"text.h\"" ok)
check_tree(sideways send/a.cpp "#include \"receive/receive.h\"" ok)
check_tree(program main.cpp "#include \"run/run.h\"" ok)
check_tree(elsewhere dos/a.cpp "#include \"harness.h\"" ok)
# up a layer: from a source, from a header only, by a relative path, with
# spaces after the hash
check_tree(up_source util/a.cpp "#include \"store/store.h\""
           "src/util/a.cpp: #include store/store.h goes up from the layer util to the layer floor")
check_tree(up_header dos/a.h "#include \"receive/receive.h\""
           "src/dos/a.h: #include receive/receive.h goes up from the layer dos to the layer jobs")
check_tree(up_relative store/a.h "#include \"../run/run.h\""
           "src/store/a.h: #include ../run/run.h goes up from the layer floor to the layer run")
check_tree(up_spaced mime/a.cpp "  #  include \"send/x.h\""
           "goes up from the layer floor to the layer jobs")
check_tree(up_angled settings/a.cpp "#include <inspect/x.h>"
           "src/settings/a.cpp: #include inspect/x.h goes up from the layer floor to the layer jobs")
# behind an include whose comment holds a "[" (which would hold the lines
# of a CMake list together)
check_tree(up_behind_bracket util/a.cpp "#include \"util/text.h\"  // lines[\n#include \"run/run.h\""
           "src/util/a.cpp: #include run/run.h goes up from the layer util to the layer run")
# a directory that no layer names would not be built
check_tree(no_layer extra/a.cpp "#include \"util/text.h\""
           "src/extra/a.cpp: the directory src/extra/ is in no layer")

# and the tree of the program itself
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} -P ${CHECK}
                RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message("FAIL src/: ${err}")
  math(EXPR failures "${failures} + 1")
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) of the include check failed")
endif()
