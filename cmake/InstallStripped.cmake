# Run at install time (install(CODE) sets the variables): the installed DLLs carry
# neither DWARF nor a COFF symbol table. Our own DLLs keep both in <dll>.debug
# beside them, where a debugger looks for the file their debuglink names; the GCC
# runtime is only stripped (the distribution's copies keep theirs). Every copy is
# made from the build's file, so installing again gives the same result.
#   VARNEL_OBJCOPY   the cross objcopy
#   VARNEL_OWN_DLLS  our DLLs in the build tree
#   VARNEL_RUNTIME   the runtime DLLs as found
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

function(varnel_objcopy)
  execute_process(COMMAND "${VARNEL_OBJCOPY}" ${ARGN} RESULT_VARIABLE failed ERROR_VARIABLE said)
  if(failed)
    message(FATAL_ERROR "objcopy ${ARGN} failed: ${said}")
  endif()
endfunction()

foreach(dll ${VARNEL_OWN_DLLS})
  get_filename_component(name "${dll}" NAME)
  set(debug "${prefix}/bin/${name}.debug")
  message(STATUS "Installing: ${prefix}/bin/${name} stripped, its debug info and symbols in ${debug}")
  varnel_objcopy(--only-keep-debug "${dll}" "${debug}")
  # --strip-all: --strip-debug would leave the symbol table, most of the file.
  varnel_objcopy(--strip-all "--add-gnu-debuglink=${debug}" "${dll}" "${prefix}/bin/${name}")
endforeach()

foreach(dll ${VARNEL_RUNTIME})
  get_filename_component(name "${dll}" NAME)
  varnel_objcopy(--strip-all "${dll}" "${prefix}/bin/${name}")
endforeach()
