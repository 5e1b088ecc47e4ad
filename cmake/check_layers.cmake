# Fails when a folder's code includes a header of a folder above it.
#   cmake -DROOT=<source dir> -DFOLDERS="common;platform;..." -P check_layers.cmake
# FOLDERS is the build's folder list, lowest layer first: a folder may include
# its own headers and those of folders listed before it, nothing else of the
# project. Tests and benchmarks stand above everything and are not checked.
if(NOT ROOT OR NOT FOLDERS)
  message(FATAL_ERROR "check_layers.cmake needs ROOT and FOLDERS")
endif()
set(violations "")
set(index 0)
foreach(folder IN LISTS FOLDERS)
  set(rank_${folder} ${index})
  math(EXPR index "${index} + 1")
endforeach()
foreach(folder IN LISTS FOLDERS)
  file(GLOB sources "${ROOT}/${folder}/*.cpp" "${ROOT}/${folder}/*.hpp" "${ROOT}/${folder}/*.h"
       "${ROOT}/${folder}/*.c")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+/[^\"/]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)/[^\"/]+\".*$" "\\1" target "${line}")
      file(RELATIVE_PATH shown "${ROOT}" "${source}")
      if(NOT DEFINED rank_${target})
        list(APPEND violations "${shown}: includes \"${target}/\", which is not a folder of the build")
      elseif(rank_${target} GREATER rank_${folder})
        list(APPEND violations "${shown}: ${folder}/ includes ${target}/, a folder above it")
      endif()
    endforeach()
  endforeach()
endforeach()
if(violations)
  list(JOIN violations "\n" text)
  message(FATAL_ERROR "Includes that run up the layers:\n${text}\n"
                      "Move what the lower folder needs down rather than reaching up to it.")
endif()
message(STATUS "Every include stays in its folder's layer or below.")
