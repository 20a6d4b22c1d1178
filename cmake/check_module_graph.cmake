# Fails when a source of a module includes a header of a module above it (or
# a quoted header that belongs to no module), or when a driver includes
# anything but include/zarni and its own folder. Run as
#   cmake -DSOURCE_DIR=<root> -P cmake/check_module_graph.cmake
include(${CMAKE_CURRENT_LIST_DIR}/module_order.cmake)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_module_graph: SOURCE_DIR is not set")
endif()

# The module a quoted include path names, or "" for none.
function(included_module path out)
  set(found "")
  if(path MATCHES "^foundation/")
    set(found foundation)
  elseif(path MATCHES "^zarni/")
    set(found zarni)
  elseif(path MATCHES "^SrvUnit/([^/]+)/")
    set(found ${CMAKE_MATCH_1})
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

set(problems 0)
set(checked 0)
list(LENGTH ZARNI_MODULE_ORDER module_count)
foreach(module IN LISTS ZARNI_MODULE_ORDER)
  list(FIND ZARNI_MODULE_ORDER ${module} level)
  zarni_module_dir(${module} dir)
  file(GLOB sources ${SOURCE_DIR}/${dir}/*.cpp ${SOURCE_DIR}/${dir}/*.h)
  if(NOT sources)
    message(SEND_ERROR "module ${module}: no sources under ${dir}/")
    math(EXPR problems "${problems} + 1")
  endif()
  foreach(source IN LISTS sources)
    math(EXPR checked "${checked} + 1")
    file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
    file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
      included_module("${header}" target)
      if(target STREQUAL "")
        message(SEND_ERROR "${name}: includes \"${header}\", which belongs to no module")
        math(EXPR problems "${problems} + 1")
        continue()
      endif()
      list(FIND ZARNI_MODULE_ORDER ${target} target_level)
      if(target_level LESS 0)
        message(SEND_ERROR "${name}: includes \"${header}\" of the unknown module ${target}")
        math(EXPR problems "${problems} + 1")
      elseif(target_level GREATER level)
        message(SEND_ERROR "${name}: module ${module} includes \"${header}\" of ${target}, "
                           "which lies above it")
        math(EXPR problems "${problems} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

# Every folder of SrvUnit/ is a module of the order.
file(GLOB folders LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR}/SrvUnit ${SOURCE_DIR}/SrvUnit/*)
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY ${SOURCE_DIR}/SrvUnit/${folder})
    list(FIND ZARNI_MODULE_ORDER ${folder} known)
    if(known LESS 0)
      message(SEND_ERROR "SrvUnit/${folder}/ is not in the module order (cmake/module_order.cmake)")
      math(EXPR problems "${problems} + 1")
    endif()
  endif()
endforeach()

# A driver is built like an outside one: its sources include only the public
# headers of include/zarni and its own folder's (it links only zarni_frames).
function(check_driver_sources folder)
  set(own_problems 0)
  foreach(source IN LISTS ARGN)
    file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
    file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
      if(NOT header MATCHES "^zarni/" AND NOT header MATCHES "^${folder}/" AND
         NOT header MATCHES "^drivers/support/")
        message(SEND_ERROR "${name}: the driver includes \"${header}\"; a driver may include "
                           "only zarni/, drivers/support/ and ${folder}/ headers")
        math(EXPR own_problems "${own_problems} + 1")
      endif()
    endforeach()
  endforeach()
  set(driver_problems ${own_problems} PARENT_SCOPE)
endfunction()

file(GLOB drivers LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR}/drivers ${SOURCE_DIR}/drivers/*)
foreach(driver IN LISTS drivers)
  if(IS_DIRECTORY ${SOURCE_DIR}/drivers/${driver})
    file(GLOB sources ${SOURCE_DIR}/drivers/${driver}/*.cpp ${SOURCE_DIR}/drivers/${driver}/*.h)
    check_driver_sources(drivers/${driver} ${sources})
    math(EXPR problems "${problems} + ${driver_problems}")
  endif()
endforeach()
# The end-to-end benchmark's driver and the feed it shares with the runner.
file(GLOB sources ${SOURCE_DIR}/bench/e2e/e2e_driver.cpp ${SOURCE_DIR}/bench/e2e/e2e_feed.*)
check_driver_sources(bench/e2e ${sources})
math(EXPR problems "${problems} + ${driver_problems}")

# Each line of `source` that matches `regex` is a problem: "<name>: <what>: line".
function(refuse_lines source name regex what)
  file(STRINGS ${source} refused REGEX "${regex}")
  foreach(line IN LISTS refused)
    message(SEND_ERROR "${name}: ${what}: ${line}")
    math(EXPR problems "${problems} + 1")
  endforeach()
  set(problems ${problems} PARENT_SCOPE)
endfunction()

# The store's tables are handed what they need by DataIO: none includes
# data_io.h or the settings, holds a DataIO pointer, or calls TheDataIO() or
# ConfigIO().
set(store_tables market_table base_data base_close_day trend_data trend_history tick_data
    tick_close_day)
foreach(table IN LISTS store_tables)
  file(GLOB sources ${SOURCE_DIR}/SrvUnit/store/${table}.cpp ${SOURCE_DIR}/SrvUnit/store/${table}.h)
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
    refuse_lines(${source} ${name}
                 "#[ \t]*include[ \t]*\"SrvUnit/(store/data_io|config/config_io)\\.h\"|TheDataIO[ \t]*\\(|ConfigIO[ \t]*\\(|DataIO[ \t]*\\*"
                 "a store table reaches its owner or the settings")
    # Nor another table's header: the tables share only the small value types.
    file(STRINGS ${source} lines REGEX
         "#[ \t]*include[ \t]*\"SrvUnit/store/(market_table|base_data|trend_data|tick_data)\\.h\"")
    string(REGEX REPLACE "_close_day$|_history$" "" own ${table})
    if(own STREQUAL "trend")
      set(own trend_data)
    elseif(own STREQUAL "tick")
      set(own tick_data)
    elseif(own STREQUAL "base")
      set(own base_data)
    endif()
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "store/${own}\\.h")
        message(SEND_ERROR "${name}: a store table includes another table: ${line}")
        math(EXPR problems "${problems} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

# The status report is handed the market-day controller's state; it never
# reaches back for it (the controller calls the report, not the other way).
file(GLOB sources ${SOURCE_DIR}/SrvUnit/process/status_io.*)
foreach(source IN LISTS sources)
  file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
  refuse_lines(${source} ${name}
               "#[ \t]*include[ \t]*\"SrvUnit/process/dcd_process\\.h\"|DcdProcessIO[ \t]*\\(|MDcdProcessIO"
               "the status report reaches into the market-day controller")
endforeach()

if(problems GREATER 0)
  message(FATAL_ERROR "module graph: ${problems} upward, unknown, driver or store-table include(s)")
endif()
message(STATUS "module graph: ${checked} sources of ${module_count} modules include only downwards")
