# cmake -DNPM=<npm> -DFRONTEND_DIR=<dir> -DOUT_DIR=<dir> -DSTAMP=<file> -P EmbedWebNpm.cmake
#
# Installs the locked dependencies when they are missing, then builds the UI into
# OUT_DIR and touches STAMP. Several build trees may run this at once against
# the same sources; only the install writes into the source tree, so only the
# install is serialised.

cmake_minimum_required(VERSION 3.25)

foreach(var NPM FRONTEND_DIR OUT_DIR STAMP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "EmbedWebNpm.cmake needs -D${var}=...")
  endif()
endforeach()

file(LOCK ${FRONTEND_DIR}/.npm-install.lock GUARD PROCESS TIMEOUT 900 RESULT_VARIABLE lock_error)
if(lock_error)
  message(FATAL_ERROR "cannot lock ${FRONTEND_DIR}/.npm-install.lock: ${lock_error}")
endif()
if(NOT EXISTS ${FRONTEND_DIR}/node_modules)
  message(STATUS "Installing web UI dependencies (npm ci)")
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund
                  WORKING_DIRECTORY ${FRONTEND_DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(REMOVE_RECURSE ${FRONTEND_DIR}/node_modules)
    message(FATAL_ERROR "npm ci failed (${rc})")
  endif()
endif()
file(LOCK ${FRONTEND_DIR}/.npm-install.lock RELEASE)

execute_process(COMMAND ${NPM} run build -- --outDir ${OUT_DIR} --emptyOutDir
                WORKING_DIRECTORY ${FRONTEND_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm run build failed (${rc})")
endif()
file(TOUCH ${STAMP})
