# Compiles data files into the program as byte arrays, looked up by file name.
set(PRISMATORIA_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedScript.cmake)

function(prismatoria_embed output)
  set(files ${ARGN})
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} "-DFILES=${files}" -P ${PRISMATORIA_EMBED_SCRIPT}
    DEPENDS ${files} ${PRISMATORIA_EMBED_SCRIPT}
    COMMENT "Embedding resources"
    VERBATIM)
endfunction()
