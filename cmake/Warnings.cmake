# Warnings are errors only in CI-like builds; locally they stay visible but never block.
option(QUOREL_WERROR "Treat warnings as errors" OFF)

function(quorel_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough
    $<$<BOOL:${QUOREL_WERROR}>:-Werror>)
endfunction()
