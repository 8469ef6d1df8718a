# The backend's layers, each a library that sees only the layers under it
# (docs/decisions/layers-and-build.md, "The layers"). No target is given src/ itself: a library's
# include folder is a folder of links in the build tree holding only what
# that library offers, and linking a library is what grants its users the
# right to include it. An include of anything else fails with "No such file
# or directory", while every include keeps its spelling ("platform/keyboard.h",
# "host/app.h", "app/pill.h").
set(MIREVO_LAYERS_DIR ${CMAKE_BINARY_DIR}/layers)

# mirevo_offer(<target> <path under src/>...): the files and folders that
# <target> offers to itself and to whoever links it.
function(mirevo_offer target)
  set(folder ${MIREVO_LAYERS_DIR}/${target})
  # Made afresh at each configure, so that nothing removed from the list stays
  # reachable; links to folders are removed, never followed.
  file(REMOVE_RECURSE ${folder})
  foreach(path IN LISTS ARGN)
    get_filename_component(parent ${folder}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${path} ${folder}/${path} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${folder})
endfunction()
