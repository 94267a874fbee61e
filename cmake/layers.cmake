# The layers of the code, lowest first, and the directories of src/ that
# make each one. Code includes and calls its own layer and the layers below
# it, never one above:
#   util   text, charsets, the calendar: no file is touched here
#   dos    the one file API, the environment, the fatal path
#   floor  the store's files and records, the settings, MIME
#   jobs   the import (receive), send, brantok-store's commands (inspect)
#   run    a run of brantok: its settings, its lock, the jobs in order
# The programs (src/*.cpp) sit above them all.
#
# Included by the build, this file only names the layers. Run as a script
# it checks the #include lines of src/ against them:
#   cmake -DSOURCE_DIR=<src> [-DSTAMP=<file>] -P layers.cmake
# and fails, naming each include that goes up a layer and each directory that
# is in no layer; with STAMP it touches that file when all is well.

set(BRANTOK_LAYERS util dos floor jobs run)
set(BRANTOK_LAYER_util util)
set(BRANTOK_LAYER_dos dos)
set(BRANTOK_LAYER_floor store settings mime)
set(BRANTOK_LAYER_jobs receive send inspect)
set(BRANTOK_LAYER_run run)

# The layer (its place in BRANTOK_LAYERS, 0 the lowest) of the directory
# `dir` of src/, or -1 for a directory of no layer.
function(brantok_layer_of dir out)
  set(place 0)
  foreach(layer ${BRANTOK_LAYERS})
    list(FIND BRANTOK_LAYER_${layer} "${dir}" at)
    if(at GREATER -1)
      set(${out} ${place} PARENT_SCOPE)
      return()
    endif()
    math(EXPR place "${place} + 1")
  endforeach()
  set(${out} -1 PARENT_SCOPE)
endfunction()

# The problems of the tree `src` as lines of text in `out` (empty: none).
function(brantok_check_includes src out)
  set(problems "")
  set(order "")
  foreach(layer ${BRANTOK_LAYERS})
    string(REPLACE ";" " " dirs "${BRANTOK_LAYER_${layer}}")
    string(APPEND order " ${layer} (${dirs})")
  endforeach()
  file(GLOB_RECURSE files RELATIVE ${src} ${src}/*.h ${src}/*.cpp)
  list(SORT files)
  foreach(file ${files})
    get_filename_component(dir ${file} DIRECTORY)
    if(dir STREQUAL "")
      continue()  # a program: above every layer
    endif()
    string(REGEX REPLACE "/.*" "" top ${dir})
    brantok_layer_of(${top} from)
    if(from EQUAL -1)
      list(APPEND problems "src/${file}: the directory src/${top}/ is in no layer (cmake/layers.cmake)")
      continue()
    endif()
    list(GET BRANTOK_LAYERS ${from} from_name)
    # "..." and <...> alike: a header of a layer's directory is one by
    # either spelling
    file(STRINGS ${src}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    # a "[" of a line (in a comment behind its include) would join the
    # lines behind it into one item of the list, whose includes went
    # unseen
    string(REPLACE "[" "(" lines "${lines}")
    string(REPLACE "]" ")" lines "${lines}")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*" "\\1" name "${line}")
      # beside the including file, else below src/
      get_filename_component(target ${src}/${dir}/${name} ABSOLUTE)
      if(NOT EXISTS ${target})
        get_filename_component(target ${src}/${name} ABSOLUTE)
      endif()
      file(RELATIVE_PATH rel ${src} ${target})
      if(NOT rel MATCHES "/")
        continue()  # not a file of a layer's directory
      endif()
      string(REGEX REPLACE "/.*" "" to_top ${rel})
      brantok_layer_of(${to_top} to)
      if(to GREATER from)
        list(GET BRANTOK_LAYERS ${to} to_name)
        list(APPEND problems
             "src/${file}: #include ${name} goes up from the layer ${from_name} to the layer ${to_name}")
      endif()
    endforeach()
  endforeach()
  if(problems)
    list(APPEND problems "(the layers, lowest first:${order})")
  endif()
  set(${out} "${problems}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT SOURCE_DIR)
    message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<src> [-DSTAMP=<file>] -P layers.cmake")
  endif()
  get_filename_component(SOURCE_DIR ${SOURCE_DIR} ABSOLUTE)
  brantok_check_includes(${SOURCE_DIR} problems)
  if(problems)
    # one line each (an error message would be wrapped)
    foreach(problem ${problems})
      message("${problem}")
    endforeach()
    message(FATAL_ERROR "An include goes against the layers of the code (cmake/layers.cmake).")
  endif()
  if(STAMP)
    file(TOUCH ${STAMP})
  endif()
endif()
