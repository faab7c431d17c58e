# The layers point one way: host -> app -> platform. Run as
#   cmake -DSOURCE_DIR=<checkout> -P check_layers.cmake
# and fails, naming every offending line, when
#   - a file under app/ includes anything but the C++ standard library, app/
#     and platform/ (no library header, nothing of host/);
#   - a file under platform/ includes anything of app/ or host/;
#   - nothing the app is made of includes the build's tools (tools/).

set(problems "")

function(check_folder folder)
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}
       ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.hpp ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(file ${files})
    file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*" "" target "${line}")
      set(bad "")
      if(folder STREQUAL "app")
        if(target MATCHES "^<")
          # Standard C++ headers have no extension and no folder.
          if(target MATCHES "[./]")
            set(bad "a library or system header")
          endif()
        elseif(NOT target MATCHES "^\"(app|platform)/")
          set(bad "outside app/ and platform/")
        endif()
      elseif(folder STREQUAL "platform" AND target MATCHES "^\"(app|host)/")
        set(bad "platform/ must not know app/ or host/")
      endif()
      if(target MATCHES "^\"tools/")
        set(bad "the app never ships the build's tools")
      endif()
      if(bad)
        list(APPEND problems "${file}: ${line}  (${bad})")
      endif()
    endforeach()
  endforeach()
  set(problems "${problems}" PARENT_SCOPE)
endfunction()

check_folder(app)
check_folder(platform)
check_folder(host)

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "includes that break the layering:\n  ${text}")
endif()
message(STATUS "layering holds")
