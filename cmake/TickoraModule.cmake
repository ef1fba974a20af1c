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
  set_target_properties(${target} PROPERTIES OUTPUT_NAME "${leaf}")
  target_compile_definitions(${target} PRIVATE TICKORA_LEAF=${leaf})
  target_link_libraries(${target} PRIVATE tickora_rt)
  install(TARGETS ${target} LIBRARY DESTINATION "${pkgdir}")
endfunction()
