# Line tables are all the sanitizers' reports need (every frame keeps its
# function, file and line), and a heavy file compiles a third faster with them
# than with full debug information; -g is there for a debugger session.
set(QUOREL_SANITIZE_DEBUG_INFO "-g1" CACHE STRING
    "Debug information in a sanitizer build: -g1 (line tables) or -g (full, for a debugger)")
if(QUOREL_SANITIZE)
  set(_flags -fsanitize=${QUOREL_SANITIZE} -fno-omit-frame-pointer ${QUOREL_SANITIZE_DEBUG_INFO})
  if(QUOREL_SANITIZE MATCHES "undefined")
    list(APPEND _flags -fno-sanitize-recover=undefined)
  endif()
  add_compile_options(${_flags})
  add_link_options(-fsanitize=${QUOREL_SANITIZE})
endif()
