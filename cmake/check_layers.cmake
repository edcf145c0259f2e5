# Fails when a source file includes a folder above its own. The layers, from the top:
#
#   app -> library -> engines -> link -> base
#               \---> sim ----/   \--> profile -> base
#   app, library, engines -> firmware -> base
#
# (sim is the simulated platform the library can choose; it stands beside the hidraw one
# under the link's seam. firmware is what a firmware image is and the table of interface
# types: the engines and the program's update core both use it, and it uses only base/.)
# Everyone may include Flashlink.h, the exported header, and base/. app/ reaches link/
# only from the console's device listing, which asks the link's probe what devices there
# are. Tests, benchmarks, fuzz targets and tools may include anything.
#
# Inside app/, its rooms, from the top:
#
#   cli, window, win32 (the front ends; the two windows share app/window_*) -> screen
#   -> station -> core
#
# core is app/'s own files (settings, the check, the update worker and its view); station is
# app/station/, one station for every front end; screen is app/screen/, what both windows
# show, decided without a toolkit. A front end never reaches into another, and
# the station and the core never reach a front end.
#
# Run as: cmake -DSOURCE_DIR=<repository> -P check_layers.cmake
cmake_minimum_required(VERSION 3.25)

set(allowed_app app firmware base profile)
set(allowed_library library engines firmware sim link profile base)
set(allowed_engines engines firmware link base)
set(allowed_firmware firmware base)
set(allowed_sim sim link profile base)
set(allowed_link link profile base)
set(allowed_profile profile base)
set(allowed_base base)
set(project_folders app library engines firmware sim link profile base bench fuzz tests include)

set(app_rooms_core core)
set(app_rooms_station core station)
set(app_rooms_screen core station screen)
set(app_rooms_windows core station screen windows)
set(app_rooms_cli core station cli)
set(app_rooms_window core station screen windows window)
set(app_rooms_win32 core station screen windows win32)

# The room of app/ that a file there belongs to.
function(app_room path out)
  if(path MATCHES "^app/(cli|screen|station|window|win32)/")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  elseif(path MATCHES "^app/window_")
    set(${out} windows PARENT_SCOPE)
  else()
    set(${out} core PARENT_SCOPE)
  endif()
endfunction()

set(failures "")
foreach(layer app library engines firmware sim link profile base)
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
       ${SOURCE_DIR}/${layer}/*.h ${SOURCE_DIR}/${layer}/*.cpp)
  foreach(source ${sources})
    # Tools beside a layer (sim/tools) are programs, not part of the layer.
    if(source MATCHES "/tools/")
      continue()
    endif()
    file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" included "${line}")
      if(NOT included MATCHES "/")
        continue()  # Flashlink.h, generated headers of the folder itself
      endif()
      string(REGEX REPLACE "/.*" "" folder "${included}")
      if(NOT folder IN_LIST project_folders)
        continue()
      endif()
      set(allowed ${allowed_${layer}})
      if(source MATCHES "^app/cli/device_listing\\.")
        list(APPEND allowed link)
      endif()
      if(NOT folder IN_LIST allowed)
        string(APPEND failures "  ${source} includes ${included}\n")
      elseif(layer STREQUAL "app" AND folder STREQUAL "app")
        app_room(${source} from)
        app_room(${included} to)
        if(NOT to IN_LIST app_rooms_${from})
          string(APPEND failures "  ${source} (app/${from}) includes ${included} (app/${to})\n")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "A folder includes a folder above it:\n${failures}")
endif()
