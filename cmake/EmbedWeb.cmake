# Compiles a built web tree into a target, so the executable serves the UI
# without reading anything from disk.
#
# corvane_embed_web(<target> FRONTEND_DIR <dir> FALLBACK_DIR <dir>)
#
# With CORVANE_FRONTEND on, the Vite project in FRONTEND_DIR is built into this
# build tree (never into the source tree, so build trees configured side by side
# do not race on one dist folder) and every file of the result is embedded.
# With it off, the small placeholder tree in FALLBACK_DIR is embedded instead,
# which keeps C++-only builds free of Node.js.

set(_CORVANE_EMBED_WEB_DIR ${CMAKE_CURRENT_LIST_DIR})

function(corvane_embed_web target)
  cmake_parse_arguments(E "" "FRONTEND_DIR;FALLBACK_DIR" "" ${ARGN})
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/embedded_tree.cpp)
  set(blob_dir ${CMAKE_CURRENT_BINARY_DIR}/embedded_blobs)

  if(CORVANE_FRONTEND)
    find_program(CORVANE_NPM npm)
    if(NOT CORVANE_NPM)
      message(FATAL_ERROR "npm was not found; install Node.js 20 with npm, or configure "
                          "with -DCORVANE_FRONTEND=OFF to embed the placeholder page")
    endif()
    set(tree_dir ${CMAKE_CURRENT_BINARY_DIR}/frontend-dist)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/frontend-dist.stamp)
    file(GLOB_RECURSE frontend_inputs CONFIGURE_DEPENDS
         ${E_FRONTEND_DIR}/src/* ${E_FRONTEND_DIR}/public/*)
    list(APPEND frontend_inputs
         ${E_FRONTEND_DIR}/index.html ${E_FRONTEND_DIR}/vite.config.js
         ${E_FRONTEND_DIR}/package.json ${E_FRONTEND_DIR}/package-lock.json)
    add_custom_command(
      OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -DNPM=${CORVANE_NPM} -DFRONTEND_DIR=${E_FRONTEND_DIR}
              -DOUT_DIR=${tree_dir} -DSTAMP=${stamp}
              -P ${_CORVANE_EMBED_WEB_DIR}/EmbedWebNpm.cmake
      DEPENDS ${frontend_inputs} ${_CORVANE_EMBED_WEB_DIR}/EmbedWebNpm.cmake
      COMMENT "Building the web UI (npm run build)"
      VERBATIM)
    set(tree_inputs ${stamp})
  else()
    set(tree_dir ${E_FALLBACK_DIR})
    file(GLOB_RECURSE tree_inputs CONFIGURE_DEPENDS ${tree_dir}/*)
  endif()

  add_custom_command(
    OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND} -DTREE_DIR=${tree_dir} -DBLOB_DIR=${blob_dir}
            -DOUTPUT=${generated} -P ${_CORVANE_EMBED_WEB_DIR}/EmbedWebGenerate.cmake
    DEPENDS ${tree_inputs} ${_CORVANE_EMBED_WEB_DIR}/EmbedWebGenerate.cmake
    COMMENT "Embedding the web tree"
    VERBATIM)
  target_sources(${target} PRIVATE ${generated})
endfunction()
