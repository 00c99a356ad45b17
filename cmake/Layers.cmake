# Each folder of the product is a target that shows its users only its public headers.
#
# shapebench_public_headers(TARGET header...) links every listed header of the current folder
# into <build>/exports/TARGET/<folder>/, and gives that tree to TARGET's users as their include
# path, so that they write `#include "vision/pictures/PictureFile.h"` and cannot include a
# header the folder keeps to itself (a kernel's loop body, the UI queue). The target's own
# sources see the whole source tree, under the same names.
function(shapebench_public_headers target)
  set(root ${PROJECT_BINARY_DIR}/exports/${target})
  file(REMOVE_RECURSE ${root})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(header ${ARGN})
    set(link ${root}/${folder}/${header})
    get_filename_component(dir ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${link} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} INTERFACE ${root} PRIVATE ${PROJECT_SOURCE_DIR})
  endif()
endfunction()
