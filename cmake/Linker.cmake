# LLVM's linker where the machine has it: the instrumented test executables
# link three times faster than with the system's default, and the links come
# last in a build, one after another.
option(QUOREL_USE_LLD "Link with ld.lld when it is installed" ON)
if(QUOREL_USE_LLD)
  find_program(QUOREL_LLD ld.lld)
  if(QUOREL_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
