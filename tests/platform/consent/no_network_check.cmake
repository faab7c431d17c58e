# Fails when a library refers to a call that opens a network connection or
# resolves a host name.
set(NETWORK_CALLS socket connect getaddrinfo gethostbyname sendto sendmsg curl_easy_init
    g_socket_client_new soup_session_new)
foreach(library ${LIBRARIES})
  execute_process(COMMAND ${NM} --undefined-only --format=just-symbols ${library}
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "nm could not read ${library}")
  endif()
  if(symbols STREQUAL "")
    message(FATAL_ERROR "${library} refers to nothing outside itself: nm read nothing")
  endif()
  string(REPLACE "\n" ";" symbols "${symbols}")
  foreach(call ${NETWORK_CALLS})
    foreach(symbol ${symbols})
      string(REGEX REPLACE "@.*" "" symbol "${symbol}")
      if(symbol STREQUAL call)
        message(FATAL_ERROR "${library} calls ${call}")
      endif()
    endforeach()
  endforeach()
endforeach()
message(STATUS "no network calls in ${LIBRARIES}")
