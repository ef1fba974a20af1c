# The build tree holds a copy of the package (TICKORA_STAGE/tickora): every
# module is linked into its package folder there, beside the package's Python
# files, so that the built modules import as the installed ones do. The type
# stubs are generated from that copy.
set(TICKORA_STAGE "${CMAKE_BINARY_DIR}/stage")

# tickora_add_module(<dotted.module.name> <source> [more sources...])
# Builds one extension module; the target is the dotted name with underscores,
# the file is named after the last component and installed into its package folder.
function(tickora_add_module dotted)
  string(REPLACE "." "_" target "${dotted}")
  string(REPLACE "." ";" parts "${dotted}")
  list(POP_BACK parts leaf)
  string(REPLACE ";" "/" pkgdir "${parts}")
  # Optimised for speed (the binding layer would optimise for size): the
  # per-cell readers and text parsers run in tight loops.
  nanobind_add_module(${target} NB_STATIC NB_SUPPRESS_WARNINGS NOMINSIZE ${ARGN})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${leaf}"
    LIBRARY_OUTPUT_DIRECTORY "${TICKORA_STAGE}/${pkgdir}")
  target_compile_definitions(${target} PRIVATE TICKORA_LEAF=${leaf})
  target_link_libraries(${target} PRIVATE tickora_rt)
  install(TARGETS ${target} LIBRARY DESTINATION "${pkgdir}")
  set_property(GLOBAL APPEND PROPERTY TICKORA_MODULES "${dotted}")
endfunction()

# tickora_add_stubs()
# After the last module: a .pyi stub beside every module, the entry module's
# __init__.pyi and the py.typed marker, written by cmake/tickora_stubs.py from
# the built modules (nanobind's stub generator) and installed with them. They
# are generated again whenever a module or the package's Python files change.
# TICKORA_STUBS=OFF builds without them.
function(tickora_add_stubs)
  option(TICKORA_STUBS "Generate the type stubs of the modules" ON)
  if(NOT TICKORA_STUBS)
    return()
  endif()
  # The package's Python files, copied beside the modules.
  set(src "${PROJECT_SOURCE_DIR}/src")
  file(GLOB_RECURSE pyfiles CONFIGURE_DEPENDS RELATIVE "${src}" "${src}/tickora/*.py")
  set(staged "")
  foreach(f IN LISTS pyfiles)
    configure_file("${src}/${f}" "${TICKORA_STAGE}/${f}" COPYONLY)
    list(APPEND staged "${TICKORA_STAGE}/${f}")
  endforeach()

  get_property(modules GLOBAL PROPERTY TICKORA_MODULES)
  set(targets "")
  set(stubs "${TICKORA_STAGE}/tickora/__init__.pyi" "${TICKORA_STAGE}/tickora/py.typed")
  install(FILES ${stubs} DESTINATION tickora)
  foreach(dotted IN LISTS modules)
    string(REPLACE "." "_" target "${dotted}")
    string(REPLACE "." "/" path "${dotted}")
    get_filename_component(pkgdir "${path}" DIRECTORY)
    list(APPEND targets ${target})
    list(APPEND stubs "${TICKORA_STAGE}/${path}.pyi")
    install(FILES "${TICKORA_STAGE}/${path}.pyi" DESTINATION "${pkgdir}")
  endforeach()

  # Modules built with AddressSanitizer import only with its runtime loaded
  # first (and the C++ runtime with it, for its interceptors).
  set(env "")
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*address")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
      OUTPUT_VARIABLE asan OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so.6
      OUTPUT_VARIABLE cxx OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(env ${CMAKE_COMMAND} -E env "LD_PRELOAD=${asan} ${cxx}" PYTHONMALLOC=malloc
      ASAN_OPTIONS=detect_leaks=0)
  endif()

  set(script "${PROJECT_SOURCE_DIR}/cmake/tickora_stubs.py")
  add_custom_command(
    OUTPUT ${stubs}
    COMMAND ${env} "${Python_EXECUTABLE}" "${script}" "${TICKORA_STAGE}" ${modules}
    DEPENDS ${targets} ${staged} "${script}"
    COMMENT "Generating the type stubs of the modules"
    VERBATIM)
  add_custom_target(tickora_stubs ALL DEPENDS ${stubs})
endfunction()
