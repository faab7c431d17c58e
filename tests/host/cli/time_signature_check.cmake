# `quorel render --time-signature` takes exactly N/D, each 1...255; anything
# else is refused before a file is read or written, with the flag named.
foreach(bad "3" "4/4/4" "4x/4" "0/4" "4/256" "/4" "")
  execute_process(COMMAND ${QUOREL} render --time-signature "${bad}" no-such-song.mid
                          ${OUT_DIR}/never.wav
                  ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 2 OR NOT err MATCHES "--time-signature")
    message(FATAL_ERROR "--time-signature '${bad}': exit ${rc}, said: ${err}")
  endif()
endforeach()
# A good one gets past the flags: the missing song is what is refused.
execute_process(COMMAND ${QUOREL} render --time-signature 6/8 no-such-song.mid
                        ${OUT_DIR}/never.wav
                ERROR_VARIABLE err RESULT_VARIABLE rc)
if(err MATCHES "--time-signature" OR NOT err MATCHES "no-such-song")
  message(FATAL_ERROR "--time-signature 6/8: exit ${rc}, said: ${err}")
endif()
if(EXISTS ${OUT_DIR}/never.wav)
  message(FATAL_ERROR "a refused render wrote its file")
endif()
