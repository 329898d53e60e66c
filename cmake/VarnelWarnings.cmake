# Warnings for the project's own targets (not for tinyxml2 or GoogleTest).
function(varnel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(VARNEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Own executables and DLLs link the GCC runtime shared.
function(varnel_shared_runtime target)
  target_link_options(${target} PRIVATE -shared-libgcc)
endfunction()
