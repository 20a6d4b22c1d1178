# The modules of the unit, bottom to top. A module may use (include the
# headers of, and link) only the modules before it in this list; nothing
# may reach up. `zarni` is the public record and ABI headers of include/zarni.
set(ZARNI_MODULE_ORDER foundation zarni service config queue decode broadcast publish store driver tl
  process recovery monitor host)

# The folder of each module, relative to the source root.
function(zarni_module_dir module out)
  if(module STREQUAL "foundation")
    set(${out} foundation PARENT_SCOPE)
  elseif(module STREQUAL "zarni")
    set(${out} include/zarni PARENT_SCOPE)
  else()
    set(${out} SrvUnit/${module} PARENT_SCOPE)
  endif()
endfunction()
