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
#   cli, window, win32 (the front ends) -> screen (the windows') -> station -> check -> run
#   -> settings
#
# A room may include its own files and those of the rooms below it; a front end never reaches
# into another, and nothing below the front ends reaches one.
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

set(app_rooms_settings settings)
set(app_rooms_run settings run)
set(app_rooms_check settings run check)
set(app_rooms_station settings run check station)
set(app_rooms_screen settings run check station screen)
set(app_rooms_cli settings run check station cli)
set(app_rooms_window settings run check station screen window)
set(app_rooms_win32 settings run check station screen win32)
set(app_rooms settings run check station screen cli window win32)

# The room of app/ that a file there belongs to.
function(app_room path out)
  string(REGEX REPLACE "^app/([^/]*)/.*" "\\1" room "${path}")
  if(room STREQUAL path OR NOT room IN_LIST app_rooms)
    set(room none)  # a file of app/ outside every room: it may include nothing of app/
  endif()
  set(${out} ${room} PARENT_SCOPE)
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
        if(from STREQUAL "none" OR NOT to IN_LIST app_rooms_${from})
          string(APPEND failures "  ${source} (app/${from}) includes ${included} (app/${to})\n")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "A folder includes a folder above it:\n${failures}")
endif()
