# Installs the web UI's npm packages when they are missing or older than the lockfile, the same
# test scripts/setup makes, so a tree that setup has just installed is not installed again.
set(installed "${DIR}/node_modules/.package-lock.json")
if(NOT EXISTS "${installed}" OR "${DIR}/package-lock.json" IS_NEWER_THAN "${installed}"
   OR "${DIR}/package.json" IS_NEWER_THAN "${installed}")
  message(STATUS "Installing the web UI's npm packages")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund WORKING_DIRECTORY "${DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed")
  endif()
endif()
