# GPU translation units are written as .cu files. In the cuda build nvcc compiles
# them; in the sim build each is compiled as C++ through a generated one-line
# wrapper, so the sources stay the same in both builds.
function(quarn_gpu_sources out)
  set(result)
  foreach(src IN LISTS ARGN)
    get_filename_component(abs "${src}" ABSOLUTE)
    if(abs MATCHES "\\.cu$" AND QUARN_GPU STREQUAL "sim")
      file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${abs}")
      set(wrapper "${PROJECT_BINARY_DIR}/gpu_as_cpp/${rel}.cpp")
      file(CONFIGURE OUTPUT "${wrapper}" CONTENT "#include \"${abs}\"\n")
      list(APPEND result "${wrapper}")
    else()
      list(APPEND result "${abs}")
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()
